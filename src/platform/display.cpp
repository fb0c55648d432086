/*
 * Answers questions about monitors by asking the display server afresh, sorting its records and
 * converting physical pixels to logical units with each monitor's own scale. One sorted
 * enumeration underlies the lookups, the fallbacks and the JSON reply, so they agree on which
 * display comes first. No state is kept between calls, so two calls in a row can see different
 * monitors. The scale functions stand apart: they compute only from what the caller passes in.
 */
#include "platform/display.h"

#include "core/app_error.h"
#include "platform/linux/x11_desktop.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace tovrenic::platform {

namespace {

core::Json number_or_null(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return value;
}

// Clamping comes before the cast because converting a double outside the range of uint32_t is
// undefined. NaN needs its own test, since a clamp lets it through; infinity ends at the upper
// limit.
uint32_t rounded_length(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<uint32_t>(std::clamp(std::round(value), 0.0, 4294967295.0));
}

// The position is divided as well as the size: a monitor at left 3840 and 3840 pixels wide with
// scale 2 gets x 1920 and width 1920.
Rect logical_bounds(const MonitorRecord& monitor)
{
    double s = monitor.scale;
    return { monitor.left / s, monitor.top / s, monitor.width() / s, monitor.height() / s };
}

// Zero inside the monitor, otherwise the squared distance to its nearest pixel. As right and
// bottom are exclusive, the + 1 makes a point at x == right one pixel away instead of inside.
// Coordinates are widened before subtracting, because the difference of two int32_t values may not
// fit in one.
int64_t distance_squared(const MonitorRecord& monitor, int32_t x, int32_t y)
{
    int64_t dx = 0;
    if (x < monitor.left)
        dx = int64_t(monitor.left) - x;
    else if (x >= monitor.right)
        dx = int64_t(x) - monitor.right + 1;
    int64_t dy = 0;
    if (y < monitor.top)
        dy = int64_t(monitor.top) - y;
    else if (y >= monitor.bottom)
        dy = int64_t(y) - monitor.bottom + 1;
    return dx * dx + dy * dy;
}

}

core::Json rect_to_json(const Rect& rect)
{
    core::Json json = core::Json::object();
    json["x"] = number_or_null(rect.x);
    json["y"] = number_or_null(rect.y);
    json["width"] = number_or_null(rect.width);
    json["height"] = number_or_null(rect.height);
    return json;
}

std::string write_rect_json(const Rect& rect)
{
    return core::to_compact_json(rect_to_json(rect));
}

DisplayServer& display_server()
{
    if (sim_platform())
        return sim_display_server();
    return x11_display_server();
}

double scale_for_dpi(double dpi)
{
    if (!std::isfinite(dpi) || dpi < 48.0)
        return 1.0;
    // Rounds to whole steps of 24 DPI, four of which make scale 1: 110 DPI is 4.58 steps, rounded
    // to 5, giving 1.25.
    return std::round(dpi / 24.0) / 4.0;
}

double scale_for_monitor(int32_t pixel_width, int32_t millimetre_width)
{
    if (pixel_width <= 0 || millimetre_width <= 0)
        return 1.0;
    // 25.4 millimetres make an inch: 3840 pixels over 600 mm are 162.56 DPI, which becomes scale
    // 1.75.
    return scale_for_dpi(pixel_width * 25.4 / millimetre_width);
}

