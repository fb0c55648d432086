/*
 * Checks how a finished recording becomes a published video without passing through an editor. Two
 * rules are tested as plain functions: which time ranges the pauses leave, and how a title becomes
 * a file name. The other tests build a project around a generated video whose picture and tone
 * both change after one second, so the decoded export shows which parts were kept.
 * `finish_quick_recording` cuts the pauses, writes into the project's exports folder, records the
 * result in project.json and returns a reply; the tests compare these with one another. When it
 * fails, nothing may be published.
 */
#include "recording_fixture.h"
#include "../platform/media/media_fixture.h"

#include "library/project_summary.h"
#include "recording/quick_recording.h"

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::fixture;

namespace {

// Lets the table below write the expected ranges as bare pairs of numbers.
std::vector<std::array<uint64_t, 2>> pairs(const std::vector<MsRange>& ranges)
{
    std::vector<std::array<uint64_t, 2>> result;
    for (const MsRange& range : ranges)
        result.push_back({ range.start_ms, range.end_ms });
    return result;
}

TEST(QuickRecordingValues, KeptRangesAreWhatThePausesLeaveOfTheRecording)
{
    struct Case {
        const char* name;
        uint64_t duration_ms;
        std::vector<library::PausedRange> pauses;
        std::vector<std::array<uint64_t, 2>> kept;
    };
    // Pauses may come in any order: 3,000 to 5,000 and 1,000 to 4,000 join into 1,000 to 5,000,
    // which leaves 0 to 1,000 and 5,000 to 10,000. What is left must last at least 50 ms, so a
    // pause up to 9,960 leaves nothing of its 40 ms and one up to 9,950 leaves the last 50.
    const std::vector<Case> cases {
        { "no pauses", 10'000, {}, { { 0, 10'000 } } },
        { "one pause", 10'000, { { 2'000, 3'000 } }, { { 0, 2'000 }, { 3'000, 10'000 } } },
        { "overlapping pauses merge", 10'000, { { 3'000, 5'000 }, { 1'000, 4'000 } }, { { 0, 1'000 }, { 5'000, 10'000 } } },
        { "touching pauses merge", 10'000, { { 1'000, 2'000 }, { 2'000, 3'000 } }, { { 0, 1'000 }, { 3'000, 10'000 } } },
        { "a pause past the end is clipped", 10'000, { { 9'980, 12'000 } }, { { 0, 9'980 } } },
        { "a 40 ms rest is dropped", 10'000, { { 0, 9'960 } }, {} },
        { "a 50 ms rest is kept", 10'000, { { 0, 9'950 } }, { { 9'950, 10'000 } } },
        { "pauses at or after the end are ignored", 10'000, { { 10'000, 11'000 }, { 12'000, 13'000 } }, { { 0, 10'000 } } },
        { "reversed and empty pauses are ignored", 10'000, { { 5'000, 4'000 }, { 6'000, 6'000 } }, { { 0, 10'000 } } },
        { "an empty recording", 0, {}, {} },
        { "a recording under 50 ms", 49, {}, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairs(compute_kept_ranges(c.duration_ms, c.pauses)), c.kept) << c.name;
}

TEST(QuickRecordingValues, FileNamesComeFromTheUsersName)
{
    // A run of other characters becomes one hyphen, so "a - b" gives "a-b" and the two bytes of
    // "é" give a single hyphen. Hyphens at the end and dots at the start are dropped, and a name
    // with nothing left takes the default. An ending the user typed is kept and .mp4 is added
    // after it.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "Tovrenic Recording 2026-12-14 at 18.55.03", "Tovrenic-Recording-2026-12-14-at-18.55.03.mp4" },
        { "My demo!", "My-demo.mp4" },
        { "a - b", "a-b.mp4" },
        { "..hidden", "hidden.mp4" },
        { "R\xC3\xA9sum\xC3\xA9", "R-sum.mp4" },
        { "", "Tovrenic-Recording.mp4" },
        { "   ", "Tovrenic-Recording.mp4" },
        { "!?*", "Tovrenic-Recording.mp4" },
        { "a...b", "a..b.mp4" },
        { "clip.mp4", "clip.mp4.mp4" },
        { "Under_score", "Under_score.mp4" },
        { std::string(200, 'x'), std::string(120, 'x') + ".mp4" },
        { std::string(119, 'x') + " y", std::string(119, 'x') + ".mp4" },
    };
    // The last pair fixes the order of the steps: 119 letters, a hyphen and "y" are cut to 120
    // characters first, and the hyphen that is then last is removed, which leaves 119.
    for (const auto& [name, file] : cases)
        EXPECT_EQ(quick_recording_file_name(name), file) << name;
}

