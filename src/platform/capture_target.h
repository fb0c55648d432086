#pragma once

#include "core/json.h"
#include "platform/capture_geometry.h"
#include "platform/display.h"
#include "platform/window.h"

#include <optional>

namespace tovrenic::platform {

// What to capture: a display, a window, or an area of a display in logical units relative to the
// display's top-left corner with an optional pixel size. JSON: internally tagged by "kind"
// ("display", "window", "area").
struct CaptureSource {
    enum class Kind { Display, Window, Area };

    Kind kind = Kind::Display;
    DisplayId display_id = 0;
    WindowId window_id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<uint32_t> pixel_width;
    std::optional<uint32_t> pixel_height;
};

// Throws AppError with the reader's text for an unknown kind, a missing or mistyped member.
CaptureSource capture_source_from_json(const core::Json& json);
core::Json to_json(const CaptureSource& source);

// Which monitor or window a capture reads, the frame size to encode, the captured region in
// logical desktop units and, for an area, the part of each monitor frame that is kept.
struct CaptureTarget {
    enum class Kind { Display, Window };

    Kind kind = Kind::Display;
    // The monitor of a display or area capture.
    MonitorRecord monitor;
    WindowId window = 0;
    uint32_t output_width = 0;
    uint32_t output_height = 0;
    Rect logical_rect;
    // Pixels of the monitor's frame; area captures only.
    std::optional<CropRect> crop;
    // Window captures take their frame size from the window when capture starts.
    bool size_from_item = false;
};

// Without a source: the given display, else the display under the pointer, else the primary.
// Throws "No display to record" when there is no display and "That window is no longer open.
// Choose it again." when the window has gone. A display id that matches nothing records the primary.
CaptureTarget resolve_capture_target(const std::optional<CaptureSource>& source, std::optional<DisplayId> display_id);

}
