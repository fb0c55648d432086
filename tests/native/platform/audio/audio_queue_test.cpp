/*
 * Checks the queue between capture and its reader: samples and silence are pushed at the back,
 * whole frames are drained from the front. The tests fill it with values that equal their own
 * position, so the first and last value drained show exactly what was dropped. Pushes count single
 * values while drains count frames, hence the conversions by kAudioChannels.
 */
#include "platform/audio_capture.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace tovrenic::platform;

namespace {

// Each value is `first` plus its index. A float holds whole numbers exactly up to 16,777,216, so
// the comparisons below can be exact.
std::vector<float> counting(size_t count, float first = 0.0f)
{
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

}

TEST(AudioQueue, DropsTheOldestValuesBeyondTenSeconds)
{
    AudioQueue queue;
    auto old_values = counting(959'000);
    push_audio_samples(queue, old_values.data(), old_values.size());
    // Continues the numbering: 961,000 values in all, 1,000 over the limit. Dropping the oldest
    // 1,000 leaves 1,000 to 960,999, which is 960,000 values.
    auto packet = counting(2'000, 959'000.0f);
    push_audio_samples(queue, packet.data(), packet.size());

    ASSERT_EQ(queued_audio_values(queue), kAudioQueueLimit);
    auto all = drain_audio_queue(queue, kAudioQueueLimit / kAudioChannels);
    EXPECT_EQ(all.front(), 1'000.0f);
    EXPECT_EQ(all.back(), 960'999.0f);
}

TEST(AudioQueue, SilenceAddsEveryZeroOfALongPacket)
{
    struct Case {
        size_t frames;
        size_t zeros;
    };
    // The last case pushes 1,200,000 zeros, more than the queue holds, so its expected count is
    // the limit itself.
    for (auto [frames, zeros] :
        { Case { 480, 960 }, Case { 30'000, 60'000 }, Case { 100'000, 200'000 }, Case { 600'000, kAudioQueueLimit } }) {
        AudioQueue queue;
        float marker = 7.0f;
        // The one nonzero value is the oldest, so it is the first to go when the queue overflows.
        // It survives in the other three cases.
        push_audio_samples(queue, &marker, 1);
        push_audio_silence(queue, frames * kAudioChannels);

        EXPECT_EQ(queued_audio_values(queue), std::min(zeros + 1, kAudioQueueLimit)) << frames;
        // The marker makes the count odd, as in 961 values. The extra frame rounds up, to 481
        // frames or 962 values, and the drain fills the gap with a zero that the count ignores.
        auto values = drain_audio_queue(queue, queued_audio_values(queue) / kAudioChannels + 1);
        auto nonzero = std::count_if(values.begin(), values.end(), [](float value) { return value != 0.0f; });
        EXPECT_EQ(nonzero, zeros + 1 > kAudioQueueLimit ? 0 : 1) << frames;
    }
}

TEST(AudioQueue, DrainTakesFromTheFrontAndKeepsTheNewestReserve)
{
    AudioQueue queue;
    auto values = counting(40'000);
    push_audio_samples(queue, values.data(), values.size());

    auto drained = drain_audio_queue(queue, 1'600);
    ASSERT_EQ(drained.size(), 3'200u);
    EXPECT_EQ(drained.front(), 0.0f);
    EXPECT_EQ(drained.back(), 3'199.0f);
    // The drain took 3,200 values and left 36,800, more than the reserve. The older part of those
    // is dropped, so the next value out is 40,000 minus the reserve.
    ASSERT_EQ(queued_audio_values(queue), kAudioQueueReserve);
    EXPECT_EQ(drain_audio_queue(queue, 1).front(), 40'000.0f - kAudioQueueReserve);
}

TEST(AudioQueue, DrainPadsAShortQueueWithSilence)
{
    AudioQueue queue;
    // Counting from 1 keeps real values distinct from padding: indexes 0 to 9 hold 1 to 10, and 10
    // to 15 are filled with zeros.
    auto values = counting(10, 1.0f);
    push_audio_samples(queue, values.data(), values.size());

    auto drained = drain_audio_queue(queue, 8);
    ASSERT_EQ(drained.size(), 16u);
    EXPECT_EQ(drained[9], 10.0f);
    EXPECT_EQ(drained[10], 0.0f);
    EXPECT_EQ(drained[15], 0.0f);
    EXPECT_EQ(queued_audio_values(queue), 0u);
}

TEST(AudioQueue, ClearEmptiesIt)
{
    AudioQueue queue;
    auto values = counting(500);
    push_audio_samples(queue, values.data(), values.size());
    clear_audio_queue(queue);
    EXPECT_EQ(queued_audio_values(queue), 0u);
}
