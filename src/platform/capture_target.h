#pragma once

#include "core/json.h"
#include "platform/capture_geometry.h"
#include "platform/display.h"
#include "platform/window.h"

#include <optional>
#include <string_view>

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

// Reads the object form ("kind" among the keys in any position, other unknown keys ignored) or the
// array form (the kind, then the variant's fields in order). Ids and pixel sizes must be integers
// from 0 to 4294967295; x, y, width and height any number; a missing or null pixel size is none.
// Throws AppError with the reader's text ("missing field `kind`", "unknown variant `screen`, expected
// one of `display`, `window`, `area`", "invalid value for field `displayId`: expected u32", ...).
// The parser keeps one value of a repeated key, so repeats cannot be refused here.
CaptureSource read_capture_source(const core::Json& json);
// The same reader, under the name the recording side uses.
inline CaptureSource capture_source_from_json(const core::Json& json)
{
    return read_capture_source(json);
}
core::Json to_json(const CaptureSource& source);

// An area remembered or proposed by the area picker: the area variant's fields without `kind`.
struct AreaSelection {
    DisplayId display_id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<uint32_t> pixel_width;
    std::optional<uint32_t> pixel_height;

    bool operator==(const AreaSelection&) const = default;
};

// The fields of an area, in their declared order; the keys of every other name are ignored.
enum class AreaField { DisplayId, X, Y, Width, Height, PixelWidth, PixelHeight, Ignored };
AreaField match_area_field(std::string_view key);

// Null is no selection; an object (keys by match_area_field) or an array of 5 to 7 fields is one.
// Throws AppError with the reader's text for anything else.
std::optional<AreaSelection> area_selection_from_json(const core::Json& json);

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
