/*
 * Covers renders sent in pieces: write_render_part stores bytes at given offsets under an upload
 * id, and a later publish or export request with that id and the full size turns them into the
 * finished file. The request that completes an upload carries an empty body. Tests compare the
 * result byte for byte with the source and list the folders, since a finished, failed or dropped
 * upload must leave no parts behind. Most reuse one upload id, which works only because each
 * upload is cleared away.
 */
#include "core/app_error.h"
#include "core/encoding.h"
#include "library/exports.h"
#include "library/library.h"
#include "library/publish_storage.h"
#include "library/render_parts.h"
#include "library_test_support.h"
#include "varied_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::test_support::varied_bytes;
using tovrenic::core::Json;

namespace {

// Long enough and free of slashes, as the id check demands; RefusedPartsAndUploadHeaders shows ids
// that fail it.
constexpr const char* kUploadId = "render-0001-abcd";

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

class RenderParts : public LibraryTest {
protected:
    Project make_project()
    {
        auto project = create_project(library(), "screen", "Take", "ready");
        // Matches the "3" that finish_headers sends as x-edit-revision; any other value would have
        // the publish refused.
        return update_project(library(), project.id, [](Project& record) { record.edit_revision = 3; });
    }

    fs::path folder(const Project& project) { return project_dir(library(), project.id); }

    Json send_part(const Project& project, uint64_t offset, std::string_view bytes, const char* upload = kUploadId)
    {
        RequestHeaders headers { { "x-project-id", project.id }, { "x-upload-id", upload },
            { "x-offset", std::to_string(offset) } };
        return write_render_part(library(), RequestBody(bytes), headers);
    }

    // Sends the file as a muxer writes a movie whose header goes to the front last: the body in
    // parts of `part` bytes after a gap, then the header over the gap.
    void send_in_parts(const Project& project, const std::string& file, size_t header, size_t part)
    {
        // The last substr is clipped at the end of the file. With 307217 bytes, a header of 4096
        // and parts of 65536, five parts go out, the last starting at 266240 with 40977 bytes.
        for (size_t at = header; at < file.size(); at += part)
            send_part(project, at, std::string_view(file).substr(at, part));
        send_part(project, 0, std::string_view(file).substr(0, header));
    }

    RequestHeaders finish_headers(const Project& project, uint64_t size, const char* upload = kUploadId)
    {
        // x-upload-size is the size of the complete file; a finish compares it with what has
        // arrived and refuses an incomplete upload.
        return { { "x-project-id", project.id }, { "x-edit-revision", "3" }, { "x-duration-ms", "1500" },
            { "x-mime-type", "video/mp4" }, { "x-upload-id", upload }, { "x-upload-size", std::to_string(size) } };
    }

    Json finish(const RequestHeaders& headers, std::string_view body = "")
    {
        return finish_publish(library(), RequestBody(body), headers);
    }
};

}

TEST_F(RenderParts, APublishSentInPartsIsTheSameFileAsOneSentWhole)
{
    auto project = make_project();
    // The odd 17 bytes make the final part shorter than the others.
    auto file = varied_bytes(300 * 1024 + 17);
    RequestHeaders whole { { "x-project-id", project.id }, { "x-edit-revision", "3" }, { "x-duration-ms", "1500" },
        { "x-mime-type", "video/mp4" } };
    finish(whole, file);
    auto sent_whole = read_text(folder(project) / "published.mp4");
    // Removed so that the comparison further down cannot read the file of the first publish by
    // mistake.
    fs::remove(folder(project) / "published.mp4");

    send_in_parts(project, file, 4096, 64 * 1024);
    // Sends the last five bytes a second time. Writing over bytes already there is allowed, and
    // the reply is the size of the file so far, not the sum of all bytes sent.
    EXPECT_EQ(send_part(project, file.size() - 5, std::string_view(file).substr(file.size() - 5)), file.size());
    auto reply = finish(finish_headers(project, file.size()));

    EXPECT_EQ(read_text(folder(project) / "published.mp4"), sent_whole);
    EXPECT_EQ(sent_whole, file);
    EXPECT_EQ(reply["published"]["sizeBytes"], file.size());
    EXPECT_EQ(reply["publishStatus"], "ready");
    EXPECT_EQ(names_in(folder(project)), (std::vector<std::string> { "project.json", "published.mp4" }));
}

