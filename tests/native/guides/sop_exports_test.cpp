/*
 * Runs the export and import functions against real files in a test folder and checks returned
 * paths, stored bytes and error texts. Exports into a draft come in two forms, text given directly
 * or bytes with request headers, and both land in the draft's exports folder. Saving elsewhere
 * goes through a file dialog callback, which the fixture replaces with one that records the
 * request and returns a prepared answer. The recorded requests then show what was proposed, or
 * that the dialog was not reached. Refusals are mostly tables whose rows each break one rule,
 * followed by a check that nothing was written.
 */
#include "guides_test_support.h"

#include "core/encoding.h"
#include "guides/sop_exports.h"

#include <gtest/gtest.h>

using namespace tovrenic::guides;
using namespace tovrenic::guides::testing;

namespace {

class SopExports : public GuideStoreTest {
protected:
    fs::path exports() const { return draft() / "exports"; }

    // The name is percent-encoded because it travels in a header, so names with accents or tabs
    // reach the code under test intact. The answer stands for the user's choice in the dialog, and
    // nullopt means the dialog was cancelled.
    Json save(const std::string& name, const DownloadFolders& folders, std::optional<fs::path> answer,
        std::string_view bytes = "file bytes")
    {
        tovrenic::library::RequestHeaders headers { { "x-file-name", tovrenic::core::percent_encode(name) } };
        return save_export_file(
            std::string(bytes), headers, folders, [&](const tovrenic::library::FileDialogRequest& request) {
                m_asked.push_back(request);
                return answer;
            });
    }

    // Both folders are really created, because a start folder is only used when it exists on disk.
    DownloadFolders home_folders()
    {
        auto home = m_folder / "home";
        fs::create_directories(home / "Downloads");
        fs::create_directories(home / "Desktop");
        return { home / "Downloads", home / "Desktop", home };
    }

