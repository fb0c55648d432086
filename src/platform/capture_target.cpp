/*
 * Reads capture sources and area selections from JSON, writes sources back, and resolves a source
 * into the display or window to record with its output size and crop. Both JSON shapes, object and
 * array, are reduced to the same table of area fields, so read_area() checks them alike; malformed
 * input ends in refuse(), which throws an AppError. resolve_capture_target() then passes the
 * source to display_target(), window_target() or area_target(), which query the system as it is at
 * that moment.
 */
#include "platform/capture_target.h"

#include "core/app_error.h"
#include "platform/desktop_window_choice.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovrenic::platform {

namespace {

constexpr const char* kWindowGone = "That window is no longer open. Choose it again.";
constexpr double kMaxPixels = 4294967295.0;

// The order matters three ways: match_area_field() turns the position into an AreaField,
// read_area() reads by position, and the array form lists its values in this order.
constexpr std::array<const char*, 7> kAreaFieldNames
    = { "displayId", "x", "y", "width", "height", "pixelWidth", "pixelHeight" };
// The leading fields that must be given; the two pixel sizes after them may be left out.
constexpr size_t kRequiredAreaFields = 5;

// Marked noreturn so that functions with a result can end in a call to it.
[[noreturn]] void refuse(const std::string& text)
{
    throw core::AppError(text);
}

// Accepts 0 to 4294967295 held as an integer. -1 or 4294967296 is reported as an invalid value,
// while a number held as floating point, even 3.0, is reported as the wrong type.
uint32_t u32_value(const core::Json& value, const char* name)
{
    // Numbers parsed from text are unsigned when not negative; ones built in code may be signed.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 4294967295u)
        return value.get<uint32_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= 4294967295)
        return uint32_t(value.get<int64_t>());
    if (value.is_number_integer())
        refuse(std::string("invalid value for field `") + name + "`: expected u32");
    refuse(std::string("invalid type for field `") + name + "`: expected u32");
}

double f64_value(const core::Json& value, const char* name)
{
    if (!value.is_number())
        refuse(std::string("invalid type for field `") + name + "`: expected f64");
    return value.get<double>();
}

// A field left out and an explicit null both mean "not given".
std::optional<uint32_t> optional_u32(const core::Json* value, const char* name)
{
    if (!value || value->is_null())
        return std::nullopt;
    return u32_value(*value, name);
}

std::string invalid_length(size_t length, const std::string& expected)
{
    return "invalid length " + std::to_string(length) + ", expected " + expected;
}

// The values of an area's fields, by field, as an object or an array gave them.
using AreaValues = std::array<const core::Json*, kAreaFieldNames.size()>;

// Stores pointers into `object`, so the result is usable only while that JSON lives. Keys that are
// not area fields, such as `kind`, are passed over, and fields not given stay null.
AreaValues area_values_of_object(const core::Json& object)
{
    AreaValues values {};
    for (const auto& [key, value] : object.items()) {
        auto field = match_area_field(key);
        if (field != AreaField::Ignored)
            values[size_t(field)] = &value;
    }
    return values;
}

// `first` skips leading elements that are not area fields, and must not exceed the array's size.
// With first = 1 an array of 6 holds 5 values, which is enough: both pixel sizes stay null.
AreaValues area_values_of_array(const core::Json& array, size_t first, const std::string& expected)
{
    size_t count = array.size() - first;
    if (count < kRequiredAreaFields || count > kAreaFieldNames.size())
        refuse(invalid_length(count, expected));
    AreaValues values {};
    for (size_t i = 0; i < count; ++i)
        values[i] = &array[first + i];
    return values;
}

