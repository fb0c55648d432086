/*
 * Writes small MP4 files and reads them back with the project's own reader and with ffprobe, to
 * check pictures, sound, times and error texts. A writer takes timed BGRA frames and 16-bit stereo
 * sound, and finish completes the file before it is read. Fragmented files are also tested without
 * that last step, by killing the process that writes them. The later tests turn fragmented files
 * into plain ones in place and compare what decodes before and after. Times are in ticks of 100
 * nanoseconds.
 */
#include "error_of.h"
#include "media_fixture.h"

#include "core/app_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::platform;
using testing::HasSubstr;
using testing::StartsWith;
using tovrenic::test_support::error_of;

namespace {

std::string bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // string.
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(Mp4Writer, RoundTripGivesH264HighAndAacLcThatDecodeBack)
{
    test::MediaTempDir dir;
    auto path = dir / "screen.mp4";
    test::TestRecording recording;
    recording.width = 1280;
    recording.height = 720;
    test::write_test_recording(path, recording);

    auto probe = test::ffprobe(path);
    ASSERT_TRUE(probe.is_object()) << "ffprobe did not read the file";
    // The streams are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(probe["streams"].size(), 2u);
    auto video = probe["streams"][0];
    auto audio = probe["streams"][1];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["width"], 1280);
    EXPECT_EQ(video["height"], 720);
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["profile"], "LC");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    // ffprobe gives the duration as text in seconds, so it is parsed before it is compared.
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.03);

    auto decoded = test::decode_all(path);
    // Two seconds at 30 frames a second make 60 frames, and frame 30 starts at one second, which
    // is 10,000,000 ticks.
    EXPECT_EQ(decoded.video_times.size(), 60u);
    EXPECT_EQ(decoded.video_times.front(), 0);
    EXPECT_EQ(decoded.video_times[30], 10'000'000);
    EXPECT_NEAR(double(decoded.left.size()), 96'000.0, 1'100.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.1, 1.9), 440.0, 2.0);
    // The colour has been through YUV and lossy coding, so it comes back close to what was
    // written, not equal.
    EXPECT_NEAR(decoded.centre_pixels[10].red, 120, 6);
    EXPECT_NEAR(decoded.centre_pixels[10].green, 80, 6);
    EXPECT_NEAR(decoded.centre_pixels[10].blue, 40, 6);

    EXPECT_NEAR(double(media_duration_ms(path).value_or(0)), 2000.0, 30.0);
    auto probed = probe_video_file(path);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, 1280u);
    EXPECT_EQ(probed->height, 720u);
    EXPECT_TRUE(probed->has_audio);
    EXPECT_NEAR(double(probed->duration_ms), 2000.0, 30.0);
}

