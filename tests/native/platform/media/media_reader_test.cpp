/*
 * Checks how recordings are read back: the probe, the duration and the sample reader, run on small
 * files in a temporary folder. A file is written and finished before it is probed or opened. A
 * reader is first told which stream to deliver, then the caller's StreamEnds, video first and
 * audio second, carries the end state from one read to the next. Times are in ticks of 100
 * nanoseconds.
 */
#include "media_fixture.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tovrenic;
using namespace tovrenic::platform;

namespace {

TEST(MediaReader, TicksRoundToTheNearestMillisecond)
{
    // A millisecond is 10,000 ticks, so 15,000 is 1.5 ms and goes up to 2, while 14,999 goes down
    // to 1. Zero and negative counts give no value rather than 0 ms.
    EXPECT_EQ(ticks_to_ms(15'000), 2u);
    EXPECT_EQ(ticks_to_ms(14'999), 1u);
    EXPECT_EQ(ticks_to_ms(10'000), 1u);
    EXPECT_EQ(ticks_to_ms(0), std::nullopt);
    EXPECT_EQ(ticks_to_ms(-1), std::nullopt);
}

TEST(MediaReader, ProbeNeedsAVideoAndReportsSound)
{
    test::MediaTempDir dir;
    test::TestRecording silent;
    silent.audio = false;
    silent.seconds = 1;
    test::write_test_recording(dir / "silent.mp4", silent);
    auto probe = probe_video_file(dir / "silent.mp4");
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->has_audio);
    EXPECT_EQ(probe->width, 160u);
    EXPECT_EQ(probe->height, 90u);
    EXPECT_NEAR(double(probe->duration_ms), 1000.0, 20.0);

    auto writer = open_mp4_writer(dir / "sound.m4a", std::nullopt, true);
    writer->write_audio_sample(test::tone_pcm(0, 48'000, 440), 0);
    writer->finish();
    // Sound alone is no video to the probe, yet the duration can still be read from the same file.
    EXPECT_EQ(probe_video_file(dir / "sound.m4a"), std::nullopt);
    EXPECT_NEAR(double(media_duration_ms(dir / "sound.m4a").value_or(0)), 1000.0, 30.0);
}

TEST(MediaReader, UnreadableFilesGiveNothingOrAClearError)
{
    test::MediaTempDir dir;
    std::ofstream(dir / "junk.mp4") << "this is not a video";
    for (const char* name : { "junk.mp4", "missing.mp4" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(media_duration_ms(dir / name), std::nullopt);
        EXPECT_EQ(probe_video_file(dir / name), std::nullopt);
    }
    try {
        open_media_reader(dir / "missing.mp4");
        // FAIL returns from the test and throws no AppError, so the catch below cannot swallow it.
        FAIL() << "opened a missing file";
    } catch (const core::AppError& error) {
        // The number is the error code -2 shown as 32 unsigned bits.
        EXPECT_EQ(std::string(error.what()), "Could not open the recording: No such file or directory (0xFFFFFFFE)");
    }
}

TEST(MediaReader, PathsAreFilesNeverProtocols)
{
    test::MediaTempDir dir;
    auto before = std::filesystem::current_path();
    // The name must be relative to start with "pipe:", which FFmpeg would otherwise take as
    // standard input.
    std::filesystem::current_path(dir / ".");
    std::filesystem::path path = "pipe:0";
    test::TestRecording recording;
    recording.seconds = 0.5;
    test::write_test_recording(path, recording);
    bool probed = probe_video_file(path).has_value();
    bool on_disk = std::filesystem::file_size(path) > 1'000;
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked.
    std::filesystem::current_path(before);
    EXPECT_TRUE(probed);
    EXPECT_TRUE(on_disk);
}

TEST(MediaReader, EndFlagsStopReadingAndOnlySelectedStreamsAreDelivered)
{
    test::MediaTempDir dir;
    auto path = dir / "both.mp4";
    test::TestRecording recording;
    recording.seconds = 1;
    test::write_test_recording(path, recording);

    auto reader = open_media_reader(path);
    StreamEnds ended { true, true };
    // With both flags already set there is nothing left to wait for, so the read ends at once.
    EXPECT_EQ(reader->read_next_sample(ended), std::nullopt);

    reader->select_pcm_audio();
    StreamEnds ends { true, false };
    size_t samples = 0;
    int64_t bytes = 0;
    while (auto sample = reader->read_next_sample(ends)) {
        EXPECT_FALSE(sample->video);
        ++samples;
        bytes += int64_t(sample->bytes.size());
    }
    EXPECT_TRUE(ends.audio);
    EXPECT_GT(samples, 10u);
    // A stereo 16-bit sample takes 4 bytes, so one second is about 192,000 bytes. The margin is a
    // little over one AAC frame of 1,024 samples.
    EXPECT_NEAR(double(bytes) / 4, 48'000.0, 1'100.0);
    EXPECT_EQ(reader->read_next_sample(ends), std::nullopt);
}

TEST(MediaReader, AudioIsResampledToStereoAt48k)
{
    test::MediaTempDir dir;
    auto path = dir / "mono.m4a";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1 -ac 1 -c:a aac '"
            + path.string() + "'")
                        .c_str()),
        0);
    auto decoded = test::decode_all(path);
    // One AAC frame of 1,024 samples at 22,050 Hz becomes about 2,229 at 48 kHz, hence the wide
    // margin.
    EXPECT_NEAR(double(decoded.left.size()), 48'000.0, 2'500.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.1, 0.9), 1000.0, 3.0);
}

TEST(MediaReader, VideoWithoutAudioStreamCannotSelectSound)
{
    test::MediaTempDir dir;
    test::TestRecording silent;
    silent.audio = false;
    silent.seconds = 0.5;
    test::write_test_recording(dir / "silent.mp4", silent);
    auto reader = open_media_reader(dir / "silent.mp4");
    EXPECT_FALSE(reader->has_audio());
    try {
        reader->select_pcm_audio();
        FAIL() << "selected a missing audio stream";
    } catch (const core::AppError& error) {
        // rfind from position 0 matches only a prefix, leaving the library's own text free to
        // differ.
        EXPECT_EQ(std::string(error.what()).rfind("Could not read the audio: ", 0), 0u) << error.what();
    }
}

}
