/*
 * Checks the folder-level functions on real files in a temporary directory, without the app:
 * turning titles into file names, finding a free name, saving a new picture, checking paths, and
 * handling share records. Names follow one chain: a title is cleaned and cut to a stem, a number
 * is added if the name is taken, and companion names are built from the result. Saving writes to a
 * hidden temporary file first and settles the final name afterwards.
 */
#include "core/app_error.h"
#include "error_of.h"
#include "screenshots/screenshot_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace tovrenic::screenshots {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;

class ScreenshotFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directories; the removal below clears what an earlier run under the same id left.
        m_root = fs::temp_directory_path() / ("tovrenic-shot-folder-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_folder = m_root / "Screenshots");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Creates the folders on the way and returns the path, so a call can stand inside a table of
    // cases. The stream closes at the end of its statement, so the text is written out before the
    // path comes back.
    fs::path file(const fs::path& path, const std::string& text = "x")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_root;
    fs::path m_folder;
};

TEST(ScreenshotNames, TitlesBecomeSafeFileNames)
{
    std::string long_title(130, 'a');
    long_title += std::string(70, 'b');
    // Only one lower-case .png at the end is dropped, so a.PNG keeps its ending. The limit counts
    // characters before trimming: 119 spaces and "xy" are cut to 119 spaces and "x", which leaves
    // x.png. The split literals are needed because \xAF followed by c would be read as one longer
    // hex escape.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "Sales: Q3/2024", "Sales- Q3-2024.png" },
        { "caf\xC3\xA9 \xC3\xBCn\xC3\xAF"
          "code",
            "caf\xC3\xA9 \xC3\xBCn\xC3\xAF"
            "code.png" },
        { "\xE2\x82\xAC price", "- price.png" },
        { "", "Tovrenic Screenshot.png" },
        { "   ", "Tovrenic Screenshot.png" },
        { ".png", "Tovrenic Screenshot.png" },
        { "a.png.png", "a.png" },
        { "a.PNG", "a.PNG.png" },
        { "tab\there", "tab-here.png" },
        { "  Report (final)_v2.  ", "Report (final)_v2..png" },
        // Only the first 120 characters count, before any trimming.
        { long_title, std::string(120, 'a') + ".png" },
        { std::string(119, ' ') + "xy", "x.png" },
        { std::string(118, 'z') + "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
            std::string(118, 'z') + "\xE6\x97\xA5\xE6\x9C\xAC.png" },
    };
    for (const auto& [title, name] : cases)
        EXPECT_EQ(sanitize_file_stem(title), name) << title;
}

TEST_F(ScreenshotFolder, FreeNamesSkipTakenNamesAndCompanionFileNames)
{
    file(m_folder / "Report.png");
    file(m_folder / "Report (2).png");
    fs::create_directories(m_folder / "Folder.png");
    // The link points at nothing, so a check that follows links would call the name free; it has
    // to count as taken.
    fs::create_symlink(m_folder / "gone.png", m_folder / "Dangling.png");
    // Report.original is numbered although no such file exists, because Report.original.png is the
    // name under which the original of Report.png is kept.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "Report", "Report (3).png" },
        { "Report.png", "Report (3).png" },
        { "Report.original", "Report.original (2).png" },
        { "Folder", "Folder (2).png" },
        { "Dangling", "Dangling (2).png" },
        { "New: one", "New- one.png" },
        { "", "Tovrenic Screenshot.png" },
    };
    for (const auto& [title, name] : cases) {
        auto free = unique_screenshot_path(m_folder, title);
        EXPECT_EQ(free.file_name, name) << title;
        EXPECT_EQ(free.path, m_folder / name) << title;
        EXPECT_FALSE(entry_exists(free.path)) << title << ": answering a name creates nothing";
    }
}

