#include "recording/recorder_loop.h"
#include "recording/write_ahead.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace std::chrono_literals;

namespace {

constexpr platform::VideoFormat kFormat { 4, 2, 60, 4'000'000, 16 };
constexpr int64_t kIntervalNs = 16'666'666;

// A writer whose video writes wait until the gate opens, as an encoder far behind would; it keeps
// the time and the address of every picture it is given.
class GatedWriter final : public platform::Mp4Writer {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::vector<int64_t> times;
        std::vector<const uint8_t*> pictures;
    };

    bool has_video() const override { return true; }
    bool has_audio() const override { return false; }
    int64_t frame_duration() const override { return 166'666; }

    void write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t) override
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->changed.wait(lock, [&] { return m_shared->open; });
        m_shared->times.push_back(time);
        m_shared->pictures.push_back(frame.data());
        m_shared->changed.notify_all();
    }
    void write_audio_sample(std::span<const uint8_t>, int64_t) override { }
    void finish() override { }

    std::shared_ptr<Shared> shared() const { return m_shared; }

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// A gated writer that converts ahead: each picture prepared keeps only its first byte, and a
// picture whose first byte is `refused` cannot be converted.
class PreparingWriter final : public platform::Mp4Writer {
public:
    struct Picture final : platform::PreparedFrame {
        explicit Picture(uint8_t value)
            : value(value)
        {
        }
        uint8_t value;
    };
    struct Shared {
        GatedWriter::Shared gate;
        std::vector<uint8_t> values;
        uint8_t refused = 0xFF;
    };

    bool has_video() const override { return true; }
    bool has_audio() const override { return false; }
    int64_t frame_duration() const override { return 166'666; }
    void write_video_sample(std::span<const uint8_t>, int64_t, int64_t) override
    {
        throw core::AppError("every picture is prepared first");
    }
    std::unique_ptr<platform::PreparedFrame> prepare_video_frame(std::span<const uint8_t> frame) override
    {
        if (frame[0] == m_shared->refused)
            throw core::AppError("Could not write a frame: the picture could not be converted");
        return std::make_unique<Picture>(frame[0]);
    }
    void write_prepared_video(std::unique_ptr<platform::PreparedFrame> frame, int64_t time, int64_t) override
    {
        auto& gate = m_shared->gate;
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.open; });
        gate.times.push_back(time);
        m_shared->values.push_back(dynamic_cast<Picture&>(*frame).value);
        gate.changed.notify_all();
    }
    void write_audio_sample(std::span<const uint8_t>, int64_t) override { }
    void finish() override { }

    std::shared_ptr<Shared> shared() const { return m_shared; }

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

void open_gate(GatedWriter::Shared& shared)
{
    std::lock_guard lock(shared.mutex);
    shared.open = true;
    shared.changed.notify_all();
}

void wait_for_writes(GatedWriter::Shared& shared, size_t count)
{
    std::unique_lock lock(shared.mutex);
    shared.changed.wait_for(lock, 60s, [&] { return shared.times.size() >= count; });
}

std::shared_ptr<platform::FrameSlot> slot_with_one_frame()
{
    auto slot = std::make_shared<platform::FrameSlot>(kFormat.width, kFormat.height);
    slot->deliver([](std::span<uint8_t> frame) { std::fill(frame.begin(), frame.end(), uint8_t(0x55)); });
    return slot;
}

// A clock that jumps to each deadline and says stop at the wait numbered `stop_at`.
LoopClock stepping_clock(Instant& now, int stop_at)
{
    auto waits = std::make_shared<int>(0);
    return { [&now] { return now; }, [&now, waits, stop_at](ControlChannel&, Instant deadline) {
                if (++*waits == stop_at)
                    return true;
                now = std::max(now, deadline);
                return false;
            } };
}

}

TEST(FramePipeline, ASlowEncoderNeitherHoldsUpTheLoopNorCostsATickWithinTheQueue)
{
    auto writer = std::make_unique<GatedWriter>();
    auto shared = writer->shared();
    auto slot = slot_with_one_frame();
    const uint8_t* captured = slot->latest()->pixels().data();
    Instant now = monotonic_now();
    RecorderLoop loop(std::make_unique<WriteAhead>(std::move(writer), 4), slot, {}, kFormat, now,
        stepping_clock(now, 4));
    ControlChannel control;
    std::atomic<bool> paused { false };

    // The encoder writes nothing until the loop has ended: a loop that waited for it would never end.
    EXPECT_FALSE(loop.run(control, paused, {}, {}));
    EXPECT_EQ(loop.frame_counts().written, 3u)
        << "three ticks on the schedule; the last one, within the third frame's time, writes none";
    EXPECT_EQ(loop.frame_counts().dropped, 0u);
    EXPECT_EQ(loop.frame_counts().repeated, 2u) << "the capture delivered one picture";

    open_gate(*shared);
    loop.finish();
    constexpr int64_t kOne = kIntervalNs / 100;
    constexpr int64_t kTwo = 2 * kIntervalNs / 100;
    EXPECT_EQ(shared->times, (std::vector<int64_t> { 0, kOne, kTwo })) << "the times of the ticks, not of the writes";
    for (const auto* picture : shared->pictures)
        EXPECT_EQ(picture, captured) << "the captured buffer itself reaches the encoder";
}