class QuickRecording : public RecordingTest {
protected:
    // A ready project whose screen.mp4 is two seconds: dark with 440 Hz, then bright with 880 Hz.
    library::Project recorded_project(std::vector<library::PausedRange> pauses, uint64_t duration_ms = 2'000)
    {
        auto project = library::create_project(library(), "screen", "Take", "ready");
        test::TestRecording recording;
        // Frame 30 at 30 fps and sample 48,000 at 48 kHz are both the one-second mark, so picture
        // and sound change together.
        recording.colour = [](int64_t frame) {
            return frame < 30 ? test::Bgr { 30, 30, 30 } : test::Bgr { 220, 220, 220 };
        };
        recording.tone_hz = [](int64_t sample) { return sample < 48'000 ? 440.0 : 880.0; };
        test::write_test_recording(library::project_dir(library(), project.id) / "screen.mp4", recording);
        // The project starts with a failed publish, so a test can see that success clears it and
        // that a refusal leaves it. The revision is set to 7 so that its copy in the published
        // record can be recognised.
        return library::update_project(library(), project.id, [&](library::Project& record) {
            record.files.screen = "screen.mp4";
            record.duration_ms = duration_ms;
            record.paused_ranges = pauses;
            record.edit_revision = 7;
            record.publish_status = "error";
            record.publish_error = "An earlier render failed";
        });
    }

    fs::path exports(const library::Project& project) { return library::project_dir(library(), project.id) / "exports"; }
};

TEST_F(QuickRecording, CutsThePausesAndPublishesTheFile)
{
    // Kept: (0, 1000) and (1500, 1900); the touching pauses merge and the 40 ms left after them is dropped.
    auto project = recorded_project({ { 1'000, 1'500 }, { 1'930, 1'960 }, { 1'900, 1'930 } });
    auto title = "Tovrenic Recording 2026-12-14 at 18.55.03";
    auto reply = finish_quick_recording(library(), project.id, title);

    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "project", "path", "fileName", "sizeBytes", "durationMs" }));
    auto file = exports(project) / "Tovrenic-Recording-2026-12-14-at-18.55.03.mp4";
    EXPECT_EQ(reply["path"], file.string());
    EXPECT_EQ(reply["fileName"], "Tovrenic-Recording-2026-12-14-at-18.55.03.mp4");
    EXPECT_EQ(reply["sizeBytes"], fs::file_size(file));
    // 1,000 ms and 400 ms are kept. The tolerance is a little more than one frame, which lasts 33
    // ms at 30 fps.
    EXPECT_NEAR(reply["durationMs"].get<double>(), 1'400.0, 40.0);

    auto decoded = test::decode_all(file);
    // 1.4 s at 30 fps make 42 frames. Frames 0 to 29 are the dark first second; frame 30 is the
    // source's frame 45, at 1,500 ms, and bright.
    ASSERT_EQ(decoded.video_times.size(), 42u);
    EXPECT_LT(decoded.centre_pixels[29].red, 60);
    EXPECT_GT(decoded.centre_pixels[30].red, 190);
    // Both windows stay clear of the join at 1.0 s and of the ends. The second is shorter, so its
    // frequency is allowed a wider error.
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.1, 0.9), 440.0, 3.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 1.05, 1.35), 880.0, 5.0);

    auto stored = read_json(library::project_dir(library(), project.id) / "project.json");
    auto published = stored["published"];
    EXPECT_EQ(published["file"], "exports/Tovrenic-Recording-2026-12-14-at-18.55.03.mp4");
    EXPECT_EQ(published["mimeType"], "video/mp4");
    EXPECT_EQ(published["editRevision"], 7);
    EXPECT_EQ(published["durationMs"], reply["durationMs"]);
    EXPECT_EQ(published["sizeBytes"], reply["sizeBytes"]);
    EXPECT_GT(published["createdAt"].get<uint64_t>(), 0u);
    // These ranges are in the time of the source recording, so the second starts at 1,500 and not
    // at 1,000, where it begins in the export.
    EXPECT_EQ(published["audioRanges"],
        core::Json::parse(R"([{"startMs":0.0,"endMs":1000.0},{"startMs":1500.0,"endMs":1900.0}])"));
    EXPECT_EQ(stored["publishStatus"], "ready");
    // The old error is set to null, and its member stays in the file.
    EXPECT_TRUE(stored.contains("publishError") && stored["publishError"].is_null());
    // The project goes on describing the uncut recording: its full duration and the three pauses
    // as they were given, not merged.
    EXPECT_EQ(stored["durationMs"], 2'000);
    EXPECT_EQ(stored["pausedRanges"].size(), 3u);
    EXPECT_EQ(reply["project"]["published"], published);
    EXPECT_EQ(reply["project"]["dir"], library::project_dir(library(), project.id).string());
}

