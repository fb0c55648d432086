/*
 * Checks when the recorder loop writes frames and sound, without an encoder or a real capture. A
 * frame slot supplies pictures, audio queues supply sound, and the writer below keeps what it is
 * given. Some tests call `tick` with chosen instants; others let `run` go by a clock whose wait
 * moves a made-up time, so that stalls and late wake-ups come out the same on any machine. The
 * last test uses real time and a stop from another thread. The loop takes over the writer, so a
 * test fetches the shared list of writes before handing the writer on.
 */
#include "recording_fixture.h"

#include "recording/recorder_loop.h"

#include <algorithm>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the loop waits or a write takes time.
struct ScriptedClock {
    Instant now = monotonic_now();

    // The first function tells the time; the second waits until the deadline and returns true if
    // the loop should end instead. Both refer to this object, so it must outlive the loop.
    LoopClock loop_clock()
    {
        return { [this] { return now; }, [this](ControlChannel& control, Instant deadline) {
                    // Looked at before the time moves, so a stop that is already there ends the
                    // wait without using any time.
                    if (control.try_receive() || control.is_closed())
                        return true;
                    // After a stall the deadline may already have passed. `max` keeps the clock
                    // from running backwards, and such a wait returns at once.
                    now = std::max(now, deadline);
                    return false;
                } };
    }
};

// Keeps what it is given. With a scripted clock, the chosen video write takes `stall` and the
// channel closes after `stop_after` video writes.
class RecordingWriter final : public platform::Mp4Writer {
public:
    // `time` is in units of 100 ns, so 1,000,000 is a tenth of a second.
    struct Write {
        bool video = false;
        int64_t time = 0;
        std::vector<uint8_t> bytes;
    };

    explicit RecordingWriter(bool audio)
        : m_audio(audio)
    {
    }

    // The writer does not own the clock or the channel, so both must outlive it. `stalling_write`
    // counts from 0 and `stop_after` from 1: with 10 and 16, the eleventh write stalls and the
    // channel closes during the sixteenth.
    void script(ScriptedClock* clock, ControlChannel* control, size_t stalling_write, std::chrono::milliseconds stall,
        size_t stop_after)
    {
        m_clock = clock;
        m_control = control;
        m_stalling_write = stalling_write;
        m_stall = stall;
        m_stop_after = stop_after;
    }

    bool has_video() const override { return true; }
    bool has_audio() const override { return m_audio; }
    // One frame at 60 fps, 16.6666 ms, in units of 100 ns.
    int64_t frame_duration() const override { return 166'666; }

    void write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t) override
    {
        // Moving the clock inside the write makes the loop see a slow encoder: the time has passed
        // when the call returns.
        if (m_clock && m_video_writes == m_stalling_write)
            m_clock->now += m_stall;
        ++m_video_writes;
        // The count has already gone up here, so the write that reaches `stop_after` is still
        // kept. The loop finds the closed channel at its next wait.
        if (m_control && m_video_writes == m_stop_after)
            m_control->close();
        m_writes->push_back({ true, time, { frame.begin(), frame.end() } });
    }

    void write_audio_sample(std::span<const uint8_t> pcm, int64_t time) override
    {
        m_writes->push_back({ false, time, { pcm.begin(), pcm.end() } });
    }

    void finish() override { }

    // Shared, so the list can still be read after the loop has destroyed the writer.
    std::shared_ptr<std::vector<Write>> writes() const { return m_writes; }

private:
    bool m_audio;
    ScriptedClock* m_clock = nullptr;
    ControlChannel* m_control = nullptr;
    size_t m_stalling_write = 0;
    std::chrono::milliseconds m_stall {};
    size_t m_stop_after = 0;
    size_t m_video_writes = 0;
    std::shared_ptr<std::vector<Write>> m_writes = std::make_shared<std::vector<Write>>();
};

constexpr platform::VideoFormat kLoopFormat { 4, 2, 60, 4'000'000, 16 };

