#include "recording/recorder_loop.h"

#include "recording/audio_mix.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrenic::recording {

namespace {

constexpr auto kReexcludeEvery = std::chrono::milliseconds(500);

int64_t audio_frames_due(std::chrono::nanoseconds elapsed)
{
    double due = std::floor(double(elapsed.count()) / 1e9 * platform::kAudioSampleRate);
    if (std::isnan(due))
        return 0;
    if (due >= double(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(due);
}

}

LoopClock LoopClock::monotonic()
{
    return { monotonic_now, [](ControlChannel& control, Instant deadline) {
                auto now = monotonic_now();
                auto message = now < deadline ? control.receive_for(deadline - now) : control.try_receive();
                return message.has_value() || control.is_closed();
            } };
}

RecorderLoop::RecorderLoop(std::unique_ptr<platform::Mp4Writer> writer, std::shared_ptr<platform::FrameSlot> frames,
    std::vector<std::shared_ptr<platform::AudioQueue>> sound, platform::VideoFormat format, Instant video_zero,
    LoopClock clock)
    : m_writer(std::move(writer))
    , m_frames(std::move(frames))
    , m_sound(std::move(sound))
    , m_format(format)
    , m_video_zero(video_zero)
    , m_clock(std::move(clock))
    , m_interval(std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(format.fps, 1)))
    , m_frame_duration(m_interval.count() / 100)
    , m_black(std::make_shared<const platform::Frame>(format.width, format.height,
          std::make_unique<platform::HeapFrameMemory>(size_t(format.width) * format.height * 4)))
{
    m_frames->set_reading_times(m_video_zero, m_interval);
}

int64_t RecorderLoop::slot_at(Instant at, bool nearest) const
{
    if (at <= m_video_zero)
        return 0;
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at - m_video_zero);
    if (nearest)
        since += m_interval / 2;
    return since / m_interval;
}

void RecorderLoop::tick(Instant now, bool paused)
{
    auto elapsed = now > m_video_zero ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_video_zero)
                                      : std::chrono::nanoseconds(0);

    // Frames lie on the grid of the frame rate from video time zero. A picture the capture delivered
    // since the last tick goes where it was captured (a tick that woke late leaves no gap); a picture
    // written again, or black, goes where the tick is. A tick whose place is taken writes no frame:
    // the one before lasts until the next.
    const platform::FrameRef* picture = &m_black;
    std::optional<Instant> captured;
    bool repeat = false;
    if (!paused && m_frames->frame_ready()) {
        bool fresh = false;
        // A read that ends within half a frame still makes this frame: its picture is a few
        // milliseconds younger than the frame's time, where the last one would be a whole frame older.
        auto latest = m_frames->latest_after_read(std::chrono::steady_clock::now() + m_interval / 2, &fresh);
        if (latest && latest->width() == m_format.width && latest->height() == m_format.height) {
            repeat = !fresh && latest == m_last;
            if (fresh)
                captured = latest->arrival;
            m_last = std::move(latest);
            picture = &m_last;
        }
    }
    // A picture read just after the tick (within the half frame waited for) makes this tick's frame
    // while it is still unwritten: the next one's place would leave this one's empty.
    int64_t now_slot = slot_at(now, false);
    int64_t slot = std::max(captured ? std::min(slot_at(*captured, true), now_slot) : now_slot, m_last_slot + 1);
    if (slot <= now_slot + (captured ? 1 : 0)) {
        m_last_slot = slot;
        int64_t t = int64_t(slot) * m_interval.count() / 100;
        if (m_writer->offer_video_frame(*picture, t, m_frame_duration))
            ++m_counts.written;
        else
            ++m_counts.dropped;
        if (repeat)
            ++m_counts.repeated;
    }

    if (m_sound.empty())
        return;
    int64_t due = audio_frames_due(elapsed);
    int64_t n = due - m_audio_frames_written;
    if (n <= 0)
        return;
    m_pcm.clear();
    // The first tick after a pause still finds in the queues what was captured between the last
    // paused tick and the resume: that is paused sound, so it is cleared, and this tick stays silent.
    bool silent = paused || m_sound_paused;
    m_sound_paused = paused;
    if (silent) {
        for (auto& queue : m_sound)
            platform::clear_audio_queue(*queue);
        m_pcm.assign(size_t(n) * platform::kAudioBytesPerFrame, 0);
    } else {
        m_drained.clear();
        for (auto& queue : m_sound)
            m_drained.push_back(platform::drain_audio_queue(*queue, size_t(n)));
        mix_to_pcm16(m_drained, size_t(n) * platform::kAudioChannels, m_pcm);
    }
    m_writer->write_audio_sample(m_pcm, m_audio_frames_written * platform::kMediaTicksPerSecond / platform::kAudioSampleRate);
    m_audio_frames_written = due;
}

std::optional<std::string> RecorderLoop::run(ControlChannel& control, const std::atomic<bool>& paused,
    const std::function<void()>& every_half_second, const std::function<void(const std::string&)>& capture_problem)
{
    auto lag_limit = 3 * m_interval;
    Instant next_deadline = m_video_zero;
    Instant next_reexclusion = m_video_zero + kReexcludeEvery;
    bool problem_told = false;
    bool drops_told = false;
    for (;;) {
        if (m_clock.wait_for_stop(control, next_deadline))
            break;
        auto now = m_clock.now();
        try {
            tick(now, paused.load());
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        auto problem = m_frames->capture_error();
        if (problem) {
            ++m_counts.without_capture;
            if (!m_first_capture_error)
                m_first_capture_error = problem;
        }
        if (problem && !problem_told && capture_problem)
            capture_problem("Screen capture stopped: " + *problem + ". The recording goes on with the last picture.");
        problem_told = problem.has_value();
        if (m_counts.dropped > 0 && !drops_told && capture_problem) {
            capture_problem("The recording is leaving out pictures: the computer cannot encode them fast enough.");
            drops_told = true;
        }
        if (now >= next_reexclusion) {
            if (every_half_second)
                every_half_second();
            next_reexclusion = now + kReexcludeEvery;
        }
        next_deadline += m_interval;
        auto fresh = m_clock.now();
        if (next_deadline + lag_limit < fresh) {
            // The schedule starts again one frame on, still on the grid of the frame times.
            next_deadline = m_video_zero + (slot_at(fresh, false) + 1) * m_interval;
            m_frames->set_reading_times(next_deadline, m_interval);
        }
    }
    try {
        tick(m_clock.now(), paused.load());
    } catch (const std::exception&) {
        // The last tick only adds what fell due since the one before; the file is whole without it.
    }
    return std::nullopt;
}

void RecorderLoop::finish()
{
    m_writer->finish();
}

}
