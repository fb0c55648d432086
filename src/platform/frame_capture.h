#pragma once

#include "platform/capture_geometry.h"
#include "platform/capture_target.h"
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrenic::platform {

// The latest picture of a running capture, handed from the capture's own thread to the recorder.
// Frames that arrive faster than they are read replace each other.
class FrameSlot {
public:
    FrameSlot(uint32_t width, uint32_t height)
        : m_width(width)
        , m_height(height)
    {
    }

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    // Hands `fill` a frame buffer (width x height BGRA, rows top-down, tightly packed) that nobody
    // else touches, then makes it the latest frame and marks a good frame: the capture's error, if
    // any, is cleared. Called from one capture thread.
    // The frame's arrival is the moment it was handed over.
    template<typename Fill>
    void deliver(Fill&& fill)
    {
        m_back.resize(size_t(m_width) * m_height * 4);
        fill(std::span<uint8_t>(m_back));
        {
            std::lock_guard lock(m_frame_mutex);
            m_latest.swap(m_back);
            m_latest_arrival = std::chrono::steady_clock::now();
            m_fresh = true;
        }
        {
            std::lock_guard lock(m_error_mutex);
            m_error.reset();
        }
        m_ready.store(true);
    }

    // A frame that could not be read; the slot keeps the previous frame.
    void report_error(std::string text)
    {
        std::lock_guard lock(m_error_mutex);
        m_error = std::move(text);
    }

    // True once a good frame has arrived; never reset.
    bool frame_ready() const { return m_ready.load(); }

    // The error of the last attempt when it failed; none after a good frame.
    std::optional<std::string> capture_error() const
    {
        std::lock_guard lock(m_error_mutex);
        return m_error;
    }

    // Swaps the latest frame into `frame` when one arrived since the last call, so neither side copies
    // a picture under the lock; otherwise `frame` keeps what it holds. False before the first frame.
    bool take_latest(std::vector<uint8_t>& frame)
    {
        std::chrono::steady_clock::time_point arrival;
        return take_latest(frame, arrival);
    }

    // As above; `arrival` becomes the arrival of the frame swapped in, and is left alone when `frame`
    // keeps what it holds.
    bool take_latest(std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point& arrival)
    {
        if (!frame_ready())
            return false;
        std::lock_guard lock(m_frame_mutex);
        if (m_fresh) {
            frame.swap(m_latest);
            arrival = m_latest_arrival;
            m_fresh = false;
        }
        return true;
    }

private:
    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint8_t> m_back;
    mutable std::mutex m_frame_mutex;
    std::vector<uint8_t> m_latest;
    std::chrono::steady_clock::time_point m_latest_arrival;
    bool m_fresh = false;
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

// Starts capturing `fps` frames a second at `size`. Throws AppError with the user's text when the
// capture cannot start ("Could not capture that display: ...", "Could not capture that window (...).
// Choose it again.", "Could not start screen capture: ...").
// `hidden` are windows kept out from the first frame on, as hide_windows does later.
std::unique_ptr<FrameCapture> start_frame_capture(const CaptureTarget& target, PixelSize size, uint32_t fps,
    PointerInFrames pointer = PointerInFrames::Drawn, std::vector<WindowId> hidden = {});
}