TEST(FramePipeline, AFullQueueDropsTheFrameAndCountsItUntilTheEncoderCatchesUp)
{
    auto writer = std::make_unique<GatedWriter>();
    auto shared = writer->shared();
    auto zero = monotonic_now();
    RecorderLoop loop(std::make_unique<WriteAhead>(std::move(writer), 2), slot_with_one_frame(), {}, kFormat, zero);
    auto at = [&](int tick) { return zero + std::chrono::nanoseconds(tick * kIntervalNs); };

    for (int tick = 0; tick < 5; ++tick)
        loop.tick(at(tick), false);
    EXPECT_EQ(loop.frame_counts().written, 2u);
    EXPECT_EQ(loop.frame_counts().dropped, 3u);

    open_gate(*shared);
    wait_for_writes(*shared, 2);
    // The writer has let go of both frames once their writes returned; its thread counts them soon after.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int attempt = 0; loop.frame_counts().written == 2 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        loop.tick(at(5 + attempt), false);
        if (loop.frame_counts().written == 2)
            std::this_thread::sleep_for(5ms);
    }
    loop.finish();
    ASSERT_EQ(shared->times.size(), 3u);
    EXPECT_EQ(shared->times[0], 0);
    EXPECT_EQ(shared->times[1], kIntervalNs / 100);
    EXPECT_GE(shared->times[2], 5 * kIntervalNs / 100) << "the dropped ticks leave a gap, nothing is shifted";
    EXPECT_EQ(loop.frame_counts().written, 3u);
}