// The picture is delivered once and every byte has the same value, so a test can tell it from the
// black of a pause by its bytes.
std::shared_ptr<platform::FrameSlot> slot_with_colour(uint8_t value)
{
    auto slot = std::make_shared<platform::FrameSlot>(kLoopFormat.width, kLoopFormat.height);
    slot->deliver([&](std::span<uint8_t> frame) { std::fill(frame.begin(), frame.end(), value); });
    return slot;
}

std::vector<int64_t> video_times(const std::vector<RecordingWriter::Write>& writes)
{
    std::vector<int64_t> times;
    for (const auto& write : writes) {
        if (write.video)
            times.push_back(write.time);
    }
    return times;
}

// Video timestamps of a loop whose 11th write stalls for `stall`, stopped after 16 writes.
std::vector<int64_t> times_around_a_stall(std::chrono::milliseconds stall)
{
    ScriptedClock clock;
    ControlChannel control;
    auto writer = std::make_unique<RecordingWriter>(false);
    writer->script(&clock, &control, 10, stall, 16);
    auto writes = writer->writes();
    // The clock's present time is also the loop's zero, so the first frame is due at once.
    RecorderLoop loop(std::move(writer), slot_with_colour(0x55), {}, kLoopFormat, clock.now, clock.loop_clock());
    std::atomic<bool> paused { false };
    EXPECT_FALSE(loop.run(control, paused, {}, {}));
    return video_times(*writes);
}

// What a loop on `slot` wrote, run from `zero` with `clock` until the clock stops it.
struct ScriptedRun {
    std::vector<RecordingWriter::Write> writes;
    FrameCounts counts;
};

ScriptedRun run_until_stopped(std::shared_ptr<platform::FrameSlot> slot, Instant zero, LoopClock clock)
{
    // Nothing is ever sent on this channel, so the loop ends just when the given clock's wait
    // returns true.
    ControlChannel control;
    auto writer = std::make_unique<RecordingWriter>(false);
    auto writes = writer->writes();
    RecorderLoop loop(std::move(writer), std::move(slot), {}, kLoopFormat, zero, std::move(clock));
    std::atomic<bool> paused { false };
    EXPECT_FALSE(loop.run(control, paused, {}, {}));
    return { *writes, loop.frame_counts() };
}

// Twelve frames one after another on the 60 fps grid from zero, the first with the picture
// filled with `first` and each next with the next value; `what` names the case.
void expect_twelve_frames_in_turn(
    const std::vector<RecordingWriter::Write>& writes, uint8_t first, const std::string& what = {})
{
    constexpr int64_t kIntervalNs = 16'666'666;
    std::vector<int64_t> expected;
    std::vector<uint8_t> pictures;
    for (int frame = 0; frame < 12; ++frame) {
        // Multiplied before it is divided, so rounding doesn't add up: frame 3 is 49,999,998 / 100
        // = 499,999, while three times 166,666 would be 499,998.
        expected.push_back(frame * kIntervalNs / 100);
        pictures.push_back(uint8_t(first + frame));
    }
    std::vector<uint8_t> written;
    for (const auto& write : writes)
        written.push_back(write.bytes.at(0));
    EXPECT_EQ(video_times(writes), expected) << what;
    EXPECT_EQ(written, pictures) << what;
}

