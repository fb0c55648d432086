/*
 * Turns an optional capture source into a target that says which pixels to grab. A display gives
 * its full rectangle, a window gives its id after the checks on it, and an area is fitted to its
 * display, scaled to pixels and clamped inside it. Display and area sources both go through
 * display_for_screenshot, so an area whose display id is not found keeps its offsets but lands on
 * the fallback monitor.
 */
#include "screenshots/screenshot_target.h"

#include "core/app_error.h"
#include "platform/desktop_window_choice.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::screenshots {

namespace {

using platform::CaptureSource;

ScreenshotDisplay screenshot_display(const platform::MonitorRecord& monitor)
{
    ScreenshotDisplay display;
    display.id = monitor.id;
    // area_target divides by the scale, so a scale that is not finite or is below 1 becomes 1.
    display.scale = std::isfinite(monitor.scale) && monitor.scale >= 1.0 ? monitor.scale : 1.0;
    display.left = monitor.left;
    display.top = monitor.top;
    // The difference of two 32-bit edges can overflow, hence 64 bits. An empty or inverted
    // rectangle becomes 1 wide, so that width - 1 in area_target cannot wrap around.
    display.width = uint32_t(std::max<int64_t>(int64_t(monitor.right) - monitor.left, 1));
    display.height = uint32_t(std::max<int64_t>(int64_t(monitor.bottom) - monitor.top, 1));
    return display;
}

bool contains(const platform::MonitorRecord& monitor, platform::PixelPoint point)
{
    // Right and bottom are exclusive, so a point on the edge two monitors share belongs to one of
    // them.
    return point.x >= monitor.left && point.x < monitor.right && point.y >= monitor.top && point.y < monitor.bottom;
}

// Clamps into 0 ... 4294967295 and truncates; not-a-number is 0.
uint32_t saturate(double value)
{
    // std::clamp passes not-a-number through, and converting that to an integer is undefined.
    if (std::isnan(value))
        return 0;
    return static_cast<uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

platform::PixelRect display_rect(const ScreenshotDisplay& display)
{
    return { display.left, display.top, int32_t(int64_t(display.left) + display.width),
        int32_t(int64_t(display.top) + display.height) };
}

ScreenshotTarget display_target(const ScreenshotDisplay& display)
{
    ScreenshotTarget target;
    target.display = display;
    target.region.rect = display_rect(display);
    return target;
}

ScreenshotTarget window_target(platform::WindowId window)
{
    auto& windows = platform::window_server();
    bool chosen_by_desktop = platform::chosen_by_desktop(window);
    // A window chosen by the desktop skips both checks: the window server is not asked about it.
    if (!chosen_by_desktop && !windows.is_window(window))
        throw core::AppError("That window is no longer open. Choose it again.");
    if (!chosen_by_desktop && windows.window_traits(window).minimized)
        throw core::AppError("That window is minimized. Restore it, then try again.");
    ScreenshotTarget target;
    target.kind = ScreenshotTarget::Kind::Window;
    target.window = window;
    target.region.kind = GrabRegion::Kind::Window;
    target.region.window = window;
    return target;
}

ScreenshotTarget area_target(const CaptureSource& area)
{
    auto display = display_for_screenshot(area.display_id);
    double s = display.scale;
    // A requested size counts only when both sides are at least 2; otherwise the fit runs without
    // one and output_size stays empty.
    bool sized = area.pixel_width && area.pixel_height && *area.pixel_width >= 2 && *area.pixel_height >= 2;
    std::optional<platform::PixelSize> requested;
    if (sized)
        requested = platform::PixelSize { *area.pixel_width, *area.pixel_height };
    auto fitted = platform::fit_area_to_display(
        display.width / s, display.height / s, s, { area.x, area.y, area.width, area.height }, requested);

    platform::CropRect crop;
    // The corner is capped at the last pixel, so at least one pixel is left for the size. At scale
    // 1.5 a fitted x of 100.4 gives 150.6, rounded to 151.
    crop.x = std::min(saturate(platform::round_half_away(fitted.x * s)), display.width - 1);
    crop.y = std::min(saturate(platform::round_half_away(fitted.y * s)), display.height - 1);
    // This must follow crop.x, which sets the room left: on a display 1920 wide, x = 1900 allows a
    // width of 20 at most.
    crop.width = std::max(
        std::min(saturate(std::max(platform::round_half_away(fitted.width * s), 1.0)), display.width - crop.x), 1u);
    crop.height = std::max(
        std::min(saturate(std::max(platform::round_half_away(fitted.height * s), 1.0)), display.height - crop.y), 1u);

    ScreenshotTarget target;
    target.display = display;
    target.crop = crop;
    // The crop is relative to the display, the region to the desktop. A display at left = -1920
    // with crop.x = 151 starts the region at -1769.
    int64_t left = int64_t(display.left) + crop.x;
    int64_t top = int64_t(display.top) + crop.y;
    target.region.rect = { int32_t(left), int32_t(top), int32_t(left + crop.width), int32_t(top + crop.height) };
    if (sized)
        target.output_size = requested;
    return target;
}

}

ScreenshotDisplay display_for_screenshot(std::optional<platform::DisplayId> id)
{
    auto& server = platform::display_server();
    auto monitors = server.monitors();
    if (monitors.empty())
        throw core::AppError("No display to capture");
    if (id) {
        for (auto& monitor : monitors) {
            if (monitor.id == *id)
                return screenshot_display(monitor);
        }
    }
    auto pointer = server.cursor_position().value_or(platform::PixelPoint {});
    for (auto& monitor : monitors) {
        if (contains(monitor, pointer))
            return screenshot_display(monitor);
    }
    for (auto& monitor : monitors) {
        if (monitor.primary)
            return screenshot_display(monitor);
    }
    return screenshot_display(monitors.front());
}

ScreenshotTarget check_capture_window(const std::optional<CaptureSource>& source)
{
    if (!source)
        return display_target(display_for_screenshot(std::nullopt));
    switch (source->kind) {
    case CaptureSource::Kind::Window:
        return window_target(source->window_id);
    case CaptureSource::Kind::Area:
        return area_target(*source);
    case CaptureSource::Kind::Display:
        break;
    }
    return display_target(display_for_screenshot(source->display_id));
}

}