    // One entry per dialog opened through save(). GoogleTest builds a new fixture for each test,
    // so it starts empty, but a loop inside one test has to clear it itself.
    std::vector<tovrenic::library::FileDialogRequest> m_asked;
};

TEST_F(SopExports, ExportNamesFollowTheirRule)
{
    struct Case {
        std::string given;
        // The trimmed name with its letter case kept, or nullopt when the name is refused.
        std::optional<std::string> name;
    };
    // The length limit is 120 bytes, not characters. 115 letters plus ".docx" make 120 and pass,
    // 116 make 121 and fail. An "é" takes two bytes in UTF-8, so 114 + 2 + 5 = 121 fails while 113
    // + 2 + 5 = 120 passes. Trimming also removes Unicode blanks such as U+3000 and U+00A0, and
    // only the last extension counts, so "guide.md.txt" is refused.
    const Case cases[] = {
        { "  Guide.MD \t", "Guide.MD" },
        { "\u3000guide.docx\u00a0", "guide.docx" },
        { "Caf\u00e9 r\u00e9sum\u00e9.html", "Caf\u00e9 r\u00e9sum\u00e9.html" },
        { "sop_v1-final.json", "sop_v1-final.json" },
        { "pack.ZIP", "pack.ZIP" },
        { std::string(115, 'a') + ".docx", std::string(115, 'a') + ".docx" },
        { std::string(116, 'a') + ".docx", std::nullopt },
        { std::string(114, 'a') + "\u00e9.docx", std::nullopt },
        { std::string(113, 'a') + "\u00e9.docx", std::string(113, 'a') + "\u00e9.docx" },
        { "guide.txt", std::nullopt },
        { ".guide.md", std::nullopt },
        { "a/b.md", std::nullopt },
        { "a\\b.md", std::nullopt },
        { "notes (1).md", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { ".md", std::nullopt },
        { "guide.md.txt", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(export_file_name(c.given), c.name);
    }
}

TEST_F(SopExports, TextExportsGoIntoTheDraftsExportsFolder)
{
    // The draft is still being captured, which does not stop an export.
    put_draft(kDraftId, CaptureStatus::Capturing);
    auto path = write_sop_export(sops(), kDraftId, "  Guide.MD ", "# First");
    EXPECT_EQ(path, (exports() / "Guide.MD").string());
    EXPECT_EQ(read_text(path), "# First");
    // Writing the same name again replaces the file and answers the same path. No numbered copy is
    // made.
    EXPECT_EQ(write_sop_export(sops(), kDraftId, "Guide.MD", "# Second"), path);
    EXPECT_EQ(read_text(path), "# Second");
    // A single entry shows that the second write left neither a copy nor a helper file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(exports()), fs::directory_iterator()), 1);
    // Exports are not saves of the document, so the revision must not move.
    EXPECT_EQ(read_sop_revision(draft()), 0u);
}

TEST_F(SopExports, RefusedExportsWriteNothing)
{
    put_draft();
    // One byte over 32 MiB. The table below only holds a string_view of it, so it has to stay
    // alive until the loop is done.
    std::string huge(32 * 1024 * 1024 + 1, 'x');
    struct Case {
        std::string name;
        std::string id;
        std::string file_name;
        std::string_view contents;
        std::string error;
    };
    const Case cases[] = {
        { "bad name", kDraftId, "guide.txt", "x", "Not an export file name" },
        { "too large", kDraftId, "guide.md", huge, "This export is too large" },
        { "draft gone", kOtherDraftId, "guide.md", "x", "That SOP no longer exists" },
        { "bad id", "x", "guide.md", "x", "Not a Tovrenic SOP" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { write_sop_export(sops(), c.id, c.file_name, c.contents); }), c.error);
    }
    // Even the folder must be missing: the checks come before any directory is created, and an
    // unknown draft id does not bring a draft folder into being.
    EXPECT_FALSE(fs::exists(exports()));
    EXPECT_FALSE(fs::exists(draft(kOtherDraftId)));
}

TEST_F(SopExports, FileExportsTakeTheirBytesAndHeaders)
{
    put_draft();
    struct Case {
        std::string name;
        tovrenic::library::RequestBody body;
        tovrenic::library::RequestHeaders headers;
        std::string error;
    };
    // A body of nullopt means the request carried no raw bytes. A header value outside ASCII
    // counts as missing, and an empty body gets the size message. The id is taken exactly as sent,
    // so a leading space makes it invalid, whereas the file name is trimmed, as the successful
    // call after the loop shows.
    const Case cases[] = {
        { "json body", std::nullopt, { { "sop-id", kDraftId }, { "file-name", "g.zip" } }, "Expected the file bytes" },
        { "no id", "PK", { { "file-name", "g.zip" } }, "Missing the SOP id" },
        { "no name", "PK", { { "sop-id", kDraftId } }, "Missing the file name" },
        { "name not ascii", "PK", { { "sop-id", kDraftId }, { "file-name", "Caf\u00e9.zip" } },
            "Missing the file name" },
        { "empty body", "", { { "sop-id", kDraftId }, { "file-name", "g.zip" } }, "This export is too large" },
        { "id with spaces", "PK", { { "sop-id", std::string(" ") + kDraftId }, { "file-name", "g.zip" } },
            "Not a Tovrenic SOP" },
        { "encoded name", "PK", { { "sop-id", kDraftId }, { "file-name", "a%2Fb.zip" } }, "Not an export file name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { write_sop_export_file(sops(), c.body, c.headers); }), c.error);
    }
    EXPECT_FALSE(fs::exists(exports()));
    auto path = write_sop_export_file(
        sops(), std::string("PK\3\4"), { { "sop-id", kDraftId }, { "file-name", " Guide.docx" } });
    EXPECT_EQ(path, (exports() / "Guide.docx").string());
    EXPECT_EQ(read_text(path), "PK\3\4");
}

TEST_F(SopExports, DownloadNamesAreCleanedAndTheirKindChecked)
{
    struct Case {
        std::string given;
        std::string name;
    };
    // Everything up to the last slash or backslash is dropped, then characters such as "?" and tab
    // become "-". This rule is looser than the one for draft exports: parentheses, .txt and .PDF
    // pass. On length, 145 + 5 = 150 bytes are accepted and 148 + 5 = 153 are refused.
    const Case cases[] = {
        { "C:\\temp\\Report.PDF", "Report.PDF" },
        { "/home/me/ notes.md ", "notes.md" },
        { "a?b.docx", "a-b.docx" },
        { "Caf\u00e9 (draft).html", "Caf\u00e9 (draft).html" },
        { "tab\there.txt", "tab-here.txt" },
        { "notes.tar.gz", "" },
        { "README", "" },
        { "photo.png", "" },
        { "folder/", "" },
        { std::string(200, 'a') + ".docx", "" },
        { std::string(148, 'a') + ".docx", "" },
        { std::string(145, 'a') + ".docx", std::string(145, 'a') + ".docx" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string name;
        // When the call throws, the assignment never happens and name stays empty, which is what
        // the refused rows expect.
        auto message = error_of([&] { name = download_file_name(c.given); });
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(message, c.name.empty() ? "Tovrenic can't save that kind of file" : "");
    }
}

TEST_F(SopExports, SaveProposesAFreeNameInDownloadsAndWritesWhereTheUserChose)
{
    auto folders = home_folders();
    // An existing file of the same name forces the proposal to move on to "Report 2.PDF", with the
    // number placed before the extension.
    write_text(*folders.downloads / "Report.PDF", "old");
    auto chosen = m_folder / "chosen.pdf";
    EXPECT_EQ(save("C:\\temp\\Report.PDF", folders, chosen, "%PDF new"), chosen.string());
    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(m_asked[0].start_folder, folders.downloads);
    EXPECT_EQ(m_asked[0].file_name, "Report 2.PDF");
    EXPECT_EQ(m_asked[0].filter_name, "PDF");
    EXPECT_EQ(m_asked[0].filter_extensions, std::vector<std::string> { "PDF" });
    EXPECT_EQ(read_text(chosen), "%PDF new");
    EXPECT_EQ(read_text(*folders.downloads / "Report.PDF"), "old");
    // The proposed name is only a suggestion. The bytes go to the chosen path, and nothing may
    // appear at the proposed one.
    EXPECT_FALSE(fs::exists(*folders.downloads / "Report 2.PDF"));

    // Cancelling is not an error: the reply is JSON null and no file is written.
    EXPECT_EQ(save("a?b.docx", folders, std::nullopt), Json(nullptr));
    EXPECT_EQ(m_asked[1].file_name, "a-b.docx");
    EXPECT_FALSE(fs::exists(*folders.downloads / "a-b.docx"));
}

TEST_F(SopExports, SaveStartsInTheFirstFolderThatExists)
{
    auto home = m_folder / "home";
    auto downloads = home / "Downloads";
    auto desktop = home / "Desktop";
    struct Case {
        std::string name;
        DownloadFolders folders;
        std::optional<fs::path> start;
    };
    // Only Desktop is created, which also creates home as its parent. Downloads stays missing so
    // that the first row has to move on.
    fs::create_directories(desktop);
    // The order is Downloads, Desktop, home. A folder that is unknown and one that is known but
    // missing are both passed over.
    const Case cases[] = {
        { "downloads missing", { downloads, desktop, home }, desktop },
        { "none known", { std::nullopt, std::nullopt, home }, home },
        { "none exists", { downloads, m_folder / "gone", m_folder / "gone too" }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_asked.clear();
        auto message = error_of([&] { save("x.txt", c.folders, std::nullopt); });
        if (!c.start) {
            EXPECT_EQ(message, "No Downloads folder");
            EXPECT_TRUE(m_asked.empty());
        } else {
            // An ASSERT, because reading the first entry of an empty vector below would be
            // undefined.
            ASSERT_EQ(m_asked.size(), 1u);
            EXPECT_EQ(m_asked[0].start_folder, c.start);
        }
    }
}

TEST_F(SopExports, SaveRefusesBadRequestsBeforeAsking)
{
    auto folders = home_folders();
    EXPECT_EQ(
        error_of([&] { save("notes.tar.gz", folders, m_folder / "x"); }), "Tovrenic can't save that kind of file");
    EXPECT_EQ(error_of([&] { save("x.txt", folders, m_folder / "x", ""); }), "The image is empty");
    // These two calls bypass save(), which always supplies a body and a name header and so cannot
    // produce either request.
    EXPECT_EQ(error_of([&] {
        save_export_file(
            std::nullopt, { { "x-file-name", "x.txt" } }, folders, [](const auto&) { return std::nullopt; });
    }),
        "Expected image bytes");
    EXPECT_EQ(
        error_of([&] { save_export_file(std::string("x"), {}, folders, [](const auto&) { return std::nullopt; }); }),
        "Missing x-file-name");
    EXPECT_TRUE(m_asked.empty());
}

TEST_F(SopExports, ImportReadsAFullPathToJsonText)
{
    write_text(m_folder / "SOP.JSON", R"({"format": "tovrenic.sop/v1"})");
    write_text(m_folder / "notes.txt", "{}");
    // The single byte E9 is "é" in Latin-1 but not valid UTF-8 before a quote, so the file does
    // not count as text.
    write_text(m_folder / "latin1.json", "{\"t\": \"caf\xe9\"}");
    fs::create_directories(m_folder / "folder.json");
    // One byte over 20 MiB. Dropping the first character for limit.json leaves exactly 20,971,520
    // bytes, the largest size accepted.
    std::string large(20 * 1024 * 1024 + 1, ' ');
    write_text(m_folder / "large.json", large);
    write_text(m_folder / "limit.json", large.substr(1));
    // The link is named .json but leads to a .txt file. It must be refused, so the extension is
    // judged on the target.
    fs::create_symlink(m_folder / "notes.txt", m_folder / "link.json");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        { "sop.json", "Give the full path of the file, starting with /" },
        { "", "Give the full path of the file, starting with /" },
        { (m_folder / "missing.json").string(), "That file does not exist" },
        { (m_folder / "notes.txt").string(), "Import takes a .json guide file (sop.json)" },
        { (m_folder / "link.json").string(), "Import takes a .json guide file (sop.json)" },
        { (m_folder / "folder.json").string(), "That file could not be read as text" },
        { (m_folder / "latin1.json").string(), "That file could not be read as text" },
        { (m_folder / "large.json").string(), "This file is too large to import" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(error_of([&] { read_sop_import_file(c.path); }), c.error);
    }
    // Blanks around a pasted path are trimmed and the extension is matched without regard to case.
    EXPECT_EQ(read_sop_import_file("  " + (m_folder / "SOP.JSON").string() + "\n"), R"({"format": "tovrenic.sop/v1"})");
    // The content is nothing but spaces, so reading returns the text without parsing it as JSON.
    EXPECT_EQ(read_sop_import_file((m_folder / "limit.json").string()).size(), 20u * 1024 * 1024);
}

}
