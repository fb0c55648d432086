/*
 * Exercises the startup pass that settles projects left half done when the app closed. Each test
 * writes project.json files and media files into a temporary library, runs repair_projects, and
 * then reloads the records or compares the raw files. The pass changes a record's status, turns
 * running transcripts and renders into errors, upgrades old edit states and removes leftover
 * temporary files. An optional callback decides whether a screen file counts as a recording; the
 * last part of the suite supplies the real video check for it.
 */
#include "library/edit_state.h"
#include "library/project_json.h"
#include "library/project_repair.h"
#include "library_test_support.h"
#include "platform/media_reader.h"
#include "platform/media_writer.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;

namespace {

// Builds an id in the form of a version 4 UUID from one repeated character: 'a' gives
// aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa. The character has to be a hexadecimal digit for the result
// to keep that form.
std::string id_of(char c)
{
    return std::string(8, c) + "-" + std::string(4, c) + "-4" + std::string(3, c) + "-8" + std::string(3, c) + "-"
        + std::string(12, c);
}

}

using Repair = LibraryTest;

TEST_F(Repair, SettlesWhatAnEarlierRunLeftUnfinished)
{
    struct Case {
        const char* name;
        std::string status_before;
        std::string extra;
        std::string screen_file; // written as screen.mp4 unless empty; "-" writes an empty file
        std::string status;
        std::optional<std::string> failure;
        std::optional<std::string> screen;
    };
    // A recording is rescued only if screen.mp4 exists and is not empty. The rescued record then
    // names screen.mp4, even though it named other.mp4 before. The content "frames" is enough here
    // because no video check is passed. The ready case must remain last, since the final check
    // reads ids.back().
    const std::vector<Case> cases = {
        { "importing", "importing", "", "", "failed",
            "Tovrenic closed before this import finished. Import the video again.", std::nullopt },
        { "recording with a screen file", "recording", R"(,"files":{"screen":"other.mp4"})", "frames", "ready",
            std::nullopt, "screen.mp4" },
        { "recording with an empty screen file", "recording", "", "-", "failed",
            "The app closed before this recording was saved.", std::nullopt },
        { "recording without a screen file", "recording", "", "", "failed",
            "The app closed before this recording was saved.", std::nullopt },
        { "ready", "ready", "", "", "ready", std::nullopt, std::nullopt },
    };
    char letter = 'a';
    std::vector<std::string> ids;
    // The projects are all written before the single repair run, so the cases also show that
    // settling one project does not disturb the next.
    for (auto& c : cases) {
        auto id = id_of(letter++);
        auto folder = put_project_file(id, minimal_project_text(id, c.extra, c.status_before));
        if (!c.screen_file.empty())
            write_text(folder / "screen.mp4", c.screen_file == "-" ? "" : c.screen_file);
        ids.push_back(id);
    }
    repair_projects(library());
    for (size_t i = 0; i < cases.size(); ++i) {
        auto project = load_project(library(), ids[i]);
        EXPECT_EQ(project.status, cases[i].status) << cases[i].name;
        EXPECT_EQ(project.failure, cases[i].failure) << cases[i].name;
        EXPECT_EQ(project.files.screen, cases[i].screen) << cases[i].name;
    }
    // The 2000 is the time the minimal text starts with. A save would move it, so an unchanged
    // value shows that the ready project was not written again.
    EXPECT_EQ(load_project(library(), ids.back()).updated_at, 2000u) << "an untouched project is not saved";
}

TEST_F(Repair, PendingTranscriptBecomesAnErrorAndKeepsItsOtherMembers)
{
    // Only the status and the error text change. The engine, word count and the transcript's own
    // time of 5 must survive, which a freshly built transcript would lose.
    put_project_file(id_of('a'),
        minimal_project_text(
            id_of('a'), R"(,"transcript":{"status":"pending","engine":"whisper-base","wordCount":12,"updatedAt":5})"));
    repair_projects(library());
    auto transcript = load_project(library(), id_of('a')).transcript;
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->status, "error");
    EXPECT_EQ(transcript->error, "Tovrenic closed before transcription finished.");
    EXPECT_EQ(transcript->engine, "whisper-base");
    EXPECT_EQ(transcript->word_count, 12u);
    EXPECT_EQ(transcript->updated_at, 5u);
}