TEST(FramePipeline, TimesStayExactAndIncreasingThroughTheQueue)
{
    auto writer = std::make_unique<GatedWriter>();
    auto shared = writer->shared();
    open_gate(*shared);
    auto zero = monotonic_now();
    RecorderLoop loop(std::make_unique<WriteAhead>(std::move(writer), 64), slot_with_one_frame(), {}, kFormat, zero);
    // Uneven ticks, two on the same clock reading, one before time zero: frames only on the times
    // of the frame rate, each time once.
    std::vector<std::chrono::nanoseconds> offsets { -3ms, 0ns, 16'666'666ns, 16'666'666ns, 40'000'050ns, 50'000'001ns };
    for (auto offset : offsets)
        loop.tick(zero + offset, false);
    loop.finish();
    EXPECT_EQ(shared->times, (std::vector<int64_t> { 0, 166'666, 333'333, 499'999 }));
}

TEST(FramePool, HandsOutAtMostItsCapacityAndReusesWhatComesBack)
{
    platform::FramePool pool(4, 2, 2);
    auto first = pool.acquire();
    auto second = pool.acquire();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pool.acquire(), nullptr) << "a full pool makes no more memory";
    const uint8_t* memory = first->pixels().data();
    platform::FrameRef shared_first = std::move(first);
    auto reader = shared_first;
    shared_first.reset();
    EXPECT_EQ(pool.acquire(), nullptr) << "a frame still read is not handed out again";
    reader.reset();
    auto again = pool.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels().data(), memory);
    EXPECT_EQ(again->pixels().size(), 4u * 2 * 4);
}

TEST(FrameSlot, ACaptureWithoutAFreeBufferKeepsTheLatestAndCountsTheMiss)
{
    platform::FrameSlot slot(2, 2);
    int filled = 0;
    std::vector<platform::FrameRef> held;
    for (int i = 0; i < 5; ++i) {
        slot.deliver([&](std::span<uint8_t> frame) { std::fill(frame.begin(), frame.end(), uint8_t(++filled)); });
        held.push_back(slot.latest());
    }
    EXPECT_EQ(filled, int(platform::FrameSlot::kMinimumFrames));
    EXPECT_EQ(slot.missed(), 5u - platform::FrameSlot::kMinimumFrames);
    EXPECT_EQ(slot.latest()->pixels()[0], uint8_t(filled));

    std::vector<uint8_t> copy;
    held.clear();
    slot.deliver([&](std::span<uint8_t> frame) { std::fill(frame.begin(), frame.end(), uint8_t(9)); });
    ASSERT_TRUE(slot.take_latest(copy));
    EXPECT_EQ(copy, std::vector<uint8_t>(16, 9));
}

TEST(FramePipeline, ATickWaitsForAReadUnderWayButNotPastHalfAFrame)
{
    // One frame a second: the late read has half a second to land, however busy the machine.
    constexpr platform::VideoFormat kSlow { kFormat.width, kFormat.height, 1, 4'000'000, 16 };
    constexpr int64_t kSecondNs = 1'000'000'000;
    auto zero = monotonic_now();
    auto slot = slot_with_one_frame();
    auto writer = std::make_unique<GatedWriter>();
    open_gate(*writer->shared());
    RecorderLoop loop(std::move(writer), slot, {}, kSlow, zero);
    loop.tick(zero, false);

    // The read for the next tick runs late: the tick takes its picture, not the last one again.
    slot->set_reading(true);
    std::thread late_read([&] {
        std::this_thread::sleep_for(3ms);
        slot->deliver([](std::span<uint8_t> frame) { std::fill(frame.begin(), frame.end(), uint8_t(0x66)); });
        slot->set_reading(false);
    });
    loop.tick(zero + std::chrono::nanoseconds(kSecondNs), false);
    late_read.join();
    EXPECT_EQ(loop.frame_counts().repeated, 0u);

    // Nothing is being read: the tick repeats the picture.
    loop.tick(zero + std::chrono::nanoseconds(2 * kSecondNs), false);
    EXPECT_EQ(loop.frame_counts().repeated, 1u);

    // A read that outlasts half a frame leaves the tick to repeat the picture.
    slot->set_reading(true);
    loop.tick(zero + std::chrono::nanoseconds(3 * kSecondNs), false);
    EXPECT_EQ(loop.frame_counts().repeated, 2u);
    slot->set_reading(false);
}

TEST(FramePipeline, ACapturedFrameGoesBackToItsPoolOnceConvertedWhileTheEncoderIsHeldUp)
{
    auto writer = std::make_unique<PreparingWriter>();
    auto shared = writer->shared();
    WriteAhead ahead(std::move(writer), 8);
    platform::FramePool pool(kFormat.width, kFormat.height, 2);
    for (uint8_t value = 1; value <= 6; ++value) {
        std::shared_ptr<platform::Frame> frame;
        // The pool holds two buffers: a third frame only once an earlier one was converted.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!frame && std::chrono::steady_clock::now() < deadline) {
            frame = pool.acquire();
            if (!frame)
                std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(frame) << "frame " << int(value) << " found no buffer: the held-up encoder kept them";
        std::fill(frame->pixels().begin(), frame->pixels().end(), value);
        EXPECT_TRUE(ahead.offer_video_frame(std::move(frame), value, 0));
    }
    open_gate(shared->gate);
    ahead.finish();
    EXPECT_EQ(shared->values, (std::vector<uint8_t> { 1, 2, 3, 4, 5, 6 })) << "each write keeps its own picture, in order";
    EXPECT_EQ(shared->gate.times, (std::vector<int64_t> { 1, 2, 3, 4, 5, 6 }));
}

TEST(FramePipeline, APictureThatCannotBeConvertedFailsTheNextCallWithItsText)
{
    auto writer = std::make_unique<PreparingWriter>();
    auto shared = writer->shared();
    shared->refused = 2;
    open_gate(shared->gate);
    // Room for one picture: a write waits until the picture before it has gone through.
    WriteAhead ahead(std::move(writer), 1);
    std::vector<uint8_t> frame(size_t(kFormat.width) * kFormat.height * 4, 1);
    ahead.write_video_sample(frame, 0, 0);
    std::fill(frame.begin(), frame.end(), uint8_t(2));
    ahead.write_video_sample(frame, 1, 0);
    std::string error;
    auto failure_of = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const core::AppError& failure) {
            if (error.empty())
                error = failure.what();
        }
    };
    // The third picture fails at once if the refusal is known already, else it waits until the
    // refused picture has gone through; the call after it fails in either case.
    std::fill(frame.begin(), frame.end(), uint8_t(3));
    failure_of([&] { ahead.write_video_sample(frame, 2, 0); });
    failure_of([&] { ahead.write_audio_sample(std::vector<uint8_t>(4, 0), 0); });
    EXPECT_EQ(error, "Could not write a frame: the picture could not be converted");
    EXPECT_THROW(ahead.finish(), core::AppError);
    EXPECT_EQ(shared->values, (std::vector<uint8_t> { 1 })) << "nothing after the failed picture is written";
}
