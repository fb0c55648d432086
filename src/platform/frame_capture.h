#pragma once

#include "platform/capture_geometry.h"
#include "platform/capture_target.h"
#include "platform/frame_pool.h"
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrenic::platform {

// The latest picture of a running capture, handed from the capture's own thread to the recorder.
// Frames that arrive faster than they are read replace each other. The pictures live in the slot's
// pool: a reader holds the latest one without copying it, and the capture fills another meanwhile.
class FrameSlot {
public:
    // Enough for the capture to fill one picture while the latest waits and a reader holds one.
    static constexpr size_t kMinimumFrames = 3;

    FrameSlot(uint32_t width, uint32_t height)
        : m_width(width)
        , m_height(height)
        , m_pool(width, height, kMinimumFrames)
    {
    }

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    // Where the capture takes the buffers it fills; readers that keep frames raise its capacity.
    FramePool& pool() { return m_pool; }

    // Hands `fill` a frame buffer (width x height BGRA, rows top-down, tightly packed) that nobody
    // else touches, then makes it the latest frame and marks a good frame: the capture's error, if
    // any, is cleared. Called from one capture thread. When every buffer is held by a reader the
    // picture is not taken and counted as missed; the slot keeps the previous frame.
    // The frame's arrival is the moment it was handed over, unless the capture knows when it read
    // the picture.
    template<typename Fill>
    void deliver(Fill&& fill, std::optional<std::chrono::steady_clock::time_point> arrival = std::nullopt)
    {
        auto frame = m_pool.acquire();
        if (!frame) {
            m_missed.fetch_add(1);
            return;
        }
        fill(frame->pixels());
        publish(std::move(frame), arrival);
    }

    // Makes a frame taken from pool() and filled the latest frame, as deliver does.
    void publish(std::shared_ptr<Frame> frame, std::optional<std::chrono::steady_clock::time_point> arrival = std::nullopt)
    {
        frame->arrival = arrival.value_or(std::chrono::steady_clock::now());
        {
            std::lock_guard lock(m_frame_mutex);
            m_latest = std::move(frame);
            m_fresh = true;
        }
        m_changed.notify_all();
        {
            std::lock_guard lock(m_error_mutex);
            m_error.reset();
        }
        m_ready.store(true);
    }

    // When the reader takes its pictures: at `zero` + n x `interval`. A capture that knows it times
    // its reads to finish just before each, so every reading finds a picture of that moment.
    void set_reading_times(std::chrono::steady_clock::time_point zero, std::chrono::nanoseconds interval)
    {
        std::lock_guard lock(m_frame_mutex);
        m_reading_zero = zero;
        m_reading_interval = interval;
    }
    // The next reading time later than `after`, less `lead`; none before set_reading_times.
    std::optional<std::chrono::steady_clock::time_point> next_reading(
        std::chrono::steady_clock::time_point after, std::chrono::nanoseconds lead) const
    {
        std::lock_guard lock(m_frame_mutex);
        if (m_reading_interval.count() <= 0)
            return std::nullopt;
        auto from = after + lead;
        int64_t n = from <= m_reading_zero ? 0 : (from - m_reading_zero) / m_reading_interval + 1;
        return m_reading_zero + n * m_reading_interval - lead;
    }

    // A picture the capture could not take for want of a free buffer.
    void count_missed() { m_missed.fetch_add(1); }
    uint64_t missed() const { return m_missed.load(); }

    // A frame that could not be read; the slot keeps the previous frame.
    void report_error(std::string text)
    {
        std::lock_guard lock(m_error_mutex);
        m_error = std::move(text);
    }

    // True once a good frame has arrived; never reset.
    bool frame_ready() const { return m_ready.load(); }
    // True while the latest frame has not been taken since it arrived.
    bool unread() const
    {
        std::lock_guard lock(m_frame_mutex);
        return m_fresh;
    }

    // The error of the last attempt when it failed; none after a good frame.
    std::optional<std::string> capture_error() const
    {
        std::lock_guard lock(m_error_mutex);
        return m_error;
    }

    // The latest frame, shared and not copied; none before the first. `fresh` tells whether it
    // arrived since the last call.
    FrameRef latest(bool* fresh = nullptr)
    {
        std::lock_guard lock(m_frame_mutex);
        return take(fresh);
    }

    // A capture marks each read of the screen while it is under way.
    void set_reading(bool reading)
    {
        {
            std::lock_guard lock(m_frame_mutex);
            m_reading = reading;
        }
        m_changed.notify_all();
    }

    // As latest(), but when no frame arrived since the last call and a read is under way, first
    // waits for that read to end, until `until` at the latest.
    FrameRef latest_after_read(std::chrono::steady_clock::time_point until, bool* fresh = nullptr)
    {
        std::unique_lock lock(m_frame_mutex);
        m_changed.wait_until(lock, until, [this] { return m_fresh || !m_reading; });
        return take(fresh);
    }

    // Copies the latest frame into `frame` when one arrived since the last call; otherwise `frame`
    // keeps what it holds. False before the first frame.
    bool take_latest(std::vector<uint8_t>& frame)
    {
        std::chrono::steady_clock::time_point arrival;
        return take_latest(frame, arrival);
    }

    // As above; `arrival` becomes the arrival of the frame copied in, and is left alone when `frame`
    // keeps what it holds.
    bool take_latest(std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point& arrival)
    {
        if (!frame_ready())
            return false;
        bool fresh = false;
        auto latest = this->latest(&fresh);
        if (fresh && latest) {
            auto pixels = latest->pixels();
            frame.assign(pixels.begin(), pixels.end());
            arrival = latest->arrival;
        }
        return true;
    }

private:
    FrameRef take(bool* fresh)
    {
        if (fresh)
            *fresh = m_fresh;
        m_fresh = false;
        return m_latest;
    }

    uint32_t m_width;
    uint32_t m_height;
    FramePool m_pool;
    mutable std::mutex m_frame_mutex;
    std::condition_variable m_changed;
    FrameRef m_latest;
    bool m_fresh = false;
    bool m_reading = false;
    std::chrono::steady_clock::time_point m_reading_zero {};
    std::chrono::nanoseconds m_reading_interval { 0 };
    std::atomic<uint64_t> m_missed { 0 };
    mutable std::mutex m_error_mutex;
    std::optional<std::string> m_error;
    std::atomic<bool> m_ready { false };
};

// A running capture of a display, an area or a window, cursor included unless asked otherwise, at a fixed rate on its
// own thread. Destroying it stops and joins that thread and gives back what it took from the display server.
class FrameCapture {
public:
    virtual ~FrameCapture() = default;

    virtual std::shared_ptr<FrameSlot> slot() const = 0;

    // Whether hide_windows can keep windows out of the pictures on this desktop.
    virtual bool can_hide_windows() const = 0;
    // Windows whose rectangles are painted over with what lies beneath them (black where nothing
    // does) in every later frame. X11 cannot leave a window out of a screen capture, so this is
    // how our own windows stay out of recordings.
    virtual void hide_windows(std::vector<WindowId> windows) = 0;
};

// The frame size of a capture starting now, made even (at least 2): the target's output size, or for a
// window its current frame size. Throws "That window is no longer open. Choose it again." for a
// window that has gone.
PixelSize capture_frame_size(const CaptureTarget& target);

// Whether the pointer is drawn into the frames.
enum class PointerInFrames { Drawn, LeftOut };

// The start's failure when a stop request ended its wait on the desktop's dialog.
inline constexpr const char* kStartCancelled = "Recording was cancelled before it started.";

// What a start does while the desktop's own screen-sharing dialog is open (the portal of a Wayland
// desktop): `dialog_open` is told once, and a stop request on `stop` ends the wait, the start then
// throwing "Recording was cancelled before it started.".
struct DialogWait {
    std::function<void()> dialog_open;
    std::stop_token stop;
};

// Starts capturing `fps` frames a second at `size`. Throws AppError with the user's text when the
// capture cannot start ("Could not capture that display: ...", "Could not capture that window (...).
// Choose it again.", "Could not start screen capture: ...").
// `hidden` are windows kept out from the first frame on, as hide_windows does later.
std::unique_ptr<FrameCapture> start_frame_capture(const CaptureTarget& target, PixelSize size, uint32_t fps,
    PointerInFrames pointer = PointerInFrames::Drawn, std::vector<WindowId> hidden = {}, const DialogWait& wait = {});
}