AreaSelection read_area(const AreaValues& values)
{
    // Absence is checked for all required fields before any type, so a missing field is reported
    // ahead of a malformed one. An explicit null counts as present here and fails in the type
    // check.
    for (size_t i = 0; i < kRequiredAreaFields; ++i) {
        if (!values[i])
            refuse(std::string("missing field `") + kAreaFieldNames[i] + "`");
    }
    AreaSelection area;
    area.display_id = u32_value(*values[0], kAreaFieldNames[0]);
    area.x = f64_value(*values[1], kAreaFieldNames[1]);
    area.y = f64_value(*values[2], kAreaFieldNames[2]);
    area.width = f64_value(*values[3], kAreaFieldNames[3]);
    area.height = f64_value(*values[4], kAreaFieldNames[4]);
    area.pixel_width = optional_u32(values[5], kAreaFieldNames[5]);
    area.pixel_height = optional_u32(values[6], kAreaFieldNames[6]);
    return area;
}

CaptureSource area_source(const AreaSelection& area)
{
    return { CaptureSource::Kind::Area, area.display_id, 0, area.x, area.y, area.width, area.height, area.pixel_width,
        area.pixel_height };
}

CaptureSource::Kind read_kind(const core::Json& value)
{
    if (!value.is_string())
        refuse("invalid type for field `kind`: expected a string");
    const auto& kind = value.get_ref<const std::string&>();
    if (kind == "display")
        return CaptureSource::Kind::Display;
    if (kind == "window")
        return CaptureSource::Kind::Window;
    if (kind == "area")
        return CaptureSource::Kind::Area;
    refuse("unknown variant `" + kind + "`, expected one of `display`, `window`, `area`");
}

// A null `value` pointer means the field was absent, which gets its own message; a JSON null is
// refused as a wrong type.
CaptureSource single_id_source(CaptureSource::Kind kind, const core::Json* value)
{
    const char* name = kind == CaptureSource::Kind::Window ? "windowId" : "displayId";
    if (!value)
        refuse(std::string("missing field `") + name + "`");
    CaptureSource source;
    source.kind = kind;
    if (kind == CaptureSource::Kind::Window)
        source.window_id = u32_value(*value, name);
    else
        source.display_id = u32_value(*value, name);
    return source;
}

CaptureSource source_of_object(const core::Json& object)
{
    auto kind_value = object.find("kind");
    if (kind_value == object.end())
        refuse("missing field `kind`");
    // The kind is settled first because it decides which other fields are read; a display source
    // with a stray `windowId` is accepted.
    auto kind = read_kind(*kind_value);
    if (kind == CaptureSource::Kind::Area)
        return area_source(read_area(area_values_of_object(object)));
    auto field = object.find(kind == CaptureSource::Kind::Window ? "windowId" : "displayId");
    return single_id_source(kind, field == object.end() ? nullptr : &*field);
}

// The array form puts the kind first and its fields after it, as in ["window", 42]. The empty
// check has to come before array[0] is read.
CaptureSource source_of_array(const core::Json& array)
{
    if (array.empty())
        refuse(invalid_length(0, "internally tagged enum CaptureSource"));
    auto kind = read_kind(array[0]);
    if (kind == CaptureSource::Kind::Area)
        return area_source(
            read_area(area_values_of_array(array, 1, "struct variant CaptureSource::Area with 7 elements")));
    const char* expected = kind == CaptureSource::Kind::Window ? "struct variant CaptureSource::Window with 1 element"
                                                               : "struct variant CaptureSource::Display with 1 element";
    // Unlike the object form, extra values are refused here.
    if (array.size() != 2)
        refuse(invalid_length(array.size() - 1, expected));
    return single_id_source(kind, &array[1]);
}

// Keeps odd lengths, unlike the even output sizes: this measures a crop, so 101.4 becomes 101.
uint32_t rounded_pixels(double value)
{
    if (std::isnan(value))
        return 2;
    return static_cast<uint32_t>(std::clamp(round_half_away(value), 2.0, kMaxPixels));
}

