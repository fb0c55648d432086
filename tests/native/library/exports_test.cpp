/*
 * Covers the two ways an exported clip is stored: inside its project, where a second save replaces
 * the first, and in a folder picked by the user, where a taken name gets a number. ExportState
 * connects picking and saving, since a folder must have been chosen through it before a save there
 * is accepted. The dialog is replaced by a function that records each request and gives a prepared
 * answer, and the refusal tests also check that nothing was written.
 */
#include "core/encoding.h"
#include "library/exports.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;

namespace {

class Exports : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        m_target = m_folder / "Chosen";
        fs::create_directories(m_target);
    }

    // Stands in for the folder dialog. Each request is added to m_asked, so a test can see the
    // title and start folder, and nullopt plays a dialog that was cancelled. The result keeps a
    // pointer to the fixture and must not outlive it.
    FileChooser answer(std::optional<fs::path> path)
    {
        return [this, path](const FileDialogRequest& request) {
            m_asked.push_back(request);
            return path;
        };
    }

    Json choose(const fs::path& folder)
    {
        return choose_export_folder(m_state, std::nullopt, std::nullopt, answer(folder));
    }

    Json save_to(const std::string& folder, const std::string& name, std::string_view bytes = "clip bytes")
    {
        // Folder and name travel percent-encoded, because a header takes plain ASCII while paths
        // may hold other characters.
        RequestHeaders headers { { "x-folder", tovrenic::core::percent_encode(folder) },
            { "x-file-name", tovrenic::core::percent_encode(name) } };
        return save_export_to_folder(m_state, RequestBody(bytes), headers);
    }

    ExportState m_state;
    fs::path m_target;
    std::vector<FileDialogRequest> m_asked;
};

}

TEST(ExportNames, OnlyPlainNamesWithAKnownEndingAreAllowed)
{
    // The longest allowed name has 160 characters, here 156 letters and ".mp4"; the list below has
    // the same name with one letter more. The ending is matched without regard to case.
    for (std::string name : std::vector<std::string> { "clip.MP4", "clip.mp4", "a-b_c.1.webm", "Notes.md", "x.gif",
             "t.srt", "t.vtt", "m.mov", std::string(156, 'a') + ".mp4" }) {
        EXPECT_TRUE(check_export_file_name(name, kExportFileEndings)) << name;
    }
    // Among the reasons for refusal are a missing stem, two dots in a row, a space even at the
    // very end, an unknown or missing ending, a path separator and a letter outside ASCII.
    for (std::string name : std::vector<std::string> { "", ".mp4", "a..b.mp4", "my clip.mp4", "clip.mkv", "clip",
             "clip.mp4 ", "../clip.mp4", "dir/clip.mp4", "cl\xC3\xADp.mp4", std::string(157, 'a') + ".mp4" }) {
        EXPECT_FALSE(check_export_file_name(name, kExportFileEndings)) << name;
    }
}

TEST_F(Exports, SaveExportWritesIntoTheProjectAndReplaces)
{
    auto project = create_project(library(), "screen", "Take", "ready");
    RequestHeaders headers { { "x-project-id", project.id }, { "x-file-name", "clip.MP4" } };
    auto path = project_dir(library(), project.id) / "exports" / "clip.MP4";
    EXPECT_EQ(save_export(library(), RequestBody("first"), headers), path.string());
    // The same path comes back and the content is replaced; inside a project there is no
    // numbering.
    EXPECT_EQ(save_export(library(), RequestBody("second"), headers), path.string());
    EXPECT_EQ(read_text(path), "second");
}

TEST_F(Exports, SaveExportRefusals)
{
    auto project = create_project(library(), "screen", "Take", "ready");
    struct Case {
        std::string id;
        std::string name;
        std::optional<std::string_view> body;
        const char* error;
    };
    // The third row has a bad id and an empty body and gets the text about the body, so the body
    // is checked before the project is looked up.
    const Case cases[] {
        { project.id, "clip.mkv", "x", "That export file name is not allowed" },
        { project.id, "clip.mp4", std::nullopt, "Expected file bytes" },
        { "not-an-id", "clip.mp4", "", "The exported file is empty" },
        { "not-an-id", "clip.mp4", "x", "Unknown project" },
        { "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48", "clip.mp4", "x", "This project no longer exists" },
    };
    for (const auto& c : cases) {
        RequestHeaders headers { { "x-project-id", c.id }, { "x-file-name", c.name } };
        EXPECT_EQ(error_of([&] { save_export(library(), c.body, headers); }), c.error) << c.name;
    }
    EXPECT_EQ(error_of([&] {
        save_export(library(), RequestBody("x"), { { "x-file-name", "clip.mp4" } });
    }),
        "Missing x-project-id");
    // The first two rows name a real project, yet their refusal must come before its exports
    // folder is made.
    EXPECT_FALSE(fs::exists(project_dir(library(), project.id) / "exports"));
}

TEST_F(Exports, ChoosingAFolderStartsInVideosAndRemembersIt)
{
    auto videos = m_folder / "Videos";
    auto desktop = m_folder / "Desktop";
    // The picked path ends in "/./" and comes back without it, so different spellings of one
    // folder are remembered as the same text.
    EXPECT_EQ(choose_export_folder(m_state, videos, desktop, answer(m_target / "." / "")), m_target.string());
    choose_export_folder(m_state, std::nullopt, desktop, answer(std::nullopt));
    ASSERT_EQ(m_asked.size(), 2u);
    EXPECT_EQ(m_asked[0].title, "Choose where to save the exports");
    EXPECT_EQ(m_asked[0].start_folder, videos);
    // Without a Videos folder the dialog starts at the desktop.
    EXPECT_EQ(m_asked[1].start_folder, desktop);
    EXPECT_TRUE(m_state.folder_was_chosen(m_target));
    // Extra slashes at the end do not matter, but letter case does: "chosen" is not "Chosen".
    EXPECT_TRUE(m_state.folder_was_chosen(m_target.string() + "//"));
    EXPECT_FALSE(m_state.folder_was_chosen(m_folder / "chosen"));
}