TEST_F(RenderParts, AnExportSentInPartsLandsInTheExportsFolder)
{
    auto project = make_project();
    auto file = varied_bytes(70 * 1024);
    // Neither the 1000-byte header nor the offsets that follow from it fall on a block boundary,
    // so parts need no alignment.
    send_in_parts(project, file, 1000, 16 * 1024);
    RequestHeaders headers { { "x-project-id", project.id }, { "x-file-name", "Take.mp4" },
        { "x-upload-id", kUploadId }, { "x-upload-size", std::to_string(file.size()) } };
    auto path = save_export(library(), RequestBody(std::string_view()), headers);
    EXPECT_EQ(path, (folder(project) / "exports" / "Take.mp4").string());
    EXPECT_EQ(read_text(folder(project) / "exports" / "Take.mp4"), file);
    EXPECT_EQ(names_in(folder(project)), (std::vector<std::string> { "exports", "project.json" }));
}

// Whatever fails on the way, the old render and its record stay, and no part of the new one is left.
TEST_F(RenderParts, AnUploadThatFailsLeavesTheOldRenderAndNoHalfFile)
{
    auto project = make_project();
    RequestHeaders whole { { "x-project-id", project.id }, { "x-edit-revision", "3" }, { "x-duration-ms", "1500" },
        { "x-mime-type", "video/mp4" } };
    finish(whole, "the old render");
    auto record = read_text(folder(project) / "project.json");
    auto file = varied_bytes(40 * 1024);

    struct Case {
        const char* what;
        std::function<void()> send;
        RequestHeaders headers;
        const char* error;
    };
    // The cases share one upload id and run in this order. The first leaves 10240 of 40960 bytes;
    // the second sends nothing and must see 0, which proves that the failed finish threw the
    // earlier parts away. In the third all bytes arrive, so only the revision can be the reason
    // for the refusal.
    const Case cases[] {
        { "a part is missing", [&] { send_part(project, 0, std::string_view(file).substr(0, 10 * 1024)); },
            finish_headers(project, file.size()), "The rendered video is incomplete (10240 of 40960 bytes received)" },
        { "nothing was sent", [] {}, finish_headers(project, file.size()),
            "The rendered video is incomplete (0 of 40960 bytes received)" },
        { "the edit moved on", [&] { send_in_parts(project, file, 100, 4096); },
            [&] {
                // Revision 4 against the project's 3, as if the render belonged to another state
                // of the edit.
                auto headers = finish_headers(project, file.size());
                headers["x-edit-revision"] = "4";
                return headers;
            }(),
            "The project changed while rendering. Publish again to include the latest edits." },
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(error_of([&] { finish(c.headers); }), c.error) << c.what;
        EXPECT_EQ(read_text(folder(project) / "published.mp4"), "the old render") << c.what;
        EXPECT_EQ(read_text(folder(project) / "project.json"), record) << c.what;
        EXPECT_EQ(names_in(folder(project)), (std::vector<std::string> { "project.json", "published.mp4" })) << c.what;
    }
}

TEST_F(RenderParts, APartThatCannotBeWrittenIsDroppedWithNothingLeft)
{
    auto project = make_project();
    RequestHeaders whole { { "x-project-id", project.id }, { "x-edit-revision", "3" }, { "x-duration-ms", "1500" },
        { "x-mime-type", "video/mp4" } };
    finish(whole, "the old render");
    auto file = varied_bytes(64 * 1024);
    send_part(project, 0, std::string_view(file).substr(0, 1024));
    {
        // The first 1024 bytes are already stored; this part would take the file to 64 KiB, past
        // the 8 KiB limit, so writing it fails partway. The limit ends with the block, before the
        // parts are dropped.
        FileSizeLimit full_disk(8 * 1024);
        EXPECT_EQ(error_of([&] {
            send_part(project, 1024, std::string_view(file).substr(1024));
        }).substr(0, std::string("File error: ").size()),
            "File error: ");
    }
    EXPECT_EQ(drop_render_parts(library(), project.id, kUploadId), nullptr);
    EXPECT_EQ(names_in(folder(project)), (std::vector<std::string> { "project.json", "published.mp4" }));
    EXPECT_EQ(read_text(folder(project) / "published.mp4"), "the old render");
    // Dropping an upload that is already gone gives the same null reply, so a caller may repeat
    // it.
    EXPECT_EQ(drop_render_parts(library(), project.id, kUploadId), nullptr);
}