TEST_F(Repair, RenderLeftRunningBecomesAnError)
{
    // The project and its versions carry separate render states, and both have to be settled. The
    // second version is already ready and must gain neither an error status nor an error text.
    put_project_file(id_of('a'),
        minimal_project_text(id_of('a'),
            R"(,"publishStatus":"rendering","publishingRevision":3,)"
            R"("versions":[{"id":"v-abc123","name":"n","kind":"version","publishStatus":"rendering","publishingRevision":1},)"
            R"({"id":"v-def456","name":"m","kind":"version","publishStatus":"ready"}])"));
    repair_projects(library());
    auto project = load_project(library(), id_of('a'));
    // The publishing revision is cleared together with the status, so the record no longer claims
    // that a render of revision 3 is under way.
    EXPECT_EQ(project.publish_status, "error");
    EXPECT_FALSE(project.publishing_revision);
    EXPECT_EQ(project.publish_error, "Tovrenic closed before this render finished. Publish again.");
    EXPECT_EQ(project.versions[0].publish_status, "error");
    EXPECT_FALSE(project.versions[0].publishing_revision);
    EXPECT_EQ(project.versions[1].publish_status, "ready");
    EXPECT_FALSE(project.versions[1].publish_error);
}

TEST_F(Repair, ScreenFileCheckDecidesARecording)
{
    auto folder = put_project_file(id_of('a'), minimal_project_text(id_of('a'), "", "recording"));
    write_text(folder / "screen.mp4", "not a playable video");
    std::vector<std::filesystem::path> checked;
    // The callback's answer overrides the size test: this file is not empty and would be rescued
    // without a callback, but false makes the recording fail. Recording the paths also shows that
    // the check runs exactly once, on screen.mp4.
    repair_projects(library(), [&](const std::filesystem::path& file) {
        checked.push_back(file);
        return false;
    });
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0], folder / "screen.mp4");
    EXPECT_EQ(load_project(library(), id_of('a')).status, "failed");
}

TEST_F(Repair, OldEditStatesAreUpgradedWithoutMovingUpdatedAt)
{
    auto old_edit = R"({"textOverlays":[{"text":"a"}],"version":2})";
    // The same version 2 edit state is stored in the project and in its first version, since both
    // places are upgraded. The second version holds an array, which is not an edit state object
    // and must come through unchanged.
    put_project_file(id_of('a'),
        minimal_project_text(id_of('a'),
            std::string(R"(,"editState":)") + old_edit + R"(,"versions":[{"id":"v-abc123","name":"n","kind":"version",)"
                + R"("editState":)" + old_edit
                + R"(},{"id":"v-def456","name":"m","kind":"version","editState":[1]}])"));
    // This text is compact while a saved record is indented, so even a save with equal content
    // would change the bytes compared at the end.
    auto current = minimal_project_text(id_of('b'), R"(,"editState":{"version":3,"tracks":[]})");
    put_project_file(id_of('b'), current);

    repair_projects(library());
    auto project = load_project(library(), id_of('a'));
    // Upgrading the format is not an edit by the user, so the time stays at 2000 even though the
    // file is rewritten.
    EXPECT_EQ(project.updated_at, 2000u);
    EXPECT_EQ(*project.edit_state, *migrate_edit_state(Document::parse(old_edit)));
    EXPECT_EQ(*project.versions[0].edit_state, *migrate_edit_state(Document::parse(old_edit)));
    EXPECT_EQ(*project.versions[1].edit_state, Document::parse("[1]"));
    EXPECT_EQ(read_text(root() / (id_of('b') + ".tovrenic") / "project.json"), current) << "nothing to upgrade";
}

TEST_F(Repair, BadOrForeignRecordsAreSkipped)
{
    put_project_file(id_of('a'), "{ not json");
    // Folder b holds a record whose id is c, as a copied folder would. Repairing it under its own
    // id would write the failed state over the real project c, so neither file may change.
    auto copy_text = minimal_project_text(id_of('c'), "", "importing");
    put_project_file(id_of('b'), copy_text);
    auto original = put_project_file(id_of('c'), minimal_project_text(id_of('c')));
    put_project_file(id_of('d'), minimal_project_text(id_of('d'), "", "importing"));

    repair_projects(library());
    EXPECT_EQ(read_text(root() / (id_of('b') + ".tovrenic") / "project.json"), copy_text);
    EXPECT_EQ(read_text(original / "project.json"), minimal_project_text(id_of('c')));
    // Project d comes after the bad and foreign records, so its repair shows that they do not end
    // the run.
    EXPECT_EQ(load_project(library(), id_of('d')).status, "failed");
}