TEST_F(Exports, ChoosingAFolderFailures)
{
    // Cancelling is no error and answers null.
    EXPECT_EQ(choose_export_folder(m_state, std::nullopt, std::nullopt, answer(std::nullopt)), nullptr);
    EXPECT_EQ(error_of([&] { choose(m_folder / "missing"); }), "That folder is not available");
    write_text(m_folder / "file", "x");
    EXPECT_EQ(error_of([&] { choose(m_folder / "file"); }), "That folder is not available");
    // Compares just the 17 characters of the prefix, leaving the detail after it open.
    EXPECT_EQ(error_of([&] { choose("relative/folder"); }).substr(0, 17), "Unusable folder: ");
    auto crashing = [](const FileDialogRequest&) -> std::optional<fs::path> { throw std::runtime_error("no display"); };
    EXPECT_EQ(error_of([&] { choose_export_folder(m_state, std::nullopt, std::nullopt, crashing); }),
        "The folder panel closed unexpectedly: no display");
    // A refused pick must not be remembered, or a later save there would be let through.
    EXPECT_FALSE(m_state.folder_was_chosen(m_folder / "missing"));
    EXPECT_FALSE(m_state.folder_was_chosen(m_folder / "file"));
}

TEST_F(Exports, SavingToAChosenFolderTwiceNumbersTheSecond)
{
    auto folder_text = choose(m_target).get<std::string>();
    EXPECT_EQ(save_to(folder_text, "clip.mp4", "one"), (m_target / "clip.mp4").string());
    // The number goes before the ending and starts at 2. The added slash still counts as the
    // chosen folder.
    EXPECT_EQ(save_to(folder_text + "/", "clip.mp4", "two"), (m_target / "clip 2.mp4").string());
    EXPECT_EQ(read_text(m_target / "clip.mp4"), "one");
    EXPECT_EQ(read_text(m_target / "clip 2.mp4"), "two");
}

TEST_F(Exports, SavingToAFolderNotChosenInThisRunIsRefused)
{
    EXPECT_EQ(error_of([&] { save_to(m_target.string(), "clip.mp4"); }), "Choose the folder again before saving to it");
    choose(m_target);
    // A new state plays the restarted app: chosen folders are known to one ExportState only, so
    // the choice made above does not carry over.
    ExportState after_restart;
    RequestHeaders headers { { "x-folder", m_target.string() }, { "x-file-name", "clip.mp4" } };
    EXPECT_EQ(error_of([&] { save_export_to_folder(after_restart, RequestBody("x"), headers); }),
        "Choose the folder again before saving to it");
    EXPECT_FALSE(fs::exists(m_target / "clip.mp4"));
}

TEST_F(Exports, SavingToAFolderChecksBodyAndNameFirst)
{
    choose(m_target);
    EXPECT_EQ(error_of([&] { save_to(m_target.string(), "my clip.mp4"); }), "That export file name is not allowed");
    // This folder was never chosen either, so the answer shows that an empty body is reported
    // first.
    EXPECT_EQ(error_of([&] { save_to(m_folder / "never", "clip.mp4", ""); }), "The exported file is empty");
    RequestHeaders headers { { "x-folder", m_target.string() }, { "x-file-name", "clip.mp4" } };
    EXPECT_EQ(error_of([&] { save_export_to_folder(m_state, std::nullopt, headers); }), "Expected file bytes");
    // Raw bytes outside ASCII, not percent-encoded, make the header count as missing.
    headers["x-folder"] = m_target.string() + "\xC3\xA9";
    EXPECT_EQ(error_of([&] { save_export_to_folder(m_state, RequestBody("x"), headers); }), "Missing x-folder");
    EXPECT_TRUE(fs::is_empty(m_target));
}

TEST_F(Exports, SavingWhenEveryNumberedNameIsTakenFailsWithoutReplacing)
{
    choose(m_target);
    write_text(m_target / "clip.mp4", "original");
    // Takes each numbered name from 2 to 9999 with a one-byte file. Together with clip.mp4 that
    // makes 9999 files, the count expected at the end if the failed save added none.
    for (int n = 2; n <= 9999; ++n)
        std::ofstream(m_target / ("clip " + std::to_string(n) + ".mp4")).put('x');
    EXPECT_EQ(error_of([&] { save_to(m_target.string(), "clip.mp4"); }),
        "The folder already holds clip.mp4 and every numbered name up to clip 9999.mp4. Choose another folder or "
        "file name.");
    EXPECT_EQ(read_text(m_target / "clip.mp4"), "original");
    EXPECT_EQ(read_text(m_target / "clip 9999.mp4"), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_target), fs::directory_iterator()), 9999);
}

TEST_F(Exports, BusyFlagKeepsWhatThePageLastSet)
{
    EXPECT_FALSE(m_state.busy());
    EXPECT_EQ(set_export_busy(m_state, true), nullptr);
    EXPECT_TRUE(m_state.busy());
    set_export_busy(m_state, false);
    EXPECT_FALSE(m_state.busy());
}