TEST(Mp4Writer, ReadsFramesOfAnyStride)
{
    struct Case {
        const char* name;
        int32_t stride;
    };
    const uint32_t width = 64, height = 48;
    // A row of 64 pixels takes 64 * 4 = 256 bytes. The padded case adds 64 unused bytes to a row,
    // and the negative stride says that the bottom row comes first in memory.
    for (Case c : { Case { "top-down", 256 }, Case { "padded rows", 256 + 64 }, Case { "bottom-up", -256 } }) {
        SCOPED_TRACE(c.name);
        test::MediaTempDir dir;
        auto path = dir / "stride.mp4";
        size_t row_bytes = size_t(std::abs(c.stride));
        // Top half red, bottom half blue, as shown on screen.
        auto frame = test::solid_frame(width, height, { 0, 0, 200 }, row_bytes);
        // Bytes are in the order blue, green, red, so byte 0 gets the 200 and byte 2 is cleared.
        // Rows are found through row_bytes, not the width, to step over the padding.
        for (uint32_t y = height / 2; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                frame[y * row_bytes + x * 4] = 200, frame[y * row_bytes + x * 4 + 2] = 0;
        // Row y of the new buffer is row 47 - y of the picture, so the buffer starts with the
        // bottom row. The writer has to turn it upright again for the checks below to pass.
        if (c.stride < 0) {
            std::vector<uint8_t> flipped(frame.size());
            for (uint32_t y = 0; y < height; ++y)
                std::copy_n(frame.begin() + (height - 1 - y) * row_bytes, row_bytes, flipped.begin() + y * row_bytes);
            frame = flipped;
        }
        auto writer = open_mp4_writer(path, VideoFormat { width, height, 30, 4'000'000, c.stride }, false);
        for (int i = 0; i < 3; ++i)
            writer->write_video_sample(frame, test::frame_time(i, 30), 0);
        writer->finish();

        auto reader = open_media_reader(path);
        reader->select_bgra_video();
        // There is no sound in the file, so audio counts as ended from the start.
        StreamEnds ends { false, true };
        auto sample = reader->read_next_sample(ends);
        ASSERT_TRUE(sample);
        // The reader's rows are top-down and without padding, whatever stride was written. Pixel
        // 32 of row 4 is at byte (4 * 64 + 32) * 4 = 1,152, and the lower point is in row 44. Both
        // are well away from the line where the colours meet and blur.
        const uint8_t* top = sample->bytes.data() + (4 * width + 32) * 4;
        const uint8_t* bottom = sample->bytes.data() + ((height - 4) * width + 32) * 4;
        EXPECT_GT(top[2], 150);
        EXPECT_LT(top[0], 50);
        EXPECT_GT(bottom[0], 150);
        EXPECT_LT(bottom[2], 50);
    }
}

TEST(Mp4Writer, TheLastFrameKeepsItsOwnDurationOrTheFrameDuration)
{
    struct Case {
        int64_t last_duration;
        uint64_t file_ms;
    };
    // The tenth frame starts at 9/30 s, or 300 ms. Zero and negative durations fall back to one
    // frame of 33.3 ms, giving 333 ms. A given duration is kept whether longer or shorter than a
    // frame: 300 + 1,000 = 1,300 ms and 300 + 10 = 310 ms.
    for (Case c : { Case { 0, 333 }, Case { -5, 333 }, Case { 10'000'000, 1'300 }, Case { 100'000, 310 } }) {
        SCOPED_TRACE(c.last_duration);
        test::MediaTempDir dir;
        auto writer = open_mp4_writer(dir / "durations.mp4", VideoFormat { 64, 48, 30, 4'000'000, 256 }, false);
        auto frame = test::solid_frame(64, 48, { 10, 20, 30 });
        for (int i = 0; i < 9; ++i)
            writer->write_video_sample(frame, test::frame_time(i, 30), 0);
        writer->write_video_sample(frame, test::frame_time(9, 30), c.last_duration);
        writer->finish();
        EXPECT_EQ(media_duration_ms(dir / "durations.mp4"), c.file_ms);
        auto decoded = test::decode_all(dir / "durations.mp4");
        ASSERT_EQ(decoded.video_durations.size(), 10u);
        // A frame in the middle was also written with duration 0 and still lasts until the next
        // one starts.
        EXPECT_NEAR(double(decoded.video_durations[4]), 333'333.0, 1.0);
        EXPECT_NEAR(double(decoded.video_durations[9]), double(c.last_duration > 0 ? c.last_duration : 333'333), 2.0);
    }
}

TEST(Mp4Writer, PadsAnAudioGapWithSilenceAndTakesChunksOfAnySize)
{
    test::MediaTempDir dir;
    auto path = dir / "gap.mp4";
    auto writer = open_mp4_writer(path, std::nullopt, true);
    // Chunks of 7 samples do not fit AAC's frames of 1,024, so the writer has to collect them. The
    // last chunk holds only 4 samples, as 3,428 * 7 = 23,996. The division drops part of a tick (7
    // samples are 1,458.33 ticks), and such rounding must not be heard as a gap.
    for (int64_t first = 0; first < 24'000; first += 7)
        writer->write_audio_sample(
            test::tone_pcm(first, std::min<int64_t>(7, 24'000 - first), 440), first * 10'000'000 / 48'000);
    // The first tone ends at 0.5 s and this one is timed at 1 s, which leaves half a second to
    // fill.
    writer->write_audio_sample(test::tone_pcm(48'000, 24'000, 440), 10'000'000);
    writer->finish();

    auto decoded = test::decode_all(path);
    EXPECT_TRUE(decoded.video_times.empty());
    // 24,000 samples of tone, 24,000 of silence and 24,000 of tone make 72,000. Without the
    // padding there would be 48,000 and the second tone would play too early.
    EXPECT_NEAR(double(decoded.left.size()), 72'000.0, 1'100.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.05, 0.45), 440.0, 3.0);
    EXPECT_LT(test::rms(decoded.left, 0.6, 0.9), 50.0);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 1.05, 1.45), 440.0, 3.0);
    EXPECT_GT(test::rms(decoded.left, 1.05, 1.45), 5'000.0);
}

TEST(Mp4Writer, StreamsThatWereNotOpenedRefuseEveryWrite)
{
    test::MediaTempDir dir;
    auto audio_only = open_mp4_writer(dir / "a.mp4", std::nullopt, true);
    EXPECT_FALSE(audio_only->has_video());
    // Without video the duration is that of 60 frames a second: 10,000,000 / 60 = 166,666, rounded
    // down.
    EXPECT_EQ(audio_only->frame_duration(), 166'666);
    auto frame = test::solid_frame(64, 48, {});
    // The second try shows that a refusal does not change how the next write is answered.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_of([&] { audio_only->write_video_sample(frame, i, 0); }), "This file has no video");

    auto video_only = open_mp4_writer(dir / "v.mp4", VideoFormat { 64, 48, 30, 4'000'000, 256 }, false);
    EXPECT_FALSE(video_only->has_audio());
    EXPECT_EQ(
        error_of([&] { video_only->write_audio_sample(test::tone_pcm(0, 480, 440), 0); }), "This file has no audio");
}

TEST(Mp4Writer, FailuresNameTheStepAndTheLibraryError)
{
    test::MediaTempDir dir;
    EXPECT_EQ(error_of([&] { open_mp4_writer(dir / "missing" / "x.mp4", std::nullopt, true); }),
        "Could not create the MP4 file: No such file or directory (0xFFFFFFFE)");
    // The stride of 252 is right for 63 pixels, so only the odd width and height are left to
    // refuse. The text after the prefix comes from the library and is not compared.
    EXPECT_THAT(error_of([&] {
        open_mp4_writer(dir / "odd.mp4", VideoFormat { 63, 47, 30, 4'000'000, 252 }, false);
    }),
        StartsWith("The video format is not supported: "));

    // A full frame here is 256 * 48 = 12,288 bytes, far more than the 100 offered. The refusal
    // must leave the writer usable: a good frame at the same time 0 is taken next and the file can
    // be finished.
    auto writer = open_mp4_writer(dir / "short.mp4", VideoFormat { 64, 48, 30, 4'000'000, 256 }, false);
    std::vector<uint8_t> short_frame(100);
    EXPECT_EQ(error_of([&] { writer->write_video_sample(short_frame, 0, 0); }),
        "Could not write a frame: Invalid argument (0xFFFFFFEA)");
    writer->write_video_sample(test::solid_frame(64, 48, {}), 0, 0);
    writer->finish();
    EXPECT_TRUE(probe_video_file(dir / "short.mp4"));
}

TEST(Mp4Writer, TimesAndErrorTextFollowTheirRules)
{
    struct FpsCase {
        uint32_t fps;
        int64_t duration;
    };
    // A rate of 0 counts as 1, which avoids a division by zero. Other rates divide 10,000,000 and
    // drop the remainder.
    for (FpsCase c :
        { FpsCase { 0, 10'000'000 }, FpsCase { 1, 10'000'000 }, FpsCase { 30, 333'333 }, FpsCase { 60, 166'666 } })
        EXPECT_EQ(frame_duration_for(VideoFormat { 2, 2, c.fps, 0, 8 }), c.duration) << c.fps;
    EXPECT_EQ(frame_duration_for(std::nullopt), 166'666);
    // The argument is a byte count: 1,920 bytes are 480 stereo samples, or 10 ms. A single sample
    // of 4 bytes is 208.33 ticks and loses its fraction.
    EXPECT_EQ(audio_duration_ticks(1'920), 100'000);
    EXPECT_EQ(audio_duration_ticks(4), 208);
    EXPECT_EQ(media_error("Could not write audio", -22), "Could not write audio: Invalid argument (0xFFFFFFEA)");
    // A code without a known description leaves just the number after the colon.
    EXPECT_EQ(media_error("Could not write audio", -987'654), "Could not write audio: (0xFFF0EDFA)");
}

TEST(Mp4Writer, SoundStaysInStepWithItsTimes)
{
    for (bool fragmented : { false, true }) {
        SCOPED_TRACE(fragmented ? "fragmented" : "plain");
        test::MediaTempDir dir;
        test::TestRecording recording;
        // Silence for one second and then a tone gives a sharp edge whose place can be checked
        // after decoding.
        recording.tone_hz = [](int64_t sample) { return sample < 48'000 ? 0.0 : 440.0; };
        recording.audio_chunk = 800;
        test::write_test_recording(dir / "sync.mp4", recording, { .fragmented = fragmented });
        auto decoded = test::decode_all(dir / "sync.mp4");
        EXPECT_EQ(decoded.video_times.front(), 0);
        EXPECT_LT(test::rms(decoded.left, 0.1, 0.99), 300.0);
        // The window opens 3 ms after the edge and closes at 18 ms. Sound that is one AAC frame
        // late, 1,024 / 48,000 = 21.3 ms, would leave it silent, and sound that starts early would
        // show in the check above.
        EXPECT_GT(test::rms(decoded.left, 1.003, 1.018), 5'000.0);
    }
}

namespace {

// Writes five seconds of a fragmented recording to `path` in a child process that is killed before
// it closes the file; answers the child's wait status.
int write_recording_cut_off_by_a_kill(const std::filesystem::path& path)
{
    pid_t child = ::fork();
    if (child == 0) {
        auto writer = open_mp4_writer(path, VideoFormat { 160, 90, 30, 4'000'000, 640 }, true, { .fragmented = true });
        // 150 frames at 30 a second are five seconds, and 1,600 samples are the sound of one
        // frame. SIGKILL cannot be caught, so no destructor runs and finish is not reached, nor
        // does the child return into the test.
        for (int i = 0; i < 150; ++i) {
            writer->write_video_sample(test::solid_frame(160, 90, { 0, 0, uint8_t(i) }), test::frame_time(i, 30), 0);
            writer->write_audio_sample(test::tone_pcm(i * 1'600, 1'600, 440), test::frame_time(i, 30));
        }
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    // Minus one stands for a fork or wait that failed, which callers tell apart from the child's
    // own end.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

}

// A recording cut off by a killed process: the fragments written before the kill still play.
TEST(Mp4Writer, FragmentedFileCutOffByAKillStaysPlayable)
{
    test::MediaTempDir dir;
    auto path = dir / "killed.mp4";
    int status = write_recording_cut_off_by_a_kill(path);
    ASSERT_NE(status, -1);
    // A child that ended in some other way, such as a plain exit, would not prove anything about a
    // cut-off file.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto decoded = test::decode_all(path);
    // Of the five seconds written, at least two must survive: 60 frames and 96,000 samples. What
    // was not yet in a complete fragment may be lost.
    EXPECT_GE(decoded.video_times.size(), 60u);
    EXPECT_GE(decoded.left.size(), 96'000u);
    EXPECT_NEAR(test::tone_frequency(decoded.left, 0.1, 1.9), 440.0, 2.0);
}

TEST(Mp4Writer, FinishedFragmentedFileReadsLikeAPlainOne)
{
    test::MediaTempDir dir;
    auto path = dir / "fragmented.mp4";
    test::TestRecording recording;
    recording.seconds = 3;
    test::write_test_recording(path, recording, { .fragmented = true });
    EXPECT_NEAR(double(media_duration_ms(path).value_or(0)), 3000.0, 30.0);
    auto probe = test::ffprobe(path);
    EXPECT_EQ(probe["streams"].size(), 2u);
    auto decoded = test::decode_all(path);
    ASSERT_EQ(decoded.video_times.size(), 90u);
    EXPECT_EQ(decoded.video_times.front(), 0);
    EXPECT_EQ(decoded.video_times[45], 15'000'000);
}

// A finished recording rewritten as a plain file: every picture and sound sample at its time,
// one index, no fragments, and nothing left beside it.
TEST(Mp4Writer, UnfragmentedRecordingKeepsEverySampleInAPlainFile)
{
    test::MediaTempDir dir;
    auto path = dir / "screen.mp4";
    test::TestRecording recording;
    recording.seconds = 5;
    // The red value steps by 2 from frame to frame and wraps to 0 at frame 128, so neighbouring
    // frames can be told apart.
    recording.colour = [](int64_t frame) { return test::Bgr { 0, 0, uint8_t(frame * 2) }; };
    recording.tone_hz = [](int64_t sample) { return sample < 96'000 ? 440.0 : 880.0; };
    test::write_test_recording(path, recording, { .fragmented = true });
    // The rewrite would prove little on a plain file, so the fragments are confirmed first.
    ASSERT_THAT(test::top_level_boxes(path), testing::Contains("moof"));
    // The rewrite replaces the file at the same path, so the old content has to be decoded
    // beforehand.
    auto before = test::decode_all(path);

    unfragment_mp4(path);

    auto boxes = test::top_level_boxes(path);
    EXPECT_THAT(boxes, testing::Not(testing::Contains("moof")));
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    auto after = test::decode_all(path);
    EXPECT_EQ(after.video_times, before.video_times);
    EXPECT_EQ(after.video_durations, before.video_durations);
    EXPECT_EQ(after.centre_pixels.size(), before.centre_pixels.size());
    // A count mismatch above does not stop the test, so the loop stays within the shorter list.
    // Red is the only channel that varies.
    for (size_t i = 0; i < std::min(after.centre_pixels.size(), before.centre_pixels.size()); ++i)
        EXPECT_EQ(after.centre_pixels[i].red, before.centre_pixels[i].red) << "frame " << i;
    EXPECT_EQ(after.first_audio_time, before.first_audio_time);
    // Sound is compared sample for sample, which lossy coding a second time would hardly survive.
    EXPECT_EQ(after.left, before.left);
    EXPECT_NEAR(double(media_duration_ms(path).value_or(0)), 5000.0, 30.0);
    EXPECT_EQ(test::ffprobe(path)["streams"].size(), 2u);
}

// The rewrite either replaces the file whole or leaves it as it was.
TEST(Mp4Writer, FailedUnfragmentLeavesTheFileAsItWas)
{
    struct Case {
        const char* what;
        std::string content;
    };
    // The second case states a box of 0x1c = 28 bytes but holds 24. Its length is given because
    // the text contains zero bytes, and the literal is split so that the f of ftyp is not read as
    // part of the hex escape.
    for (const auto& [what, content] : { Case { "not a video", std::string(4'096, 'x') },
             Case { "cut off in its header", std::string("\0\0\0\x1c" "ftypisom\0\0\x02\0isomiso2", 24) } }) {
        SCOPED_TRACE(what);
        test::MediaTempDir dir;
        auto path = dir / "screen.mp4";
        std::ofstream(path, std::ios::binary) << content;
        auto error = error_of([&] { unfragment_mp4(path); });
        EXPECT_THAT(error, StartsWith("Could not rewrite the recording"));
        EXPECT_EQ(bytes_of(path), content);
        // One entry in the folder means that the failed rewrite left no temporary file behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    }
}

// A recording cut off by a crash is rewritten with what its fragments hold.
TEST(Mp4Writer, UnfragmentTakesARecordingCutOffByAKill)
{
    test::MediaTempDir dir;
    auto path = dir / "killed.mp4";
    int status = write_recording_cut_off_by_a_kill(path);
    ASSERT_NE(status, -1);
    auto before = test::decode_all(path);
    // Makes sure that the comparison below is not between two nearly empty results.
    ASSERT_GE(before.video_times.size(), 60u);

    unfragment_mp4(path);

    auto after = test::decode_all(path);
    EXPECT_EQ(after.video_times, before.video_times);
    EXPECT_EQ(after.left, before.left);
}

}