// Requires length <= bound, since the unsigned subtraction would wrap otherwise;
// bounded_crop_length() ensures it for bounds of at least 2. With bound 1920 and length 640 the
// origin is at most 1280.
uint32_t crop_origin(double scaled, uint32_t bound, uint32_t length)
{
    double origin = round_half_away(scaled);
    if (std::isnan(origin) || origin < 0)
        origin = 0;
    return static_cast<uint32_t>(std::min(origin, double(bound - length)));
}

// Needs a bound of at least 2, because the minimum of 2 is returned without looking at it.
uint32_t bounded_crop_length(uint32_t wanted, uint32_t bound)
{
    if (wanted < 2)
        return 2;
    return std::min(wanted, bound);
}

// The output size stays in the monitor's own pixels while the logical rectangle is divided by the
// scale: a width of 2880 at scale 1.5 gives output 2880 and 1920 logical units.
CaptureTarget display_target(DisplayId id)
{
    auto monitor = display_for_recording(id);
    double s = monitor.scale;
    CaptureTarget target;
    target.kind = CaptureTarget::Kind::Display;
    target.output_width = even_pixels(monitor.width());
    target.output_height = even_pixels(monitor.height());
    target.logical_rect = { monitor.left / s, monitor.top / s, monitor.width() / s, monitor.height() / s };
    // Moved last, since the lines above still read the monitor.
    target.monitor = std::move(monitor);
    return target;
}

CaptureTarget window_target(WindowId id)
{
    // Tested before is_window(), so such an id is not looked up among the open windows.
    if (chosen_by_desktop(id)) {
        // Where it lies and how large it is are known once the desktop shares it: until then the
        // display's, and the capture's frames have the window's size.
        auto target = display_target(0);
        target.kind = CaptureTarget::Kind::Window;
        target.window = id;
        return target;
    }
    if (!is_window(id))
        throw core::AppError(kWindowGone);
    // The window can close between the two calls, so missing bounds get the same message as a
    // missing window.
    auto bounds = window_frame_bounds(id);
    if (!bounds)
        throw core::AppError(kWindowGone);
    CaptureTarget target;
    target.kind = CaptureTarget::Kind::Window;
    target.window = id;
    // Subtracting as doubles avoids integer overflow, and even_pixels() lifts an empty or inverted
    // rectangle to 2.
    target.output_width = even_pixels(double(bounds->right) - bounds->left);
    target.output_height = even_pixels(double(bounds->bottom) - bounds->top);
    target.logical_rect = rect_to_logical(*bounds);
    target.size_from_item = true;
    return target;
}

// An area is recorded as its display plus a crop. The area is fitted in logical units first, then
// scaled back to pixels for the crop, whose size may differ from the output size.
CaptureTarget area_target(const CaptureSource& area)
{
    auto monitor = display_for_recording(area.display_id);
    // A negative size becomes 0 here; cast directly it would turn into a huge unsigned number.
    uint32_t w = static_cast<uint32_t>(std::max(monitor.width(), 0));
    uint32_t h = static_cast<uint32_t>(std::max(monitor.height(), 0));
    double s = monitor.scale;
    std::optional<PixelSize> pixel_size;
    // One pixel length without the other is ignored, and the size then follows from the area.
    if (area.pixel_width && area.pixel_height)
        pixel_size = PixelSize { *area.pixel_width, *area.pixel_height };
    auto fitted = fit_area_to_display(w / s, h / s, s, { area.x, area.y, area.width, area.height }, pixel_size);

    uint32_t wanted_width = 0;
    uint32_t wanted_height = 0;
    if (pixel_size && pixel_size->width >= 2 && pixel_size->height >= 2) {
        wanted_width = pixel_size->width;
        wanted_height = pixel_size->height;
    } else {
        // The crop may be odd where the output is even: 101 units at scale 1 crop 101 pixels and
        // give an output of 100.
        wanted_width = rounded_pixels(s * fitted.width);
        wanted_height = rounded_pixels(s * fitted.height);
    }
    // Raised to at least 2, which both crop helpers rely on.
    uint32_t bound_width = w < 3 ? 2 : w;
    uint32_t bound_height = h < 3 ? 2 : h;
    CropRect crop;
    // A requested size larger than the display shortens the crop but not the output: 4000 on a
    // display 1920 wide crops 1920 from x = 0 and keeps output 4000.
    crop.width = bounded_crop_length(wanted_width, bound_width);
    crop.height = bounded_crop_length(wanted_height, bound_height);
    crop.x = crop_origin(s * fitted.x, bound_width, crop.width);
    crop.y = crop_origin(s * fitted.y, bound_height, crop.height);

    CaptureTarget target;
    target.kind = CaptureTarget::Kind::Display;
    target.output_width = fitted.pixel_width;
    target.output_height = fitted.pixel_height;
    // The fitted position is relative to the display, so the monitor's own logical origin is
    // added.
    target.logical_rect = { monitor.left / s + fitted.x, monitor.top / s + fitted.y, fitted.width, fitted.height };
    target.crop = crop;
    target.monitor = std::move(monitor);
    return target;
}

}

