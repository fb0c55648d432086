/*
 * Checks how a recording is cut down to the parts to keep, first the arithmetic alone, then with
 * real files. The file tests write small media files into a temporary directory, run the cut, then
 * compare, probe or decode the output for its length, streams, picture and tone. Ranges come in
 * two units: render_kept_ranges takes milliseconds, while the sample mapping and the audio-only
 * output take ticks of 100 ns, so 10'000'000 is one second. One test switches the whole process to
 * the simulated platform and has to switch it back before later tests run.
 */
#include "error_of.h"
#include "../platform/media/media_fixture.h"

#include "core/app_error.h"
#include "platform/sim/sim_media.h"
#include "recording/kept_ranges.h"
#include "recording/video_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tovrenic;
using namespace tovrenic::recording;
using tovrenic::test_support::error_of;

namespace {

// A file that cannot be opened gives an empty string, so equality with a source that has bytes
// also shows that the copy exists.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

TEST(KeptRanges, AudioSamplesMapOntoTheJoinedRanges)
{
    struct Case {
        const char* name;
        int64_t time;
        std::vector<TickRange> ranges;
        std::vector<KeptAudioPart> parts;
    };
    const std::vector<TickRange> one { { 0, 10'000'000 } };
    const std::vector<TickRange> two { { 0, 10'000'000 }, { 20'000'000, 30'000'000 } };
    // Each part is the first frame taken from the sample, the number of frames, and the output
    // time with the cuts closed up. At 48 kHz, 1 ms is 48 frames or 10'000 ticks. A sample 100'000
    // ticks before the second range loses its first 480 frames and keeps 544, placed at
    // 10'000'000, the length of the first range. In the last case 48 frames fit before the cut,
    // the 1 ms cut swallows the next 48, and the rest starts at frame 96.
    const std::vector<Case> cases {
        { "inside the only range", 0, one, { { 0, 1'024, 0 } } },
        { "at the start of the second range", 20'000'000, two, { { 0, 1'024, 10'000'000 } } },
        { "in the cut between the ranges", 15'000'000, two, {} },
        { "across the end of the range", 9'895'833, one, { { 0, 500, 9'895'833 } } },
        { "across the start of a range", 19'900'000, two, { { 480, 544, 10'000'000 } } },
        { "spanning a cut", 9'990'000, std::vector<TickRange> { { 0, 10'000'000 }, { 10'010'000, 20'000'000 } },
            { { 0, 48, 9'990'000 }, { 96, 928, 10'000'000 } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(map_sample_to_kept_ranges(c.time, 1'024, c.ranges), c.parts) << c.name;
}

TEST(KeptRanges, FrameRateAndBitrateFollowTheRecorderRules)
{
    using platform::FrameRate;
    // 30'000/1'001 is 29.97 and rounds to 30. The result stays within 1 to 120, and a zero
    // denominator counts like a missing rate, which gives 30 instead of a division by zero.
    EXPECT_EQ(whole_fps(FrameRate { 30'000, 1'001 }), 30u);
    EXPECT_EQ(whole_fps(FrameRate { 0, 1 }), 1u);
    EXPECT_EQ(whole_fps(FrameRate { 240, 1 }), 120u);
    EXPECT_EQ(whole_fps(FrameRate { 30, 0 }), 30u);
    EXPECT_EQ(whole_fps(std::nullopt), 30u);

    // The rate is 0.07 bits per pixel: 1920 x 1080 x 30 x 0.07 = 4'354'560. It is held between 4
    // and 45 Mbit/s, so 640 x 360, which works out at 483'840, is raised and 7680 x 4320 at 60 is
    // cut back.
    EXPECT_EQ(recording_bitrate(1920, 1080, 30), 4'354'560u);
    EXPECT_EQ(recording_bitrate(2560, 1440, 60), 15'482'880u);
    EXPECT_EQ(recording_bitrate(640, 360, 30), 4'000'000u);
    EXPECT_EQ(recording_bitrate(1920, 1080, 60), 8'709'120u);
    EXPECT_EQ(recording_bitrate(3840, 2160, 30), 17'418'240u);
    EXPECT_EQ(recording_bitrate(7680, 4320, 60), 45'000'000u);
}

// Two seconds whose first second is dark with a 440 Hz tone and whose second is bright at 880 Hz,
// so a cut shows whether picture and sound stay in step.
test::TestRecording two_halves()
{
    test::TestRecording recording;
    recording.colour = [](int64_t frame) {
        return frame < 30 ? test::Bgr { 30, 30, 30 } : test::Bgr { 220, 220, 220 };
    };
    // 48'000 samples last as long as the 30 dark frames, so tone and brightness change at the same
    // moment.
    recording.tone_hz = [](int64_t sample) { return sample < 48'000 ? 440.0 : 880.0; };
    recording.audio_chunk = 800;
    return recording;
}

TEST(KeptRanges, ReencodesOnlyTheKeptRangesBackToBack)
{
    test::MediaTempDir dir;
    test::write_test_recording(dir / "screen.mp4", two_halves());
    render_kept_ranges({ dir / "screen.mp4", dir / "quick.mp4", { { 0, 1'000 }, { 1'500, 2'000 } }, false });

    EXPECT_NEAR(double(platform::media_duration_ms(dir / "quick.mp4").value_or(0)), 1500.0, 30.0);
    auto decoded = test::decode_all(dir / "quick.mp4");
    // At 30 frames a second, the first range gives 30 frames and the half second after the cut
    // gives 15.
    ASSERT_EQ(decoded.video_times.size(), 45u);
    // The frame at 1.0 s ends the first range and is dropped; the one at 1.5 s starts the second.
    EXPECT_EQ(decoded.video_times[30], 10'000'000);
    EXPECT_LT(decoded.centre_pixels[29].red, 60);
    EXPECT_GT(decoded.centre_pixels[30].red, 190);
    // 1.5 s at 48 kHz is 72'000 samples; the margin is about 23 ms.
    EXPECT_NEAR(double(decoded.left.size()), 72'000.0, 1'100.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.1, 0.9), 440.0, 3.0);
    // The second range starts at 1.0 s in the output. The window stays 50 ms away from the join
    // and from the end, so neither blurs the measured tone.
    EXPECT_NEAR(test::tone_frequency(decoded.left, 1.05, 1.45), 880.0, 3.0);
    auto probe = platform::probe_video_file(dir / "quick.mp4");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 160u);
    EXPECT_TRUE(probe->has_audio);
}

TEST(KeptRanges, PlainCopyIsByteForByteAndLeavesTheOldOutputWhenItFails)
{
    test::MediaTempDir dir;
    test::TestRecording recording;
    recording.seconds = 0.5;
    test::write_test_recording(dir / "screen.mp4", recording);
    // With the last argument true the file is copied whole: the range from 7 to 9 ms has no effect
    // on the bytes.
    render_kept_ranges({ dir / "screen.mp4", dir / "copy.mp4", { { 7, 9 } }, true });
    EXPECT_EQ(contents(dir / "copy.mp4"), contents(dir / "screen.mp4"));

    EXPECT_EQ(error_of([&] {
        render_kept_ranges({ dir / "gone.mp4", dir / "copy.mp4", {}, true });
    }),
        "File error: No such file or directory (os error 2)");
    EXPECT_EQ(contents(dir / "copy.mp4"), contents(dir / "screen.mp4"));
    // A failed copy must also leave no temporary file beside the recording.
    for (const auto& entry : std::filesystem::directory_iterator((dir / "screen.mp4").parent_path()))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp-write")) << entry.path();

    // What another copy left under a temporary name does not stand in this copy's way.
    std::filesystem::create_directory(dir / "again.mp4.tmp-write");
    // The leftover is a directory, which cannot be opened for writing as a file, so this copy
    // cannot simply write over that name.
    render_kept_ranges({ dir / "screen.mp4", dir / "again.mp4", {}, true });
    EXPECT_EQ(contents(dir / "again.mp4"), contents(dir / "screen.mp4"));
}

TEST(KeptRanges, RefusesWhatCannotBeRenderedAndLeavesNoOutput)
{
    test::MediaTempDir dir;
    auto sound = platform::open_mp4_writer(dir / "sound.m4a", std::nullopt, true);
    sound->write_audio_sample(test::tone_pcm(0, 24'000, 440), 0);
    sound->finish();
    // An output from an earlier run, there to show that a refused render does not leave it behind,
    // unlike a failed plain copy.
    std::ofstream(dir / "out.mp4") << "old";

    // The file has no video either, yet the empty range list is what gets reported, so the ranges
    // are checked before the streams.
    EXPECT_EQ(error_of([&] {
        render_kept_ranges({ dir / "sound.m4a", dir / "out.mp4", {}, false });
    }),
        "Nothing was recorded outside the pauses");
    EXPECT_EQ(error_of([&] {
        render_kept_ranges({ dir / "sound.m4a", dir / "out.mp4", { { 0, 100 } }, false });
    }),
        "The recording has no video");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4"));
    // The code in the text is the negated errno as 32 bits: -2, no such file, reads 0xFFFFFFFE.
    EXPECT_EQ(error_of([&] {
        render_kept_ranges({ dir / "gone.mp4", dir / "out.mp4", { { 0, 100 } }, false });
    }),
        "Could not open the recording: No such file or directory (0xFFFFFFFE)");
}

TEST(KeptRanges, VideoWithoutSoundGivesOneStream)
{
    test::MediaTempDir dir;
    test::TestRecording silent;
    silent.audio = false;
    test::write_test_recording(dir / "screen.mp4", silent);
    render_kept_ranges({ dir / "screen.mp4", dir / "quick.mp4", { { 500, 1'500 } }, false });
    auto probe = platform::probe_video_file(dir / "quick.mp4");
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->has_audio);
    EXPECT_NEAR(double(probe->duration_ms), 1000.0, 30.0);
}

TEST(KeptRanges, AFailedWriteDeletesTheOutput)
{
    test::MediaTempDir dir;
    test::TestRecording recording;
    recording.seconds = 0.5;
    test::write_test_recording(dir / "screen.mp4", recording);
    ::setenv("TOVRENIC_PLATFORM", "sim", 1);
    // The recording was written before the switch, by the ordinary writer. Resetting first keeps
    // files and scripts of earlier tests out of the snapshot.
    platform::sim::sim_media().reset();
    platform::sim::sim_media().edit([](auto& script) { script.failing_video_write = 3; });
    auto error = error_of([&] {
        render_kept_ranges({ dir / "screen.mp4", dir / "quick.mp4", { { 0, 400 } }, false });
    });
    ::unsetenv("TOVRENIC_PLATFORM");
    // The files are copied out before the reset. The variable and the script are also restored
    // before the assertions, because a failed ASSERT leaves the test at once and later tests would
    // run on the simulation.
    auto files = platform::sim::sim_media().snapshot().files;
    platform::sim::sim_media().reset();

    EXPECT_EQ(error, "Could not write a frame: Input/output error (0xFFFFFFFB)");
    EXPECT_FALSE(std::filesystem::exists(dir / "quick.mp4"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].video->fps, 30u);
    // The small picture gets the lowest bitrate; the stride below is 160 pixels of four bytes.
    EXPECT_EQ(files[0].video->bitrate, 4'000'000u);
    EXPECT_EQ(files[0].video->stride, 160 * 4);
}

std::unique_ptr<platform::MediaReader> sound_reader(const std::filesystem::path& path)
{
    auto reader = platform::open_media_reader(path);
    // Deselecting has to come first, or it would undo the choice of the audio stream.
    reader->deselect_all();
    reader->select_pcm_audio();
    return reader;
}

TEST(KeptRanges, AudioOnlyOutputHoldsTheKeptSound)
{
    test::MediaTempDir dir;
    test::write_test_recording(dir / "screen.mp4", two_halves());
    // Half a second from each half of the recording, so the output is one second long and changes
    // from 440 to 880 Hz at 0.5 s.
    std::vector<TickRange> kept { { 5'000'000, 10'000'000 }, { 15'000'000, 20'000'000 } };
    // The temporary reader lives until the end of this statement, so it outlasts the call that
    // reads from it.
    write_kept_ranges_audio(*sound_reader(dir / "screen.mp4"), kept, dir / "audio.m4a");

    EXPECT_EQ(platform::probe_video_file(dir / "audio.m4a"), std::nullopt);
    EXPECT_NEAR(double(platform::media_duration_ms(dir / "audio.m4a").value_or(0)), 1000.0, 30.0);
    auto decoded = test::decode_all(dir / "audio.m4a");
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.05, 0.45), 440.0, 3.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.55, 0.95), 880.0, 3.0);
}

TEST(KeptRanges, AudioOnlyOutputNeedsSoundInTheKeptRanges)
{
    test::MediaTempDir dir;
    test::TestRecording recording;
    recording.seconds = 1;
    test::write_test_recording(dir / "screen.mp4", recording);
    // Five to six seconds, well past the end of a one-second recording, so no sample falls inside.
    std::vector<TickRange> beyond { { 50'000'000, 60'000'000 } };
    EXPECT_EQ(error_of([&] { write_kept_ranges_audio(*sound_reader(dir / "screen.mp4"), beyond, dir / "audio.m4a"); }),
        "The recording has no sound in the kept ranges");
}

}