std::optional<int32_t> xsettings_window_scale(std::string_view settings)
{
    // The XSETTINGS layout: a byte-order byte, 3 unused, a serial and the count of settings; then
    // per setting its type, an unused byte, the name's length, the name padded to 4 bytes and the
    // serial of its last change, followed by its value.
    constexpr std::string_view kName = "Gdk/WindowScalingFactor";
    // The 12 bytes are the fixed header, so the count at offset 8 can be read once this test has
    // passed.
    if (settings.size() < 12 || (settings[0] != 0 && settings[0] != 1))
        return std::nullopt;
    bool big_endian = settings[0] == 1;
    auto byte = [&](size_t at) { return uint32_t(uint8_t(settings[at])); };
    auto card16
        = [&](size_t at) { return big_endian ? (byte(at) << 8) | byte(at + 1) : byte(at) | (byte(at + 1) << 8); };
    auto card32 = [&](size_t at) {
        return big_endian ? (card16(at) << 16) | card16(at + 2) : card16(at) | (card16(at + 2) << 16);
    };
    // Rounds up to a multiple of 4: the 23 bytes of kName take 24.
    auto padded = [](size_t length) { return (length + 3) / 4 * 4; };
    uint32_t count = card32(8);
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        // Each advance of `at` follows a check that the bytes are there, so `at` never passes the
        // end and this unsigned subtraction cannot wrap.
        if (settings.size() - at < 4)
            return std::nullopt;
        uint32_t type = byte(at);
        size_t name_length = card16(at + 2);
        at += 4;
        if (settings.size() - at < padded(name_length) + 4)
            return std::nullopt;
        auto name = settings.substr(at, name_length);
        at += padded(name_length) + 4;
        size_t value_length = 0;
        switch (type) {
        case 0: // integer
            value_length = 4;
            break;
        case 1: // string: its length, then its bytes padded to 4
            if (settings.size() - at < 4)
                return std::nullopt;
            value_length = 4 + padded(card32(at));
            break;
        case 2: // colour: four 16-bit parts
            value_length = 8;
            break;
        // Without a known value length the next setting cannot be found, so an unknown type ends
        // the whole read.
        default:
            return std::nullopt;
        }
        if (settings.size() - at < value_length)
            return std::nullopt;
        // Compared only after the value is known to lie within the bytes, so card32 stays in
        // range.
        if (name == kName)
            return type == 0 ? std::optional<int32_t>(int32_t(card32(at))) : std::nullopt;
        at += value_length;
    }
    return std::nullopt;
}

double desktop_scale(const char* gdk_scale, std::optional<int32_t> xsettings_scale)
{
    constexpr long kLargest = 64;
    // As GTK reads it: set at all, it fixes the scale, and what is no whole number from 1 gives 1.
    if (gdk_scale) {
        // strtol stops at the first character that is no digit, so "2.5" gives 2, while "abc"
        // gives 0 and is raised to 1 by the clamp.
        long whole = std::strtol(gdk_scale, nullptr, 10);
        return double(std::clamp(whole, 1L, kLargest));
    }
    // Read through value_or: an unset setting compares nothing that was never written.
    long setting = xsettings_scale.value_or(0);
    if (setting >= 1)
        return double(std::min(setting, kLargest));
    return 1.0;
}

std::vector<MonitorRecord> enumerate_monitors()
{
    auto monitors = display_server().monitors();
    std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorRecord& a, const MonitorRecord& b) {
        // False sorts before true, so negating `primary` puts the primary monitor first.
        return std::make_tuple(!a.primary, a.left, a.top) < std::make_tuple(!b.primary, b.left, b.top);
    });
    return monitors;
}

std::optional<MonitorRecord> display_by_id(DisplayId id)
{
    for (auto& monitor : enumerate_monitors()) {
        if (monitor.id == id)
            return monitor;
    }
    return std::nullopt;
}

Rect display_logical_bounds(DisplayId id)
{
    auto monitor = display_by_id(id);
    if (!monitor)
        return {};
    return logical_bounds(*monitor);
}

Rect display_work_area(DisplayId id)
{
    auto monitor = display_by_id(id);
    if (!monitor)
        return {};
    if (auto area = display_server().work_area()) {
        // Work area and monitor are both in physical pixels, so they are intersected before
        // scaling. A 1920 x 1080 display at the origin with a work area starting at top 32 keeps a
        // height of 1048 at scale 1. An empty intersection falls through to the full bounds.
        MonitorRecord usable = *monitor;
        usable.left = std::max(monitor->left, area->left);
        usable.top = std::max(monitor->top, area->top);
        usable.right = std::min(monitor->right, area->right);
        usable.bottom = std::min(monitor->bottom, area->bottom);
        if (usable.right > usable.left && usable.bottom > usable.top)
            return logical_bounds(usable);
    }
    return logical_bounds(*monitor);
}

std::vector<DisplayId> list_display_ids()
{
    std::vector<DisplayId> ids;
    for (auto& monitor : enumerate_monitors())
        ids.push_back(monitor.id);
    return ids;
}

std::optional<MonitorRecord> primary_display()
{
    auto monitors = enumerate_monitors();
    if (monitors.empty())
        return std::nullopt;
    // The front is the primary by sort order; when no monitor is marked primary, it is the
    // leftmost, then topmost one.
    return monitors.front();
}

