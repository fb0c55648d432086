/*
 * Tests the simulated MP4 writer and the open that tries a second time, with no encoder involved.
 * The fixture selects the simulation through an environment variable. Tests script failures with
 * edit, write through the ordinary writer interface and then read the log of files and samples
 * from a snapshot. That log and script are shared by the whole process, so they are reset before
 * and after a test.
 */
#include "error_of.h"
#include "media_fixture.h"

#include "core/app_error.h"
#include "platform/sim/sim_media.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tovrenic;
using namespace tovrenic::platform;
using tovrenic::test_support::error_of;

namespace {

class SimMp4Writer : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
        // Clears files and scripted failures left by earlier code in the same process.
        sim::sim_media().reset();
    }
    void TearDown() override
    {
        ::unsetenv("TOVRENIC_PLATFORM");
        sim::sim_media().reset();
    }

    test::MediaTempDir m_dir;
};

// Four pixels of 4 bytes give the stride of 16, so a whole frame is 32 bytes.
const VideoFormat kSmall { 4, 2, 30, 4'000'000, 16 };

TEST_F(SimMp4Writer, RecordsTimesDurationsAndBytes)
{
    auto writer = open_mp4_writer_with_fallback(m_dir / "screen.mp4", kSmall, true);
    auto frame = test::solid_frame(4, 2, { 1, 2, 3 });
    writer->write_video_sample(frame, 0, 0);
    writer->write_video_sample(frame, 333'333, 500'000);
    writer->write_audio_sample(test::tone_pcm(0, 480, 440), 0);
    writer->finish();

    auto files = sim::sim_media().snapshot().files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].finished);
    ASSERT_EQ(files[0].samples.size(), 3u);
    // Written with duration 0, the first frame is logged as lasting until the second starts. The
    // second keeps the 500,000 it was given.
    EXPECT_EQ(files[0].samples[0].duration, 333'333);
    EXPECT_EQ(files[0].samples[1].time, 333'333);
    EXPECT_EQ(files[0].samples[1].duration, 500'000);
    EXPECT_EQ(files[0].samples[1].bytes, frame);
    EXPECT_FALSE(files[0].samples[2].video);
    // 480 stereo samples of 4 bytes are 1,920 bytes and last 10 ms, or 100,000 ticks.
    EXPECT_EQ(files[0].samples[2].duration, 100'000);
    EXPECT_EQ(files[0].samples[2].byte_count, 1'920u);
}

TEST_F(SimMp4Writer, AFailedFirstOpenDeletesTheFileAndTriesOnceMore)
{
    auto path = m_dir / "screen.mp4";
    sim::sim_media().edit([](sim::SimMediaScript& script) { script.failing_opens = 1; });
    auto writer = open_mp4_writer_with_fallback(path, kSmall, false);
    auto files = sim::sim_media().snapshot().files;
    // Both attempts are logged, the failed one first. The second must find no file at the path, or
    // leftovers of the first could get in its way.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0].opened);
    EXPECT_TRUE(files[1].opened);
    EXPECT_FALSE(files[1].existed_before_open);
}

TEST_F(SimMp4Writer, OnlyTheSecondOpenErrorReachesTheCaller)
{
    // Three failures are scripted but two opens are logged, which shows that there is no third
    // try.
    sim::sim_media().edit([](sim::SimMediaScript& script) { script.failing_opens = 3; });
    EXPECT_EQ(error_of([&] { open_mp4_writer_with_fallback(m_dir / "screen.mp4", kSmall, false); }),
        "Could not start writing the MP4: Input/output error (0xFFFFFFFB)");
    EXPECT_EQ(sim::sim_media().snapshot().files.size(), 2u);
}

TEST_F(SimMp4Writer, InjectsWriteAndFinishFailures)
{
    sim::sim_media().edit([](sim::SimMediaScript& script) {
        // Writes are counted from 0 for video and audio separately, so this hits the second frame
        // and the first sound chunk.
        script.failing_video_write = 1;
        script.failing_audio_write = 0;
        script.failing_finish = true;
    });
    auto writer = open_mp4_writer_with_fallback(m_dir / "screen.mp4", kSmall, true);
    auto frame = test::solid_frame(4, 2, {});
    writer->write_video_sample(frame, 0, 0);
    EXPECT_EQ(error_of([&] { writer->write_video_sample(frame, 1, 0); }),
        "Could not write a frame: Input/output error (0xFFFFFFFB)");
    // The scripted failure hits one write only, and the writer goes on with the next.
    writer->write_video_sample(frame, 2, 0);
    EXPECT_EQ(error_of([&] { writer->write_audio_sample(test::tone_pcm(0, 4, 440), 0); }),
        "Could not write audio: Input/output error (0xFFFFFFFB)");
    EXPECT_EQ(error_of([&] { writer->finish(); }), "Could not finish the MP4: Input/output error (0xFFFFFFFB)");

    auto file = sim::sim_media().snapshot().files.at(0);
    EXPECT_FALSE(file.finished);
    // Failed writes are not logged, which leaves the frames at times 0 and 2.
    ASSERT_EQ(file.samples.size(), 2u);
    EXPECT_EQ(file.samples[1].time, 2);
}

TEST_F(SimMp4Writer, KeepsTheFragmentedChoice)
{
    // The writer is dropped at once, but its entry stays in the shared log.
    open_mp4_writer_with_fallback(m_dir / "screen.mp4", kSmall, false, { .fragmented = true });
    EXPECT_TRUE(sim::sim_media().snapshot().files.at(0).options.fragmented);
}

}