// The folder as the library lists it: every entry but the hidden ones.
std::vector<std::string> visible_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (!name.starts_with("."))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ScreenshotFolder, ANewScreenshotIsListedOnlyOnceItsPictureIsWhole)
{
    std::vector<std::string> seen_while_writing;
    auto saved = save_new_screenshot(m_folder, "Standup 10:30", [&](const fs::path& temporary) {
        EXPECT_EQ(temporary.parent_path(), m_folder);
        EXPECT_TRUE(temporary.filename().string().starts_with("."));
        EXPECT_TRUE(temporary.filename().string().ends_with(".tmp-write"));
        // The stream is closed at the end of the statement, so the half picture is really in the
        // folder when it is listed next.
        std::ofstream(temporary, std::ios::binary) << "half";
        seen_while_writing = visible_entries(m_folder);
        std::ofstream(temporary, std::ios::binary | std::ios::app) << " and whole";
    });
    EXPECT_EQ(seen_while_writing, std::vector<std::string> {}) << "nothing is listed while the picture is written";
    EXPECT_EQ(saved.file_name, "Standup 10-30.png");
    EXPECT_EQ(read(saved.path), "half and whole");
    EXPECT_EQ(visible_entries(m_folder), std::vector<std::string> { "Standup 10-30.png" });
    // Counts hidden entries too, which visible_entries leaves out.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(ScreenshotFolder, AFailedWriteLeavesNothingAndANameTakenMeanwhileGivesTheNextOne)
{
    auto failure = error_of([&] {
        save_new_screenshot(m_folder, "Shot", [](const fs::path& temporary) {
            std::ofstream(temporary, std::ios::binary) << "part";
            throw core::AppError("Could not write the image: out of memory");
        });
    });
    EXPECT_EQ(failure, "Could not write the image: out of memory");
    // is_empty also sees hidden files, so a leftover temporary file would show.
    EXPECT_TRUE(fs::is_empty(m_folder));

    // A second screenshot of the same title finishes while the first is still being written.
    ScreenshotName second;
    auto first = save_new_screenshot(m_folder, "Shot", [&](const fs::path& temporary) {
        std::ofstream(temporary, std::ios::binary) << "first";
        // The inner save starts and ends inside the outer one's writer. It takes Shot.png, so the
        // outer save finds that name gone when it finishes and gets the number 2 without
        // overwriting anything.
        second = save_new_screenshot(
            m_folder, "Shot", [](const fs::path& inner) { std::ofstream(inner, std::ios::binary) << "second"; });
    });
    EXPECT_EQ(second.file_name, "Shot.png");
    EXPECT_EQ(first.file_name, "Shot (2).png");
    EXPECT_EQ(read(m_folder / "Shot.png"), "second");
    EXPECT_EQ(read(m_folder / "Shot (2).png"), "first");
}

TEST_F(ScreenshotFolder, LongNonAsciiTitlesAreCutToFitAFileNameOnACharacterBoundary)
{
    std::string two_bytes;
    std::string three_bytes;
    // The limit of 120 characters does not help here: 120 é are 240 bytes and 120 日 are 360. The
    // expected cuts are 200 bytes, or 100 é, and 198 bytes, or 66 日, as a 67th would make 201.
    for (int i = 0; i < 120; ++i) {
        two_bytes += "\xC3\xA9"; // é
        three_bytes += "\xE6\x97\xA5"; // 日
    }
    for (const auto& title : { two_bytes, three_bytes, std::string(119, 'a') + "\xE6\x97\xA5" }) {
        auto name = sanitize_file_stem(title);
        auto stem = name.substr(0, name.size() - 4);
        EXPECT_LE(stem.size(), kLongestStemBytes);
        EXPECT_EQ(title.compare(0, stem.size(), stem), 0) << "the stem is the start of the title";
        // Bytes that continue a UTF-8 character have the top bits 10, so the first byte left out
        // must not be one. After 198 bytes of 日 comes 0xE6, which masks to 0xC0 and passes; one
        // byte further, 0x97 would mask to 0x80. The third title is not cut and has no such byte.
        EXPECT_TRUE(title.size() == stem.size() || (static_cast<unsigned char>(title[stem.size()]) & 0xC0) != 0x80)
            << "cut between two characters";
        // Numbered names and their companions still fit, so they can be created.
        auto first = unique_screenshot_path(m_folder, title);
        file(first.path);
        auto numbered = unique_screenshot_path(m_folder, title);
        EXPECT_EQ(numbered.file_name, stem + " (2).png");
        file(sidecar_path(numbered.path, kAnnotationsSuffix), "{}");
        // With a 200-byte stem this name takes 200 + 4 for " (2)" + 17 for the suffix, 221 bytes
        // in all. The stream in file() throws nothing on failure, so looking for the file is what
        // shows that it could be created.
        EXPECT_TRUE(fs::exists(sidecar_path(numbered.path, kAnnotationsSuffix)));
    }
    EXPECT_EQ(sanitize_file_stem(two_bytes).size(), 200u + 4);
    EXPECT_EQ(sanitize_file_stem(three_bytes).size(), 198u + 4);
}

TEST_F(ScreenshotFolder, PathCheckAdmitsOnlyTheFolderAndWhatLiesBelowIt)
{
    auto inside = file(m_folder / "Shot.png");
    auto nested = file(m_folder / "older" / "Nested.png");
    auto outside = file(m_root / "outside.png");
    // Its path begins with the same text as the folder's, so comparing plain strings instead of
    // path components would let it in.
    auto sibling = file(m_root / "Screenshots-old" / "Shot.png");
    fs::create_symlink(outside, m_folder / "escape.png");
    fs::create_symlink(inside, m_root / "link-in.png");

    // The second path is what is left once links, .. and doubled slashes are resolved. A link from
    // outside into the folder is fine, since the file it leads to decides.
    const std::vector<std::pair<fs::path, fs::path>> admitted {
        { inside, inside },
        { m_folder / "older" / ".." / "Shot.png", inside },
        { m_folder.string() + "//older///Nested.png", nested },
        { m_root / "link-in.png", inside },
    };
    for (const auto& [given, canonical] : admitted)
        EXPECT_EQ(check_screenshot_path(m_folder, given), canonical) << given;

    // Calls to file() inside the table create those entries while it is built, so their refusals
    // are about the name and not about a missing file.
    const std::vector<std::pair<fs::path, std::string>> refused {
        { outside, "Not a Tovrenic screenshot" },
        { m_root, "Not a Tovrenic screenshot" },
        { sibling, "Not a Tovrenic screenshot" },
        { m_folder / "escape.png", "Not a Tovrenic screenshot" },
        { m_folder / "missing.png", "That screenshot no longer exists" },
        { "", "That screenshot no longer exists" },
        { m_folder, "Not a Tovrenic screenshot" },
        { m_folder.string() + "/", "Not a Tovrenic screenshot" },
        { m_folder.string() + "/.", "Not a Tovrenic screenshot" },
        { m_folder / "older", "Not a Tovrenic screenshot" },
        { m_folder / "folder.png", "Not a Tovrenic screenshot" },
        { file(m_folder / "notes.txt"), "Not a Tovrenic screenshot" },
        { file(m_folder / ".png"), "Not a Tovrenic screenshot" },
        { file(m_folder / "Shot.original.png"), "Not a Tovrenic screenshot" },
    };
    // Has to exist before the loop runs, or this case would get the message for a missing
    // screenshot.
    fs::create_directories(m_folder / "folder.png");
    for (const auto& [given, text] : refused)
        EXPECT_EQ(error_of([&] { check_screenshot_path(m_folder, given); }), text) << given;

    EXPECT_EQ(error_of([&] { check_screenshot_path(m_root / "Gone", inside); }), "The screenshot folder is missing");

    // Reading the picture an edit started from may name the kept original too.
    EXPECT_EQ(check_screenshot_path(m_folder, m_folder / "Shot.original.png", ScreenshotFile::picture_or_original),
        m_folder / "Shot.original.png");
    // Even in the wider mode the folder itself is refused.
    EXPECT_EQ(error_of([&] { check_screenshot_path(m_folder, m_folder, ScreenshotFile::picture_or_original); }),
        "Not a Tovrenic screenshot");
}

TEST_F(ScreenshotFolder, CompanionFilesDropOnlyTheLastExtension)
{
    EXPECT_EQ(sidecar_path(m_folder / "Report.png", kOriginalSuffix), m_folder / "Report.original.png");
    EXPECT_EQ(sidecar_path(m_folder / "2024-05-01 at 14.05.09.png", kAnnotationsSuffix),
        m_folder / "2024-05-01 at 14.05.09.annotations.json");
    // A leading dot does not start an extension, so the whole name .hidden stays as the stem.
    EXPECT_EQ(sidecar_path(m_folder / ".hidden", kShareSuffix), m_folder / ".hidden.share.json");
    // A path that names a folder only has companions named for no screenshot in particular.
    EXPECT_EQ(sidecar_path(m_folder / "", kShareSuffix), m_folder / "Screenshot.share.json");
}

TEST_F(ScreenshotFolder, ShareLinksComeOnlyFromValidRecords)
{
    auto shot = file(m_folder / "Shot.png");
    // A link counts only if the whole text is valid JSON, shareUrl is a string and uploadedAt is a
    // whole number of at least 0. Extra fields and outer blanks are accepted, while " x" after the
    // object spoils the record.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases {
        { R"({"shareUrl":"https://s.example/a","uploadedAt":1700000000000})", "https://s.example/a" },
        { R"( {"uploadedAt":0,"extra":[1],"shareUrl":"https://s.example/b"}  )", "https://s.example/b" },
        { R"({"shareUrl":"https://s.example/a"})", std::nullopt },
        { R"({"shareUrl":"https://s.example/a","uploadedAt":-5})", std::nullopt },
        { R"({"shareUrl":"https://s.example/a","uploadedAt":1.5})", std::nullopt },
        { R"({"shareUrl":7,"uploadedAt":1})", std::nullopt },
        { R"({"shareUrl":"https://s.example/a","uploadedAt":1} x)", std::nullopt },
        { "not json", std::nullopt },
    };
    for (const auto& [text, link] : cases) {
        file(m_folder / "Shot.share.json", text);
        EXPECT_EQ(read_share_link(shot), link) << text;
    }
    fs::remove(m_folder / "Shot.share.json");
    EXPECT_EQ(read_share_link(shot), std::nullopt);

    write_share_record(shot, "https://s.example/new");
    EXPECT_EQ(read_share_link(shot), "https://s.example/new");
    auto record = core::Json::parse(read(m_folder / "Shot.share.json"));
    EXPECT_EQ(read(m_folder / "Shot.share.json").find(' '), std::string::npos);
    EXPECT_EQ(record.begin().key(), "shareUrl");
    EXPECT_GT(record["uploadedAt"].get<uint64_t>(), 1700000000000u);
}

TEST(SavedScreenshots, ReplyKeepsTheFieldOrder)
{
    // Sorted keys would put fileName first, so this also checks that the reply is printed in the
    // order it was built.
    EXPECT_EQ(core::to_compact_json(saved_screenshot_reply({ "/s/A.png", "A.png", 640, 480 })),
        R"({"path":"/s/A.png","fileName":"A.png","width":640,"height":480})");
}

}
}