TEST_F(QuickRecording, ASecondFinishReplacesTheExportAndThePublishedFile)
{
    auto project = recorded_project({});
    auto first = finish_quick_recording(library(), project.id, "Demo");
    auto screen = library::project_dir(library(), project.id) / "screen.mp4";
    // Without pauses the export equals screen.mp4 byte for byte, so nothing was encoded again.
    EXPECT_EQ(read_text(exports(project) / "Demo.mp4"), read_text(screen));
    EXPECT_NEAR(first["durationMs"].get<double>(), 2'000.0, 40.0);

    // Pausing the first half makes the second export visibly different from the first under the
    // same name.
    library::update_project(library(), project.id, [](library::Project& record) { record.paused_ranges = { { 0, 1'000 } }; });
    auto again = finish_quick_recording(library(), project.id, "Demo");
    EXPECT_NEAR(again["durationMs"].get<double>(), 1'000.0, 40.0);
    EXPECT_EQ(again["sizeBytes"], fs::file_size(exports(project) / "Demo.mp4"));
    auto other = finish_quick_recording(library(), project.id, "clip.mp4");
    EXPECT_EQ(other["fileName"], "clip.mp4.mp4");

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(exports(project)))
        files.push_back(entry.path().filename().string());
    // A directory is listed in no set order. Sorted by bytes, the capital "D" comes before "c".
    // Comparing the full list also shows that no temporary file stays behind.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string> { "Demo.mp4", "clip.mp4.mp4" }));
    // `this->` is needed because the local `project` hides the fixture's method.
    EXPECT_EQ(this->project(project.id).published->file, "exports/clip.mp4.mp4");
}

TEST_F(QuickRecording, RefusesWhatCannotBeFinishedAndLeavesTheProjectAlone)
{
    auto no_screen = library::create_project(library(), "screen", "Take", "ready");
    // The name would be refused too, so this message shows that the missing video is noticed
    // first, before the exports folder is made.
    EXPECT_EQ(error_of([&] { finish_quick_recording(library(), no_screen.id, "a...b"); }), "The recording has no video");
    EXPECT_FALSE(fs::exists(exports(no_screen)));

    // This pause leaves 40 ms, less than the 50 ms that a kept range needs, so no range remains.
    auto paused = recorded_project({ { 0, 1'960 } });
    // Both the name and the pauses are bad here, and the name is reported first.
    EXPECT_EQ(error_of([&] { finish_quick_recording(library(), paused.id, "a...b"); }), "That file name is not allowed");
    EXPECT_EQ(error_of([&] { finish_quick_recording(library(), paused.id, "Demo"); }),
        "Nothing was recorded outside the pauses");
    // `is_empty` throws when the path is absent, so the folder has been made by now but holds
    // nothing.
    EXPECT_TRUE(fs::is_empty(exports(paused)));
    EXPECT_FALSE(project(paused.id).published);
    EXPECT_EQ(project(paused.id).publish_status, "error");

    // Text that is not in the form of an id and a well-formed id without a project give different
    // messages.
    EXPECT_EQ(error_of([&] { finish_quick_recording(library(), "nope", "Demo"); }), "Unknown project");
    EXPECT_EQ(error_of([&] { finish_quick_recording(library(), "00000000-0000-4000-8000-000000000000", "Demo"); }),
        "This project no longer exists");
}

TEST_F(QuickRecording, ARecodeFailureLeavesNoExport)
{
    // The pause makes a recode necessary; a recording without one is copied as it is.
    auto project = recorded_project({ { 500, 1'000 } });
    std::ofstream(library::project_dir(library(), project.id) / "screen.mp4", std::ios::trunc) << "not a video";
    EXPECT_NE(error_of([&] { finish_quick_recording(library(), project.id, "Demo"); }), "");
    // A file begun before the failure must not be left under the final name, where it would look
    // like a finished export.
    EXPECT_FALSE(fs::exists(exports(project) / "Demo.mp4"));
    EXPECT_FALSE(this->project(project.id).published);
}

}