CaptureSource read_capture_source(const core::Json& json)
{
    if (json.is_object())
        return source_of_object(json);
    if (json.is_array())
        return source_of_array(json);
    refuse(std::string("invalid type: ") + json.type_name() + ", expected internally tagged enum CaptureSource");
}

// Compares exactly, including case. The index becomes the enumerator, so AreaField must keep the
// order of kAreaFieldNames.
AreaField match_area_field(std::string_view key)
{
    for (size_t i = 0; i < kAreaFieldNames.size(); ++i) {
        if (key == kAreaFieldNames[i])
            return AreaField(i);
    }
    return AreaField::Ignored;
}

// Null means no selection. The array form starts directly with the display id, as a selection
// carries no kind.
std::optional<AreaSelection> area_selection_from_json(const core::Json& json)
{
    if (json.is_null())
        return std::nullopt;
    if (json.is_object())
        return read_area(area_values_of_object(json));
    if (json.is_array())
        return read_area(area_values_of_array(json, 0, "struct AreaSelection with 7 elements"));
    refuse(std::string("invalid type: ") + json.type_name() + ", expected struct AreaSelection");
}

core::Json to_json(const CaptureSource& source)
{
    core::Json json = core::Json::object();
    switch (source.kind) {
    case CaptureSource::Kind::Display:
        json["kind"] = "display";
        json["displayId"] = source.display_id;
        break;
    case CaptureSource::Kind::Window:
        json["kind"] = "window";
        json["windowId"] = source.window_id;
        break;
    case CaptureSource::Kind::Area:
        json["kind"] = "area";
        json["displayId"] = source.display_id;
        json["x"] = source.x;
        json["y"] = source.y;
        json["width"] = source.width;
        json["height"] = source.height;
        // Written as null when unset, which optional_u32() reads back as not given, so an area
        // survives the round trip through read_capture_source().
        json["pixelWidth"] = source.pixel_width ? core::Json(*source.pixel_width) : core::Json(nullptr);
        json["pixelHeight"] = source.pixel_height ? core::Json(*source.pixel_height) : core::Json(nullptr);
        break;
    }
    return json;
}

// A source takes precedence over `display_id`, which is then ignored. With neither, the display
// under the cursor is used, then the first one listed, then id 0.
CaptureTarget resolve_capture_target(const std::optional<CaptureSource>& source, std::optional<DisplayId> display_id)
{
    if (!source) {
        if (display_id)
            return display_target(*display_id);
        auto ids = list_display_ids();
        auto under_cursor = display_under_cursor(ids);
        return display_target(under_cursor.value_or(ids.empty() ? 0 : ids.front()));
    }
    switch (source->kind) {
    case CaptureSource::Kind::Window:
        return window_target(source->window_id);
    case CaptureSource::Kind::Area:
        return area_target(*source);
    // Leaves the switch so the shared return below handles it.
    case CaptureSource::Kind::Display:
        break;
    }
    return display_target(source->display_id);
}

}
