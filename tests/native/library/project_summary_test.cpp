/*
 * Exercises the summaries sent in replies: a project record plus its folder path and total size.
 * Records are created or written into a temporary library, loaded, passed to project_summary, and
 * serialized as compact text that is compared with the saved file. The scan that feeds the project
 * list is tested as well, with folders it must leave out. The serializers add to a string the
 * caller has already started, so their output is checked as fragments.
 */
#include "core/app_error.h"
#include "library/project_json.h"
#include "library/project_summary.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::AppError;

using Summary = LibraryTest;

TEST_F(Summary, WithoutDirAndSizeItIsTheSavedFile)
{
    auto id = create_project(library(), "screen", "Take", "recording").id;
    auto file = project_dir(library(), id) / "project.json";
    auto fixture = parse_project(read_text(fixture_path("project/full-project.json")));
    // The fixture takes over the new project's id so that save_project replaces the record in the
    // folder created above, which is the file read back below.
    fixture.id = id;
    save_project(library(), fixture);

    std::string reply;
    serialize_project_summary(project_summary(library(), load_project(library(), id)), reply);
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    auto parsed = nlohmann::ordered_json::parse(reply);
    EXPECT_EQ(parsed["dir"], project_dir(library(), id).string());
    // The record is the only file in the folder, so the folder's size equals the file's size.
    EXPECT_EQ(parsed["sizeBytes"], std::filesystem::file_size(file));
    parsed.erase("dir");
    parsed.erase("sizeBytes");
    // With ordered_json the comparison also covers key order, so the summary must keep the order
    // of the saved file once its two extra members are removed.
    EXPECT_EQ(parsed, nlohmann::ordered_json::parse(read_text(file)));
    EXPECT_EQ(write_project_json(parse_project(parsed.dump())), read_text(file));
}

TEST_F(Summary, CopiedFolderIsSummarizedByTheRecordsOwnId)
{
    auto folder = put_project_file("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", minimal_project_text(kSampleId));
    auto summary = project_summary(library(), load_project(library(), "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
    // The path is built from the id inside the record, not from the folder it was loaded from. No
    // folder exists under that id, so the size is 0 and no error is raised.
    EXPECT_EQ(summary.dir, (root() / (std::string(kSampleId) + ".tovrenic")).string());
    EXPECT_EQ(summary.size_bytes, 0u);

    Project broken;
    broken.id = "not-an-id";
    EXPECT_THROW(project_summary(library(), broken), AppError);
}

TEST_F(Summary, SizeCountsEverythingInTheFolder)
{
    auto project = create_project(library(), "screen", "Take", "ready");
    auto folder = project_dir(library(), project.id);
    write_text(folder / "project.tmp-write", std::string(7, 'x'));
    write_text(folder / "camera.webm.part", std::string(11, 'x'));
    write_text(folder / "exports" / "a.mp4", std::string(13, 'x'));
    auto summary = project_summary(library(), project);
    // The 31 is 7 + 11 + 13: temporary files, unfinished parts and files in subfolders count
    // towards the size.
    EXPECT_EQ(summary.size_bytes, std::filesystem::file_size(folder / "project.json") + 31);
}

TEST_F(Summary, PayloadAndListForms)
{
    auto project = create_project(library(), "screen", "Take", "ready");
    auto summary = project_summary(library(), project);
    std::string compact;
    serialize_project_summary(summary, compact);

    std::string reply = R"({"undone":true)";
    serialize_project_payload(summary, reply, false);
    // The payload is added without a closing brace, leaving the caller free to append more
    // members. The last argument says whether it is the first member: false puts a comma in front,
    // true does not.
    EXPECT_EQ(reply, R"({"undone":true,"project":)" + compact);
    std::string first = "{";
    serialize_project_payload(summary, first, true);
    EXPECT_EQ(first, R"({"project":)" + compact);

    EXPECT_EQ(serialize_project_summaries({}), "[]");
    EXPECT_EQ(serialize_project_summaries({ summary, summary }), "[" + compact + "," + compact + "]");
}

TEST_F(Summary, ScanListsReadableProjectsNewestFirst)
{
    auto id_of = [](char c) {
        return std::string(8, c) + "-" + std::string(4, c) + "-4" + std::string(3, c) + "-8" + std::string(3, c) + "-"
            + std::string(12, c);
    };
    auto with_time = [&](char c, int created) {
        auto text = minimal_project_text(id_of(c));
        // The 16 is the length of "createdAt":1000, so the replacement covers exactly that member
        // and leaves the comma after it.
        text.replace(text.find("\"createdAt\":1000"), 16, "\"createdAt\":" + std::to_string(created));
        put_project_file(id_of(c), text);
    };
    with_time('a', 10);
    with_time('b', 30);
    with_time('c', 20);
    with_time('d', 20);
    put_project_file(id_of('e'), "{ broken");
    put_project_file(id_of('f'), minimal_project_text(id_of('a'))); // a copy of another project
    put_project_file("not-an-id", minimal_project_text("not-an-id")); // a hand-edited id
    std::filesystem::create_directories(root() / (id_of('9') + ".tovrenic")); // a save that never finished
    std::filesystem::create_directories(root() / "screenshots");
    // On a file system that ignores case this is project b's own folder, and its creation time
    // becomes 1000 instead of 30. It is still the newest, so the order below holds either way, and
    // b must not be listed twice.
    write_text(root() / (id_of('b') + ".TOVRENIC") / "project.json", minimal_project_text(id_of('b')));

    std::vector<std::string> ids;
    for (auto& project : scan_projects(root()))
        ids.push_back(project.id.substr(0, 1));
    // Projects c and d share the time 20 and may come in either order, so only the first and last
    // places are checked.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "b");
    EXPECT_EQ(ids[3], "a");
    EXPECT_EQ(list_project_summaries(library()).size(), 4u);

    EXPECT_THROW(scan_projects(root() / "missing"), AppError);
}
