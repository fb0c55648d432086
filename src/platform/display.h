#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrenic::platform {

// A display is named everywhere (commands, capture sources, window labels) by this number. On X11 it
// is the RandR monitor's name atom, or the Xinerama screen number plus one. It is not a list position.
using DisplayId = uint32_t;

// Physical pixels of the whole desktop; right and bottom are exclusive.
struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool operator==(const PixelRect&) const = default;
};

struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct MonitorRecord {
    DisplayId id = 0;
    std::string name;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // Effective DPI divided by 96: logical units are physical pixels divided by it.
    double scale = 1.0;
    bool primary = false;
    // A laptop's own panel rather than an attached monitor.
    bool builtin = false;

    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

// Screen geometry as the page and every stored format exchange it: logical units, unrounded.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

// {"x":…,"y":…,"width":…,"height":…}: whole numbers keep ".0", values that are not finite are null.
core::Json rect_to_json(const Rect& rect);
std::string write_rect_json(const Rect& rect);

// What the display server reports, in its own enumeration order. Nothing is cached: every call asks afresh.
class DisplayServer {
public:
    virtual ~DisplayServer() = default;
    virtual std::vector<MonitorRecord> monitors() = 0;
    virtual std::optional<PixelPoint> cursor_position() = 0;
    // The part of the desktop that windows may use, without panels and docks; none when the
    // desktop does not say.
    virtual std::optional<PixelRect> work_area() { return std::nullopt; }
};

// The X11 server, or the scripted desktop when TOVRENIC_PLATFORM=sim.
DisplayServer& display_server();

// Scale for a monitor of the given pixel and millimetre width: its DPI over 96, taken in steps of
// 24 DPI (a quarter) the way desktops offer scale factors; 1.0 when no size is known or below 48 DPI.
double scale_for_dpi(double dpi);
double scale_for_monitor(int32_t pixel_width, int32_t millimetre_width);

// The window scale the desktop's XSETTINGS manager hands GTK (Gdk/WindowScalingFactor), read from
// the bytes of its _XSETTINGS_SETTINGS property; none when the setting is missing, is no integer,
// or the bytes cannot be read.
std::optional<int32_t> xsettings_window_scale(std::string_view settings);

// The scale GTK places and draws windows at on X11, which is always whole: GDK_SCALE when it is set
// (its leading whole number, at least 1), else the desktop's XSETTINGS window scale, else 1. The
// font DPI (Xft.dpi, Xft/DPI) only enlarges the text.
double desktop_scale(const char* gdk_scale, std::optional<int32_t> xsettings_scale);

// Primary first, then by left edge, then by top edge; ties keep the server's order.
std::vector<MonitorRecord> enumerate_monitors();
std::optional<MonitorRecord> display_by_id(DisplayId id);
// {0, 0, 0, 0} when no display has that id.
Rect display_logical_bounds(DisplayId id);
// The display's logical bounds without the panels and docks of the desktop's work area; the whole
// display when the desktop names no work area or the work area leaves nothing of the display.
Rect display_work_area(DisplayId id);
std::vector<DisplayId> list_display_ids();
std::optional<MonitorRecord> primary_display();
// That display, else the primary, else the first; throws "No display to record" without any display.
MonitorRecord display_for_recording(DisplayId id);
// Takes ids from the front of the span until one names a display that still exists and answers it with
// its logical bounds; none once the ids run out. The area pickers open one picker per answer.
std::optional<std::pair<DisplayId, Rect>> next_display_with_area(std::span<const DisplayId>& ids);
// The monitor containing the point, else the nearest one; a 1 x 1 stand-in at the point with scale 1
// when there is no monitor at all.
MonitorRecord monitor_at_point(int32_t x, int32_t y);
std::optional<std::pair<double, double>> cursor_position_logical();
// The first of the ids whose logical bounds contain the cursor (left and top edges inclusive).
std::optional<DisplayId> display_under_cursor(const std::vector<DisplayId>& ids);
// Divided by the scale of the monitor nearest the rectangle's centre.
Rect rect_to_logical(const PixelRect& rect);

// The reply of list_displays: one object per display in display order with "id", "x", "y",
// "width", "height", "isMain", "isBuiltin" and "hasPointer". Throws when there is no display.
core::Json describe_displays();

}