MonitorRecord display_for_recording(DisplayId id)
{
    auto monitors = enumerate_monitors();
    if (monitors.empty())
        throw core::AppError("No display to record");
    for (auto& monitor : monitors) {
        if (monitor.id == id)
            return monitor;
    }
    return monitors.front();
}

std::optional<std::pair<DisplayId, Rect>> next_display_with_area(std::span<const DisplayId>& ids)
{
    while (!ids.empty()) {
        DisplayId id = ids.front();
        // The id leaves the caller's span before it is tested, so the next call continues behind
        // it and a vanished display is not tried twice. Such a display has zero bounds and fails
        // the size test.
        ids = ids.subspan(1);
        auto bounds = display_logical_bounds(id);
        if (bounds.width > 0 && bounds.height > 0)
            return std::make_pair(id, bounds);
    }
    return std::nullopt;
}

MonitorRecord monitor_at_point(int32_t x, int32_t y)
{
    auto monitors = enumerate_monitors();
    const MonitorRecord* nearest = nullptr;
    int64_t nearest_distance = std::numeric_limits<int64_t>::max();
    for (auto& monitor : monitors) {
        auto distance = distance_squared(monitor, x, y);
        // Strictly less, so on equal distance the earlier monitor in display order wins, the
        // primary before others.
        if (distance < nearest_distance) {
            nearest = &monitor;
            nearest_distance = distance;
        }
    }
    if (nearest)
        return *nearest;
    MonitorRecord stand_in;
    stand_in.left = x;
    stand_in.top = y;
    stand_in.right = x + 1;
    stand_in.bottom = y + 1;
    return stand_in;
}

std::optional<std::pair<double, double>> cursor_position_logical()
{
    auto cursor = display_server().cursor_position();
    if (!cursor)
        return std::nullopt;
    // Uses the scale of the monitor at the cursor, the same division that logical_bounds applies
    // to that monitor.
    double s = monitor_at_point(cursor->x, cursor->y).scale;
    return std::make_pair(cursor->x / s, cursor->y / s);
}

std::optional<DisplayId> display_under_cursor(const std::vector<DisplayId>& ids)
{
    if (ids.empty())
        return std::nullopt;
    auto cursor = cursor_position_logical();
    if (!cursor)
        return std::nullopt;
    // Right and bottom edges are exclusive, so a cursor on the border of two adjoining displays
    // with equal scale belongs to only one.
    auto [px, py] = *cursor;
    for (auto id : ids) {
        auto r = display_logical_bounds(id);
        if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height)
            return id;
    }
    return std::nullopt;
}

Rect rect_to_logical(const PixelRect& rect)
{
    // The sum is taken in 64 bits, as two large coordinates can overflow 32. One scale serves the
    // whole rectangle even across monitors: from 1800 to 2200 the centre is 2000, and if the
    // monitor there has scale 2, x becomes 900 and width 200.
    int32_t centre_x = static_cast<int32_t>((int64_t(rect.left) + rect.right) / 2);
    int32_t centre_y = static_cast<int32_t>((int64_t(rect.top) + rect.bottom) / 2);
    double s = monitor_at_point(centre_x, centre_y).scale;
    double width = double(int64_t(rect.right) - rect.left);
    double height = double(int64_t(rect.bottom) - rect.top);
    return { rect.left / s, rect.top / s, width / s, height / s };
}

core::Json describe_displays()
{
    auto monitors = enumerate_monitors();
    if (monitors.empty())
        throw core::AppError("The desktop reported no displays to record");
    std::vector<DisplayId> ids;
    for (auto& monitor : monitors)
        ids.push_back(monitor.id);
    auto pointer_display = display_under_cursor(ids);
    core::Json reply = core::Json::array();
    for (auto& monitor : monitors) {
        auto bounds = logical_bounds(monitor);
        core::Json info = core::Json::object();
        info["id"] = monitor.id;
        info["x"] = number_or_null(bounds.x);
        info["y"] = number_or_null(bounds.y);
        // Sizes are rounded to whole numbers while positions keep their fractions: 2560 pixels at
        // scale 1.75 are reported as 1463.
        info["width"] = rounded_length(bounds.width);
        info["height"] = rounded_length(bounds.height);
        info["isMain"] = monitor.primary;
        info["isBuiltin"] = monitor.builtin;
        // An empty optional equals no id, so every display reports false when the pointer was not
        // found.
        info["hasPointer"] = pointer_display == monitor.id;
        reply.push_back(std::move(info));
    }
    return reply;
}

}