TEST(RecorderLoop, TicksThatReadTheSameClockGetIncreasingTimes)
{
    auto writer = std::make_unique<RecordingWriter>(false);
    auto writes = writer->writes();
    auto zero = monotonic_now();
    RecorderLoop loop(std::move(writer), slot_with_colour(0x55), {}, kLoopFormat, zero);
    // Ticks before zero are timed at 0. The second one and the tick at 1 ms still lie in frame 0
    // and write nothing; 17 ms is past 16.67 ms and makes frame 1.
    loop.tick(zero - 5ms, false);
    loop.tick(zero - 5ms, false);
    loop.tick(zero + 1ms, false);
    loop.tick(zero + 17ms, false);
    EXPECT_EQ(video_times(*writes), (std::vector<int64_t> { 0, 166'666 }))
        << "a tick within the time of the frame before writes none";
}

TEST(RecorderLoop, AFrameIsTimedByItsCaptureSoALateWakeUpLeavesNoGap)
{
    // The capture reads each picture just before its frame time; the loop wakes 0.7 frames late
    // for the sixth frame. Every picture gets its own frame time, none is written twice.
    constexpr int64_t kIntervalNs = 16'666'666;
    auto interval = std::chrono::nanoseconds(kIntervalNs);
    ScriptedClock clock;
    auto zero = clock.now;
    auto slot = std::make_shared<platform::FrameSlot>(kLoopFormat.width, kLoopFormat.height);
    int captured = 0;
    // Picture n is stamped 1 ms before the time of frame n and filled with n. Each call delivers
    // those due by `until`, so a late wake-up finds what a real capture would have left in the
    // slot.
    auto capture_until = [&](Instant until) {
        while (zero + captured * interval - 1ms <= until) {
            slot->deliver([&](std::span<uint8_t> frame) { std::fill(frame.begin(), frame.end(), uint8_t(captured)); },
                zero + captured * interval - 1ms);
            ++captured;
        }
    };
    capture_until(zero);
    int wakes = 0;
    LoopClock late { [&] { return clock.now; }, [&](ControlChannel&, Instant deadline) {
                        // The first wait is for frame 0, so twelve waits give twelve frames and
                        // the thirteenth ends the run.
                        if (++wakes > 12)
                            return true;
                        // 0.7 of an interval is 11.7 ms, and the next picture is stamped 15.7 ms
                        // after the deadline. The late wake-up therefore doesn't lose a picture.
                        clock.now = std::max(clock.now, deadline + (wakes == 6 ? interval * 7 / 10 : 0ns));
                        capture_until(clock.now);
                        return false;
                    } };
    auto run = run_until_stopped(slot, zero, late);
    expect_twelve_frames_in_turn(run.writes, 0);
    EXPECT_EQ(run.counts.repeated, 0u);
}

TEST(RecorderLoop, APictureReadJustAfterItsTickMakesThatTicksFrame)
{
    // Each read ends a little after the tick that waits for it (0.4 to 0.6 frames late): the
    // frames still follow one another on the grid, without a hole, each with its own picture.
    constexpr int64_t kIntervalNs = 16'666'666;
    auto interval = std::chrono::nanoseconds(kIntervalNs);
    // The two delays lie on either side of half an interval. Rounding the capture time to the
    // nearest frame would put the first in the tick's own frame and the second in the one after.
    for (auto late : { interval * 4 / 10, interval * 6 / 10 }) {
        ScriptedClock clock;
        auto zero = clock.now;
        auto slot = std::make_shared<platform::FrameSlot>(kLoopFormat.width, kLoopFormat.height);
        int wakes = 0;
        LoopClock reading { [&] { return clock.now; }, [&](ControlChannel&, Instant deadline) {
                               if (++wakes > 12)
                                   return true;
                               clock.now = std::max(clock.now, deadline);
                               // The picture arrives during the wait but is stamped later than the
                               // tick. It is filled with the number of the wait, so the first one
                               // is 1.
                               slot->deliver([&](std::span<uint8_t> frame) {
                                   std::fill(frame.begin(), frame.end(), uint8_t(wakes));
                               },
                                   clock.now + late);
                               return false;
                           } };
        auto run = run_until_stopped(slot, zero, reading);
        expect_twelve_frames_in_turn(run.writes, 1, "read " + std::to_string(late.count()) + " ns after the tick");
    }
}

TEST(RecorderLoop, ShortStallIsWorkedOffAndLongStallRestartsTheSchedule)
{
    // At 60 fps three intervals are 50 ms: 40 ms of stall is caught up by ticks without waiting,
    // 200 ms restarts the ticks one interval after the stall, with a gap in the timestamps. Every
    // time stays on the frame rate's grid, and no time is written twice.
    constexpr int64_t kIntervalNs = 16'666'666;
    auto frame_time = [](int64_t frame) { return frame * kIntervalNs / 100; };
    auto short_stall = times_around_a_stall(std::chrono::milliseconds(40));
    ASSERT_EQ(short_stall.size(), 16u) << "16 ticks; the last one falls within the frame before it";
    // The stalled write keeps the time of frame 10, because its time was settled before the stall.
    EXPECT_EQ(short_stall[10], frame_time(10));
    // Frame 10 is at 166.7 ms, and 40 ms later it is 206.7 ms, or 12.4 intervals. Frame 11 is
    // therefore left out and the next one is frame 12.
    EXPECT_EQ(short_stall[11], frame_time(12)) << "at once after the stall, at the frame time it reached";
    EXPECT_EQ(short_stall[12], frame_time(13)) << "the backlog is ticked off without a frame, back on the schedule";
    EXPECT_EQ(short_stall[15], frame_time(16));

    auto long_stall = times_around_a_stall(std::chrono::milliseconds(200));
    ASSERT_EQ(long_stall.size(), 16u);
    // 166.7 ms and 200 ms make 366.7 ms, which is 22 intervals; the schedule starts again one
    // later.
    EXPECT_EQ(long_stall[11], frame_time(23)) << "one interval after the stall";
    EXPECT_EQ(long_stall[12], frame_time(24)) << "no catching up";
}

TEST(RecorderLoop, PausedTicksWriteBlackAndSilenceAndEmptyTheQueues)
{
    auto writer = std::make_unique<RecordingWriter>(true);
    auto writes = writer->writes();
    auto queue = std::make_shared<platform::AudioQueue>();
    // 9,600 values are 4,800 stereo frames, or 0.1 s at 48 kHz: just what the first tick needs.
    // Silence there can't come from a lack of sound.
    std::vector<float> loud(9'600, 0.5f);
    platform::push_audio_samples(*queue, loud.data(), loud.size());
    auto zero = monotonic_now();
    RecorderLoop loop(std::move(writer), slot_with_colour(0x55), { queue }, kLoopFormat, zero);

    loop.tick(zero + 100ms, true);
    EXPECT_EQ(platform::queued_audio_values(*queue), 0u);
    loop.tick(zero + 150ms, false);

    // Each tick writes its picture and then its sound, so writes 0 and 1 belong to the paused tick
    // and 2 and 3 to the next.
    ASSERT_EQ(writes->size(), 4u);
    EXPECT_EQ((*writes)[0].bytes, std::vector<uint8_t>(kLoopFormat.width * kLoopFormat.height * 4, 0));
    EXPECT_EQ((*writes)[1].bytes, std::vector<uint8_t>(4'800 * 4, 0)) << "0.1 s of silence";
    EXPECT_EQ((*writes)[1].time, 0);
    EXPECT_EQ((*writes)[2].bytes, std::vector<uint8_t>(kLoopFormat.width * kLoopFormat.height * 4, 0x55));
    EXPECT_EQ((*writes)[3].time, 1'000'000);
    // 50 ms are 2,400 frames of two 16-bit values, 4 bytes each. They start at 0.1 s, where the
    // silence ended, so the pause leaves no hole in the sound.
    EXPECT_EQ((*writes)[3].bytes.size(), 2'400u * 4) << "the sound due since the last tick";
    EXPECT_EQ(loop.audio_frames_written(), 7'200);
}

TEST(RecorderLoop, SoundCapturedBetweenTheLastPausedTickAndTheResumeStaysOut)
{
    auto writer = std::make_unique<RecordingWriter>(true);
    auto writes = writer->writes();
    auto queue = std::make_shared<platform::AudioQueue>();
    std::vector<float> loud(4'800, 0.5f);
    auto zero = monotonic_now();
    RecorderLoop loop(std::move(writer), slot_with_colour(0x55), { queue }, kLoopFormat, zero);
    // Silence is all zero bytes, so a single other byte means that captured sound was written.
    auto sound_of = [&](size_t write) {
        const auto& pcm = (*writes)[write].bytes;
        return std::any_of(pcm.begin(), pcm.end(), [](uint8_t byte) { return byte != 0; });
    };

    loop.tick(zero + 100ms, true);
    // Captured while still paused, after that tick: the first tick after the resume finds it.
    platform::push_audio_samples(*queue, loud.data(), loud.size());
    // The queue holds 4,800 values, exactly the 50 ms this tick needs. It writes silence and
    // empties the queue all the same, because the tick before it was paused.
    loop.tick(zero + 150ms, false);
    ASSERT_EQ(writes->size(), 4u);
    EXPECT_FALSE(sound_of(3)) << "paused sound written after the resume";
    EXPECT_EQ(platform::queued_audio_values(*queue), 0u);

    platform::push_audio_samples(*queue, loud.data(), loud.size());
    // The tick before this one was not paused, so what is queued now is written.
    loop.tick(zero + 200ms, false);
    ASSERT_EQ(writes->size(), 6u);
    EXPECT_TRUE(sound_of(5)) << "the sound after the resume";
}

TEST(RecorderLoop, ASourceThatFallsBehindIsPaddedWithSilence)
{
    auto writer = std::make_unique<RecordingWriter>(true);
    auto writes = writer->writes();
    auto queue = std::make_shared<platform::AudioQueue>();
    std::vector<float> some(1'000, 0.25f);
    platform::push_audio_samples(*queue, some.data(), some.size());
    auto zero = monotonic_now();
    RecorderLoop loop(std::move(writer), slot_with_colour(0x55), { queue }, kLoopFormat, zero);
    loop.tick(zero + std::chrono::microseconds(16'667), false); // 800 frames, 1,600 values due

    ASSERT_EQ(writes->size(), 2u);
    const auto& pcm = (*writes)[1].bytes;
    // 1,600 values of two bytes are written although the queue held 1,000, so the sound keeps pace
    // with the clock.
    ASSERT_EQ(pcm.size(), 1'600u * 2);
    EXPECT_EQ(pcm[0], 0x00);
    // 8,192 is 0x2000, and the low byte comes first. Value 999 is the last captured one and value
    // 1,000 the first of the padding.
    EXPECT_EQ(pcm[1], 0x20) << "0.25 becomes 8192";
    EXPECT_EQ(pcm[999 * 2 + 1], 0x20);
    EXPECT_EQ(pcm[1'000 * 2 + 1], 0x00);
}

TEST(RecorderLoop, AStopWhileWaitingEndsAtOnceWithALastTick)
{
    auto writer = std::make_unique<RecordingWriter>(false);
    auto writes = writer->writes();
    platform::VideoFormat slow = kLoopFormat;
    // At one frame a second, a loop that slept until its next tick would return clearly later than
    // one woken by the stop.
    slow.fps = 1;
    auto zero = monotonic_now();
    RecorderLoop loop(std::move(writer), slot_with_colour(0x55), {}, slow, zero);
    ControlChannel control;
    std::atomic<bool> paused { false };
    Instant sent {};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        sent = monotonic_now();
        control.send(RecorderControl::Stop);
    });
    loop.run(control, paused, {}, {});
    auto returned = monotonic_now();
    // `sent` is written by the other thread, so it may be read only after the join.
    stopper.join();
    // Ended before the tick that would have followed the stop, with one frame for each tick before it.
    auto ticks_before_stop = (sent - zero) / loop.interval() + 1;
    // A stop sent after 100 ms gives 0 + 1 = 1 tick, so the loop must return before the one-second
    // mark and leave one frame.
    EXPECT_LT(returned, zero + ticks_before_stop * loop.interval());
    EXPECT_EQ(video_times(*writes).size(), size_t(ticks_before_stop)) << "the last tick falls within the frame's time";
}

}
