/*
 * Checks how a project library behaves on disk: creating, loading, saving and failing projects,
 * telling listeners, measuring folders, resolving files under the root, and reading request
 * headers. The fixture gives each TEST_F a fresh library in its own temporary folder, so no
 * project carries over between them. Many tests create a project, disturb its file or folder
 * directly, then call the library again and compare the text caught by error_of. Those messages
 * are matched literally, so rewording one in the library means changing it here too.
 */
#include "core/app_error.h"
#include "library/library.h"
#include "library/project_json.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::AppError;

using Store = LibraryTest;

TEST_F(Store, NewProjectFileMatchesTheDocumentedLayout)
{
    auto project = create_project(library(), "screen", "Screen recording", "recording");
    auto text = read_text(project_dir(library(), project.id) / "project.json");
    EXPECT_TRUE(std::regex_match(
        project.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // Both stamps may fall in the same clock tick, so equality has to pass.
    EXPECT_GE(project.updated_at, project.created_at);

    // The id and the two times differ on each run, so they are swapped for the fixture's fixed
    // values; everything else, spacing included, must match exactly.
    text = std::regex_replace(text, std::regex(project.id), kSampleId);
    text = std::regex_replace(text, std::regex("\"createdAt\": [0-9]+"), "\"createdAt\": 1718000000000");
    text = std::regex_replace(text, std::regex("\"updatedAt\": [0-9]+"), "\"updatedAt\": 1718000000001");
    EXPECT_EQ(text, read_text(fixture_path("project/new-project.json")));
}

TEST_F(Store, ProjectIdsAreTestedBeforeTheDiskIsTouched)
{
    // The id check looks at length and characters, not at UUID structure: 36 dashes or 36 capital
    // F's pass it and fail only because no such project exists.
    for (auto id : { std::string(36, '-'), std::string(36, 'F'), std::string(kSampleId) })
        EXPECT_EQ(error_of([&] { load_project(library(), id); }), "This project no longer exists") << id;
    // Lengths 35 and 37 miss by one on either side, and "g" is just past the hex digits. The "../"
    // id is 3 + 33 = 36 characters long, so only the character check can stop it from becoming a
    // path.
    for (auto id : { std::string(35, 'a'), std::string(37, 'a'), std::string(35, 'a') + "g",
             std::string("../") + std::string(33, 'a') })
        EXPECT_EQ(error_of([&] { load_project(library(), id); }), "Unknown project") << id;
    // No folder exists for this id here, so project_dir must build the path without needing one.
    EXPECT_EQ(project_dir(library(), kSampleId), root() / (std::string(kSampleId) + ".tovrenic"));
}

TEST_F(Store, BrokenFilesLoadAsProjectDataErrors)
{
    put_project_file(kSampleId, "");
    EXPECT_TRUE(error_of([&] { load_project(library(), kSampleId); }).starts_with("Project data error: "));
    // Fifty characters end just after the opening quote of the "id" key, which leaves JSON that
    // cannot be parsed, as opposed to the empty file above.
    put_project_file(kSampleId, minimal_project_text(kSampleId).substr(0, 50));
    EXPECT_TRUE(error_of([&] { load_project(library(), kSampleId); }).starts_with("Project data error: "));
}

TEST_F(Store, EverySaveStampsUpdatedAt)
{
    auto project = create_project(library(), "screen", "Take", "recording");
    // A value far in the past shows that the save replaces the caller's stamp; it is written back
    // into the passed object, which the next lines read.
    project.updated_at = 5;
    save_project(library(), project);
    auto first = project.updated_at;
    EXPECT_GT(first, 5u);
    // Lets the millisecond clock move on, since the strict comparison below would fail if both
    // saves got the same stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    save_project(library(), project);
    EXPECT_GT(project.updated_at, first);
    EXPECT_EQ(load_project(library(), project.id).updated_at, project.updated_at);
}

TEST_F(Store, SaveDoesNotBringBackADeletedProject)
{
    auto project = create_project(library(), "screen", "Take", "recording");
    std::filesystem::remove_all(project_dir(library(), project.id));
    EXPECT_EQ(error_of([&] { save_project(library(), project); }), "This project no longer exists");
    EXPECT_FALSE(std::filesystem::exists(project_dir(library(), project.id)));
    EXPECT_EQ(
        error_of([&] { update_project(library(), project.id, [](Project&) {}); }), "This project no longer exists");
}

TEST_F(Store, EveryWrittenChangeIsToldOnceItIsOnDisk)
{
    std::vector<std::pair<std::string, ProjectChange>> heard;
    library().on_change([&](std::string_view id, ProjectChange change) {
        // The listener sees the file already written.
        EXPECT_TRUE(std::filesystem::exists(project_dir(library(), id) / "project.json"));
        heard.emplace_back(id, change);
    });
    auto project = create_project(library(), "screen", "Take", "recording");
    update_project(library(), project.id, [](Project& p) { p.status = "ready"; });
    // The count is read without any waiting, so listeners must have run by the time the saving
    // call returns. ASSERT stops here on a wrong count, before heard is indexed.
    ASSERT_EQ(heard.size(), 2U);
    EXPECT_EQ(heard[0], std::pair(project.id, ProjectChange::saved));
    EXPECT_EQ(heard[1], std::pair(project.id, ProjectChange::saved));

    // A change that did not reach the disk is not told.
    heard.clear();
    project.title = std::string(4096, 'x');
    {
        // The title alone is 4096 bytes, so a 64-byte limit makes the write fail. The limit holds
        // for the whole process, hence the narrow scope.
        FileSizeLimit limit(64);
        error_of([&] { save_project(library(), project); });
    }
    std::filesystem::remove_all(project_dir(library(), project.id));
    // With the folder gone the update fails as well, and must stay just as silent.
    error_of([&] { update_project(library(), project.id, [](Project&) {}); });
    EXPECT_TRUE(heard.empty());
}

TEST_F(Store, AThrowingListenerDoesNotFailTheSave)
{
    library().on_change([](std::string_view, ProjectChange) { throw std::runtime_error("no window"); });
    auto project = create_project(library(), "screen", "Take", "recording");
    EXPECT_EQ(load_project(library(), project.id).title, "Take");
}

TEST_F(Store, FailedWriteKeepsTheOldFile)
{
    auto project = create_project(library(), "screen", "Take", "recording");
    auto file = project_dir(library(), project.id) / "project.json";
    auto before = read_text(file);
    project.title = std::string(4096, 'x');
    std::string message;
    {
        // The scope ends before the assertions so that the normal limit is back by then; message
        // is declared outside to outlive it.
        FileSizeLimit limit(64);
        message = error_of([&] { save_project(library(), project); });
    }
    EXPECT_TRUE(message.starts_with("File error: ")) << message;
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(load_project(library(), project.id).title, "Take");
}

TEST_F(Store, UnwritableFolderKeepsTheOldFile)
{
    auto project = create_project(library(), "screen", "Take", "recording");
    auto folder = project_dir(library(), project.id);
    auto before = read_text(folder / "project.json");
    project.title = "Changed";
    std::string message;
    {
        ReadOnlyFolder read_only(folder);
        // GTEST_SKIP returns from the test body, and the destructor still runs on the way out.
        if (!read_only.applied())
            GTEST_SKIP() << "this file system cannot make a folder read-only for this user";
        message = error_of([&] { save_project(library(), project); });
    }
    EXPECT_TRUE(message.starts_with("File error: ")) << message;
    EXPECT_EQ(read_text(folder / "project.json"), before);
    // One entry means project.json alone: a failed save may leave no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(Store, LockedEditsFromManyThreadsAreNeverLost)
{
    auto id = create_project(library(), "screen", "Take", "ready").id;
    std::atomic<bool> writing { true };
    std::atomic<int> read_failures { 0 };
    std::thread reader([&] {
        // Loads run alongside the writers, so a half-written or briefly absent file would show up
        // as an AppError and be counted.
        while (writing) {
            try {
                load_project(library(), id);
            } catch (const AppError&) {
                ++read_failures;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            // Each update reads, adds one and writes back. 8 threads times 100 rounds must give
            // 800; two updates starting from the same revision would lose one.
            for (int i = 0; i < 100; ++i)
                update_project(library(), id, [](Project& project) { ++project.edit_revision; });
        });
    }
    for (auto& writer : writers)
        writer.join();
    // Cleared only after the writers are joined, so the reader overlaps all their work; it must
    // precede reader.join(), which would otherwise never return.
    writing = false;
    reader.join();
    EXPECT_EQ(load_project(library(), id).edit_revision, 800u);
    EXPECT_EQ(read_failures, 0);
}

TEST_F(Store, FailProjectCutsTheTextByCharacters)
{
    auto id = create_project(library(), "screen", "Take", "importing").id;
    // One character over the limit: 501 go in and 500 are kept.
    fail_project(library(), id, std::string(501, 'e'));
    auto project = load_project(library(), id);
    EXPECT_EQ(project.status, "failed");
    EXPECT_EQ(project.failure, std::string(500, 'e'));

    // Each "é" takes two bytes in UTF-8, so this is 500 characters in 1000 bytes. A cut at 500
    // bytes would keep only 250 of them; the right cut drops just "tail".
    std::string wide;
    for (int i = 0; i < 500; ++i)
        wide += "é";
    fail_project(library(), id, wide + "tail");
    EXPECT_EQ(load_project(library(), id).failure, wide);

    // A well-formed id without a project: the call must return quietly and must not create a
    // folder.
    fail_project(library(), std::string(36, 'a'), "nothing to fail");
    EXPECT_FALSE(std::filesystem::exists(root() / (std::string(36, 'a') + ".tovrenic")));
}

TEST_F(Store, FolderSizeCountsFilesButNotLinks)
{
    auto folder = root() / "sized";
    write_text(folder / "a.bin", std::string(10, 'a'));
    write_text(folder / "versions" / "v-abc123" / "published.mp4", std::string(32, 'b'));
    write_text(m_folder / "outside.bin", std::string(1000, 'c'));
    std::filesystem::create_symlink(m_folder / "outside.bin", folder / "link.bin");
    // This link leads back to a parent of the folder being measured, so following it would count
    // outside files and could go round in circles.
    std::filesystem::create_directory_symlink(m_folder, folder / "link-dir");
    // 10 + 32 = 42, with the nested file included and the 1000 bytes behind the link left out.
    EXPECT_EQ(folder_size(folder), 42u);
    EXPECT_EQ(folder_size(root() / "missing"), 0u);
}

TEST_F(Store, LibraryFilesMustLieInsideTheRoot)
{
    write_text(root() / "a.tovrenic" / "screen.mp4", "video");
    write_text(m_folder / "outside.mp4", "video");
    // The link's own path is inside the root but its target is not, so the check has to be made on
    // the resolved path.
    std::filesystem::create_symlink(m_folder / "outside.mp4", root() / "a.tovrenic" / "escape.mp4");
    std::filesystem::create_directories(root() / "Tovrenic-other");

    // A ".." is accepted when the path still ends inside the root, and the result comes back in
    // canonical form.
    EXPECT_EQ(resolve_library_file(library(), root() / "a.tovrenic" / ".." / "a.tovrenic" / "screen.mp4"),
        std::filesystem::canonical(root() / "a.tovrenic" / "screen.mp4"));
    EXPECT_EQ(error_of([&] { resolve_library_file(library(), root() / "nothing.mp4"); }), "That file no longer exists");
    // Being inside the root is not enough: a folder is refused too.
    EXPECT_EQ(error_of([&] { resolve_library_file(library(), root() / "a.tovrenic"); }), "Not a Tovrenic recording");
    EXPECT_EQ(error_of([&] { resolve_library_file(library(), root() / "a.tovrenic" / "escape.mp4"); }),
        "Not a Tovrenic recording");
    EXPECT_EQ(error_of([&] { resolve_library_file(library(), m_folder / "outside.mp4"); }), "Not a Tovrenic recording");

    // This root was never created. The file is the one refused just above, yet the missing library
    // is what gets reported.
    Library gone(m_folder / "no-library");
    EXPECT_EQ(error_of([&] { resolve_library_file(gone, m_folder / "outside.mp4"); }), "The library folder is missing");
}

TEST(RequiredHeader, AcceptsVisibleAsciiOnly)
{
    // The bad values cover a byte above ASCII, the DEL character and a line break.
    RequestHeaders headers = { { "x-file-name", " a b\t" }, { "x-empty", "" }, { "x-high", "caf\xc3\xa9" },
        { "x-del", "a\x7f" }, { "x-break", "a\nb" } };
    // Spaces and tabs are allowed and come back untrimmed.
    EXPECT_EQ(required_header(headers, "x-file-name"), " a b\t");
    EXPECT_EQ(required_header(headers, "x-empty"), "");
    // x-project-id is not in the map at all; an absent header and an unacceptable value give the
    // same error.
    for (auto name : { "x-high", "x-del", "x-break", "x-project-id" })
        EXPECT_EQ(error_of([&] { required_header(headers, name); }), std::string("Missing ") + name);
}
