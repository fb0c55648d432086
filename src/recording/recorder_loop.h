#pragma once

#include "core/channel.h"
#include "platform/audio_capture.h"
#include "platform/frame_capture.h"
#include "platform/media_writer.h"
#include "recording/recording_clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::recording {

// The one message the recorder thread is sent. A closed channel means the same.
enum class RecorderControl { Stop };
using ControlChannel = core::Channel<RecorderControl>;

// Where the loop reads the time and how it waits for its next tick: the monotonic clock and a receive
// with a time-out, or a scripted clock in tests.
struct LoopClock {
    std::function<Instant()> now;
    // Waits until `deadline` or a message (or the channel's close), whichever comes first; true for a
    // stop. A deadline that has passed only looks at the channel.
    std::function<bool(ControlChannel&, Instant deadline)> wait_for_stop;

    static LoopClock monotonic();
};

// What became of the ticks' pictures.
struct FrameCounts {
    // Handed to the writer.
    uint64_t written = 0;
    // Left out because the writer's queue was full: the file's time line has a gap there.
    uint64_t dropped = 0;
    // Written again because the capture delivered no newer picture in time (paused ticks not counted).
    uint64_t repeated = 0;
    // Ticks written while the capture was failing: the file shows the last good picture for them.
    uint64_t without_capture = 0;
};

// Writes the frames and the mixed sound of a running recording at a fixed rate: every tick one
// picture (the latest captured one, black while paused) and the sound that fell due since the last
// tick, all timed from `video_zero`. Pictures are handed on as they lie in the capture's pool, never
// copied; a writer that queues them (WriteAhead) converts and encodes them on its own thread.
class RecorderLoop {
public:
    RecorderLoop(std::unique_ptr<platform::Mp4Writer> writer, std::shared_ptr<platform::FrameSlot> frames,
        std::vector<std::shared_ptr<platform::AudioQueue>> sound, platform::VideoFormat format, Instant video_zero,
        LoopClock clock = LoopClock::monotonic());

    std::chrono::nanoseconds interval() const { return m_interval; }

    // One tick at `now`: the sound due by then, and a frame unless the frame time it falls on was
    // written already; throws the writer's AppError.
    void tick(Instant now, bool paused);

    // Ticks until a stop (or a closed channel) arrives or a write fails, then ticks once more after a
    // stop. Answers the failed write's text. `every_half_second` runs from video time zero + 500 ms on;
    // `capture_problem` is told once each time the capture starts failing after a good frame, and
    // once when the writer first has to leave pictures out.
    std::optional<std::string> run(ControlChannel& control, const std::atomic<bool>& paused,
        const std::function<void()>& every_half_second, const std::function<void(const std::string&)>& capture_problem);

    // Drains the encoders and closes the file; throws the writer's AppError.
    void finish();

    int64_t audio_frames_written() const { return m_audio_frames_written; }
    const FrameCounts& frame_counts() const { return m_counts; }
    // The capture's first failure during the recording, if it failed at all.
    const std::optional<std::string>& first_capture_error() const { return m_first_capture_error; }

private:
    // The frame time at or before `at` (nearest: the closest one), counted in intervals from zero.
    int64_t slot_at(Instant at, bool nearest) const;

    std::unique_ptr<platform::Mp4Writer> m_writer;
    std::shared_ptr<platform::FrameSlot> m_frames;
    std::vector<std::shared_ptr<platform::AudioQueue>> m_sound;
    platform::VideoFormat m_format;
    Instant m_video_zero;
    LoopClock m_clock;
    std::chrono::nanoseconds m_interval;
    int64_t m_frame_duration;
    platform::FrameRef m_black;
    platform::FrameRef m_last;
    FrameCounts m_counts;
    std::vector<std::vector<float>> m_drained;
    std::vector<uint8_t> m_pcm;
    int64_t m_audio_frames_written = 0;
    bool m_sound_paused = false;
    int64_t m_last_slot = -1;
    std::optional<std::string> m_first_capture_error;
};

}
