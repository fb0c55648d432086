#pragma once

#include "platform/capture_geometry.h"
#include "platform/capture_target.h"
#include "platform/display.h"
#include "platform/window.h"

#include <optional>

namespace tovrenic::screenshots {

// A monitor as screenshots see it: its scale raised to at least 1, its full rectangle's top-left
// corner and its size in pixels, each side at least 1.
struct ScreenshotDisplay {
    platform::DisplayId id = 0;
    double scale = 1.0;
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 1;
    uint32_t height = 1;

    bool operator==(const ScreenshotDisplay&) const = default;
};

// The screen region a capture covers: desktop pixels (right and bottom exclusive), or a window
// whose current rectangle a reader asks for.
struct GrabRegion {
    enum class Kind { Rectangle, Window };

    Kind kind = Kind::Rectangle;
    platform::PixelRect rect;
    platform::WindowId window = 0;

    bool operator==(const GrabRegion&) const = default;
};

struct ScreenshotTarget {
    enum class Kind { Display, Window };

    Kind kind = Kind::Display;
    // Display kind only.
    ScreenshotDisplay display;
    // Window kind only.
    platform::WindowId window = 0;
    GrabRegion region;
    // Pixels relative to the display's top-left corner.
    std::optional<platform::CropRect> crop;
    std::optional<platform::PixelSize> output_size;
};

// With an id, the first monitor in the server's order that has it; without one, or when none has
// it, the monitor under the pointer (the point (0, 0) when the pointer cannot be read), else the
// primary, else the first. Throws "No display to capture" when there is no monitor.
ScreenshotDisplay display_for_screenshot(std::optional<platform::DisplayId> id);

// Throws "No display to capture", "That window is no longer open. Choose it again." and "That window
// is minimized. Restore it, then try again.". No source is the display under the pointer.
ScreenshotTarget check_capture_window(const std::optional<platform::CaptureSource>& source);

}