TEST_F(RenderParts, RefusedPartsAndUploadHeaders)
{
    auto project = make_project();
    struct Case {
        const char* upload;
        const char* offset;
        const char* error;
    };
    // Ids that are too short or contain a path are refused before the offset matters. The last
    // offset is a valid 64-bit number, but adding the five bytes of the body to it would overflow.
    const Case parts[] {
        { "short", "0", "Invalid upload" },
        { "../../escape-attempt", "0", "Invalid upload" },
        { "render-0001-abcd", "-1", "Invalid x-offset" },
        { "render-0001-abcd", "1e3", "Invalid x-offset" },
        { "render-0001-abcd", "18446744073709551615", "Invalid x-offset" },
    };
    for (const auto& c : parts) {
        RequestHeaders headers { { "x-project-id", project.id }, { "x-upload-id", c.upload },
            { "x-offset", c.offset } };
        EXPECT_EQ(error_of([&] { write_render_part(library(), RequestBody("bytes"), headers); }), c.error)
            << c.upload << " at " << c.offset;
    }
    RequestHeaders unknown { { "x-project-id", "not-an-id" }, { "x-upload-id", kUploadId }, { "x-offset", "0" } };
    EXPECT_EQ(error_of([&] { write_render_part(library(), RequestBody("bytes"), unknown); }), "Unknown project");

    auto headers = finish_headers(project, 10);
    // A size of zero and a missing size are refused alike, since neither can tell whether the
    // upload is complete.
    headers["x-upload-size"] = "0";
    EXPECT_EQ(error_of([&] { finish(headers); }), "Invalid x-upload-size");
    headers.erase("x-upload-size");
    EXPECT_EQ(error_of([&] { finish(headers); }), "Invalid x-upload-size");
    EXPECT_EQ(error_of([&] { finish(finish_headers(project, 10, "bad/id")); }), "Invalid upload");
    // No refusal above may have created a file, not even an empty one for the parts.
    EXPECT_EQ(names_in(folder(project)), std::vector<std::string> { "project.json" });

    // Deleted while it rendered: its parts and its whole file are refused alike, and nothing is made.
    fs::remove_all(folder(project));
    EXPECT_EQ(error_of([&] { send_part(project, 0, "bytes"); }), "This project no longer exists");
    RequestHeaders whole { { "x-project-id", project.id }, { "x-edit-revision", "3" }, { "x-duration-ms", "1500" },
        { "x-mime-type", "video/mp4" } };
    EXPECT_EQ(error_of([&] { finish(whole, "rendered video"); }), "This project no longer exists");
    EXPECT_FALSE(fs::exists(folder(project)));
}

// A folder export sent in parts goes to the first free numbered name in the chosen folder, moved
// where the folder shares the library's file system and copied where it does not (/dev/shm).
TEST_F(RenderParts, AFolderExportSentInPartsTakesTheFirstFreeName)
{
    auto project = make_project();
    // The first folder lies beside the library root. The second is added only where /dev/shm
    // exists, and the process id in its name keeps test runs at the same time apart.
    std::vector<fs::path> folders { root().parent_path() / "Chosen" };
    auto shm = fs::path("/dev/shm") / ("tovrenic-parts-" + std::to_string(::getpid()));
    if (fs::is_directory("/dev/shm"))
        folders.push_back(shm);
    for (const auto& chosen : folders) {
        fs::create_directories(chosen);
        write_text(chosen / "Take.mp4", "an older export");
        ExportState state;
        // The callback answers in place of a file dialog. The same state is then handed to the
        // save, along with the folder's path in a header.
        choose_export_folder(state, std::nullopt, std::nullopt, [&](const FileDialogRequest&) { return chosen; });
        auto file = varied_bytes(50 * 1024 + 3);
        send_in_parts(project, file, 512, 8 * 1024);
        // The path is percent-encoded because a header value cannot carry every character a path
        // may hold.
        RequestHeaders headers { { "x-folder", tovrenic::core::percent_encode(chosen.string()) },
            { "x-file-name", "Take.mp4" }, { "x-project-id", project.id }, { "x-upload-id", kUploadId },
            { "x-upload-size", std::to_string(file.size()) } };
        auto written = save_export_to_folder(state, &library(), RequestBody(std::string_view()), headers);
        // Take.mp4 is taken by the older export, so numbering starts at 2 and the older file stays
        // untouched.
        EXPECT_EQ(written, (chosen / "Take 2.mp4").string()) << chosen;
        EXPECT_EQ(read_text(chosen / "Take 2.mp4"), file) << chosen;
        EXPECT_EQ(read_text(chosen / "Take.mp4"), "an older export") << chosen;
        EXPECT_EQ(names_in(chosen), (std::vector<std::string> { "Take 2.mp4", "Take.mp4" })) << chosen;
        // Whether the file was moved or copied out, the project folder has to end up without
        // parts.
        EXPECT_EQ(names_in(folder(project)), std::vector<std::string> { "project.json" }) << chosen;
    }
    // Removing a path that does not exist is no error, so this needs no check for /dev/shm.
    fs::remove_all(shm);
}
