/*
 * Checks that WriteAhead passes samples to the MP4 writer it owns in the order they were given,
 * and that a write failure reaches the caller. The simulated writer records what it receives, and
 * the tests read that record or the error text afterwards.
 */
#include "recording_fixture.h"

#include "platform/sim/sim_media.h"
#include "recording/write_ahead.h"

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::fixture;

namespace {

constexpr platform::VideoFormat kSmall { 8, 4, 30, 4'000'000, 32 };

class WriteAheadTest : public SimRecordingTest { };

TEST_F(WriteAheadTest, WritesEverythingInOrderBeforeTheFileIsFinished)
{
    auto path = m_folder / "screen.mp4";
    WriteAhead writer(platform::open_mp4_writer(path, kSmall, true, {}), 2);
    for (int i = 0; i < 10; ++i) {
        // The frame dies at the end of each pass and the audio buffer at the end of its statement,
        // so the bytes must be kept by the writer. Filling them with i shows whether each write
        // kept its own.
        std::vector<uint8_t> frame(8 * 4 * 4, uint8_t(i));
        writer.write_video_sample(frame, i * 333'333, 0);
        writer.write_audio_sample(std::vector<uint8_t>(1'600 * 4, uint8_t(i)), i * 333'333);
    }
    // Must come before the snapshot, which expects all 20 samples and a finished file.
    writer.finish();
    auto file = platform::sim::sim_media().snapshot().files.at(0);
    EXPECT_TRUE(file.finished);
    ASSERT_EQ(file.samples.size(), 20u);
    for (size_t i = 0; i < file.samples.size(); ++i) {
        // Video and audio alternate, so even positions are video and i / 2 recovers the loop
        // number: sample 7 is audio from pass 3.
        EXPECT_EQ(file.samples[i].video, i % 2 == 0);
        EXPECT_EQ(file.samples[i].time, int64_t(i / 2) * 333'333);
        EXPECT_EQ(file.samples[i].bytes.at(0), uint8_t(i / 2)) << "each write keeps its own picture";
    }
}

TEST_F(WriteAheadTest, AFailedWriteIsReportedWithTheWritersText)
{
    platform::sim::sim_media().edit([](platform::sim::SimMediaScript& script) { script.failing_video_write = 1; });
    WriteAhead writer(platform::open_mp4_writer(m_folder / "screen.mp4", kSmall, false, {}), 1);
    std::vector<uint8_t> frame(8 * 4 * 4, 0);
    std::string error;
    // The failure may surface on a later call than the write that caused it, so the loop tries up
    // to five writes, and finish() is the last chance to report it.
    for (int i = 0; i < 5 && error.empty(); ++i)
        error = error_of([&] { writer.write_video_sample(frame, i * 333'333, 0); });
    if (error.empty())
        error = error_of([&] { writer.finish(); });
    EXPECT_EQ(error, "Could not write a frame: Input/output error (0xFFFFFFFB)");
}

}
