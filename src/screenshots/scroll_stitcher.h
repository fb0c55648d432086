#pragma once

#include "core/json.h"
#include "platform/capture_target.h"
#include "platform/display.h"
#include "screenshots/screen_capture.h"
#include "screenshots/stitch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrenic::screenshots {

enum class ScrollStatus { Starting, Scrolling, Idle, Lost, Full, End, Error };

std::string_view scroll_status_text(ScrollStatus status);

// The payload of "scroll-capture-progress": {"height","width","status","auto","message"}.
struct ScrollProgress {
    uint64_t height = 0;
    uint64_t width = 0;
    ScrollStatus status = ScrollStatus::Starting;
    bool auto_scroll = false;
    // The error's text in "error" events; null otherwise.
    std::optional<std::string> message;
};

core::Json to_json(const ScrollProgress& progress);

// Everything the "scroll-capture" thread is given.
struct ScrollCaptureJob {
    // Sends the event "scroll-capture-progress" to the controls window; a failure to send is its own.
    std::function<void(const ScrollProgress&)> emit_progress;
    platform::CaptureSource source;
    // Shared with the session: stop asks the loop to end at the top of its next cycle; auto_scroll
    // is switched by the user and switched off by the loop at the end of the page or the row limit.
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> auto_scroll;
    // From scroll_target_rect, logical units.
    platform::Rect target;
    // Our windows that take wheel input away from the captured content (the controls), in desktop
    // pixels as they are now: auto-scroll moves the pointer off them.
    std::function<std::vector<platform::PixelRect>()> pointer_obstacles;
    // The loop's pauses between notches and cycles, and the clock it measures how long the content
    // has stayed still by.
    std::function<void(std::chrono::milliseconds)> sleep
        = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The captured rectangle in logical units: a display's bounds; for a window the bounds of the
// display under the pointer (else the primary, else display 0); for an area the area moved by its
// display's origin.
platform::Rect scroll_target_rect(const platform::CaptureSource& source);

// Wheel notches per auto-scroll cycle: about 45 percent of the height, 100 units a notch, 1 to 10.
uint32_t scroll_notch_count(double height);

// The target rectangle in desktop pixels (by the scale of the display under its centre), for
// keeping the pointer over the capture when no grab region is published; none when it is empty.
std::optional<platform::PixelRect> scroll_fallback_region(const platform::Rect& target);

// Where the pointer goes for auto-scroll: where it is when that lies in the region and on none of the
// obstacles; else the region's centre, or the first point of the region's middle column (from the
// centre outwards) that no obstacle covers; none when the region is empty or all covered.
std::optional<platform::PixelPoint> scroll_pointer_target(const platform::PixelRect& region,
    std::optional<platform::PixelPoint> pointer, const std::vector<platform::PixelRect>& obstacles);

// The body of the "scroll-capture" thread: grabs, stitches and reports until the stop flag is set or
// a grab fails. None when no frame was ever stored. With auto-scroll on, a cycle sends its notches,
// waits 260 ms and takes a picture; a cycle sends no notches while the content has not followed the
// last ones, so a program that draws late is never scrolled past what the last frame holds. The
// content is at its end after kUnchangedCyclesBeforeEnd cycles in a row that added nothing; any
// change of the picture starts the count again.
inline constexpr int kUnchangedCyclesBeforeEnd = 4;
std::optional<Stitcher> run_stitcher(ScrollCaptureJob job);

// The running thread and its result.
struct ScrollThread {
    std::thread thread;
    std::future<std::optional<Stitcher>> result;
};

// Starts run_stitcher on a thread named "scroll-capture". Throws "Could not start the scrolling
// capture: <system's reason>".
ScrollThread start_scroll_thread(ScrollCaptureJob job);

// Waits for the thread (whose stop flag the caller has set), then writes the stitched image as an
// RGB PNG. Throws "Nothing was captured" without a stitched row, and the PNG writer's failures.
ImageSize save_stitched_image(const std::filesystem::path& path, ScrollThread thread);

// Waits for the thread (whose stop flag the caller has set) and answers what it stitched; none when
// it stitched no row.
std::optional<Stitcher> collect_stitched(ScrollThread thread);

// Writes a stitched image as an RGB PNG, leaving the stitcher as it was; throws the PNG writer's
// failures.
ImageSize write_stitched_image(const std::filesystem::path& path, const Stitcher& stitched);

}