TEST_F(Repair, MissingLibraryIsReportedNotFatal)
{
    // A missing library folder is not an error for the repair pass, whereas scan_projects throws
    // AppError for a missing root.
    Library missing(m_folder / "nowhere");
    EXPECT_NO_THROW(repair_projects(missing));
}

TEST_F(Repair, VideoCheckRefusesAScreenFileCutBeforeItsIndex)
{
    auto whole = m_folder / "whole.mp4";
    auto writer = tovrenic::platform::open_mp4_writer(
        whole, tovrenic::platform::VideoFormat { 64, 64, 10, 200'000, 256 }, false);
    // One frame is 64 x 64 pixels at 4 bytes each, 16384 bytes, and the same grey frame is written
    // ten times.
    std::vector<uint8_t> frame(64 * 64 * 4, 0x80);
    for (int i = 0; i < 10; ++i)
        writer->write_video_sample(frame, i * 1'000'000, 0);
    // The file is complete only after finish, so reading its bytes or copying it has to wait until
    // then.
    writer->finish();
    auto bytes = read_text(whole);
    // The first half still begins like a real MP4, so a check that looked only at the size or the
    // opening bytes would accept it.
    write_text(m_folder / "cut.mp4", bytes.substr(0, bytes.size() / 2));
    write_text(m_folder / "text.mp4", "not a video");

    EXPECT_TRUE(screen_file_has_video(whole));
    for (auto name : { "cut.mp4", "text.mp4", "missing.mp4" })
        EXPECT_FALSE(screen_file_has_video(m_folder / name)) << name;

    auto folder = put_project_file(id_of('a'), minimal_project_text(id_of('a'), "", "recording"));
    std::filesystem::copy_file(whole, folder / "screen.mp4");
    repair_projects(library(), screen_file_has_video);
    auto repaired = load_project(library(), id_of('a'));
    EXPECT_EQ(repaired.status, "ready");
    // Its length and size come from the screen file, as the cut-short recording never stored them.
    auto probe = tovrenic::platform::probe_video_file(whole);
    ASSERT_TRUE(probe);
    // Without this, a length of zero on both sides would satisfy the next comparison and prove
    // nothing about the probe.
    EXPECT_GT(probe->duration_ms, 0u);
    EXPECT_EQ(repaired.duration_ms, probe->duration_ms);
    EXPECT_EQ(repaired.width, 64u);
    EXPECT_EQ(repaired.height, 64u);
}

TEST_F(Repair, LeftoversOfInterruptedWritesGoAndEverythingElseStays)
{
    auto id = id_of('c');
    auto folder = put_project_file(id, minimal_project_text(id, "", "ready"));
    fs::create_directories(folder / "versions" / "v-abc123");
    // A name ending in .tmp-write is removed at the top of the project folder and inside a
    // version's folder. The .part ending alone does not decide: screen.mp4.part and the
    // .render.part file go, but the camera parts stay.
    const std::vector<std::string> leftovers { "project.json.Zq81.tmp-write", "agent-history.json.k2.tmp-write",
        "screen.mp4.part", "versions/v-abc123/agent-history.json.x.tmp-write", "render-0001-abcd.render.part",
        "render.5f3a.tmp-write", "screen.mp4.rewrite.tmp-write" };
    const std::vector<std::string> kept { "screen.mp4", "camera.mp4.part", "camera.webm.part", "notes.partial",
        "versions/v-abc123/agent-history.json" };
    for (auto& name : leftovers)
        write_text(folder / name, "x");
    for (auto& name : kept)
        write_text(folder / name, "x");
    // A file beside the project folders, directly in the library root, must survive although its
    // ending matches, so the clean-up stays inside project folders.
    write_text(root() / "outside.tmp-write", "x");

    repair_projects(library());

    for (auto& name : leftovers)
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (auto& name : kept)
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(root() / "outside.tmp-write"));
    EXPECT_TRUE(fs::exists(folder / "project.json"));
}
