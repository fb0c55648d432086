#include "platform/capture_target.h"

#include "core/app_error.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tovrenic::platform {

namespace {

constexpr const char* kWindowGone = "That window is no longer open. Choose it again.";
constexpr double kMaxPixels = 4294967295.0;

template<typename T>
T member(const core::Json& json, const char* name)
{
    if (!json.contains(name))
        throw core::AppError(std::string("missing field `") + name + "`");
    const auto& value = json.at(name);
    if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number())
            throw core::AppError(std::string("invalid type for field `") + name + "`: expected f64");
    } else {
        if (!value.is_string())
            throw core::AppError(std::string("invalid type for field `") + name + "`: expected a string");
    }
    return value.get<T>();
}

uint32_t u32_value(const core::Json& value, const char* name)
{
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 4294967295u)
        throw core::AppError(std::string("invalid value for field `") + name + "`: expected u32");
    return value.get<uint32_t>();
}

uint32_t u32_member(const core::Json& json, const char* name)
{
    if (!json.contains(name))
        throw core::AppError(std::string("missing field `") + name + "`");
    return u32_value(json.at(name), name);
}

std::optional<uint32_t> optional_pixels(const core::Json& json, const char* name)
{
    if (!json.contains(name) || json.at(name).is_null())
        return std::nullopt;
    return u32_value(json.at(name), name);
}

uint32_t rounded_pixels(double value)
{
    if (std::isnan(value))
        return 2;
    return static_cast<uint32_t>(std::clamp(round_half_away(value), 2.0, kMaxPixels));
}

uint32_t crop_origin(double scaled, uint32_t bound, uint32_t length)
{
    double origin = round_half_away(scaled);
    if (std::isnan(origin) || origin < 0)
        origin = 0;
    return static_cast<uint32_t>(std::min(origin, double(bound - length)));
}

uint32_t bounded_crop_length(uint32_t wanted, uint32_t bound)
{
    if (wanted < 2)
        return 2;
    return std::min(wanted, bound);
}

CaptureTarget display_target(DisplayId id)
{
    auto monitor = display_for_recording(id);
    double s = monitor.scale;
    CaptureTarget target;
    target.kind = CaptureTarget::Kind::Display;
    target.output_width = even_pixels(monitor.width());
    target.output_height = even_pixels(monitor.height());
    target.logical_rect = { monitor.left / s, monitor.top / s, monitor.width() / s, monitor.height() / s };
    target.monitor = std::move(monitor);
    return target;
}

CaptureTarget window_target(WindowId id)
{
    if (!is_window(id))
        throw core::AppError(kWindowGone);
    auto bounds = window_frame_bounds(id);
    if (!bounds)
        throw core::AppError(kWindowGone);
    CaptureTarget target;
    target.kind = CaptureTarget::Kind::Window;
    target.window = id;
    target.output_width = even_pixels(double(bounds->right) - bounds->left);
    target.output_height = even_pixels(double(bounds->bottom) - bounds->top);
    target.logical_rect = rect_to_logical(*bounds);
    target.size_from_item = true;
    return target;
}

CaptureTarget area_target(const CaptureSource& area)
{
    auto monitor = display_for_recording(area.display_id);
    uint32_t w = static_cast<uint32_t>(std::max(monitor.width(), 0));
    uint32_t h = static_cast<uint32_t>(std::max(monitor.height(), 0));
    double s = monitor.scale;
    std::optional<PixelSize> pixel_size;
    if (area.pixel_width && area.pixel_height)
        pixel_size = PixelSize { *area.pixel_width, *area.pixel_height };
    auto fitted = fit_area_to_display(w / s, h / s, s, { area.x, area.y, area.width, area.height }, pixel_size);

    uint32_t wanted_width = 0;
    uint32_t wanted_height = 0;
    if (pixel_size && pixel_size->width >= 2 && pixel_size->height >= 2) {
        wanted_width = pixel_size->width;
        wanted_height = pixel_size->height;
    } else {
        wanted_width = rounded_pixels(s * fitted.width);
        wanted_height = rounded_pixels(s * fitted.height);
    }
    uint32_t bound_width = w < 3 ? 2 : w;
    uint32_t bound_height = h < 3 ? 2 : h;
    CropRect crop;
    crop.width = bounded_crop_length(wanted_width, bound_width);
    crop.height = bounded_crop_length(wanted_height, bound_height);
    crop.x = crop_origin(s * fitted.x, bound_width, crop.width);
    crop.y = crop_origin(s * fitted.y, bound_height, crop.height);

    CaptureTarget target;
    target.kind = CaptureTarget::Kind::Display;
    target.output_width = fitted.pixel_width;
    target.output_height = fitted.pixel_height;
    target.logical_rect = { monitor.left / s + fitted.x, monitor.top / s + fitted.y, fitted.width, fitted.height };
    target.crop = crop;
    target.monitor = std::move(monitor);
    return target;
}

}

CaptureSource capture_source_from_json(const core::Json& json)
{
    if (!json.is_object())
        throw core::AppError("invalid type: expected an object with a `kind`");
    auto kind = member<std::string>(json, "kind");
    CaptureSource source;
    if (kind == "display") {
        source.kind = CaptureSource::Kind::Display;
        source.display_id = u32_member(json, "displayId");
        return source;
    }
    if (kind == "window") {
        source.kind = CaptureSource::Kind::Window;
        source.window_id = u32_member(json, "windowId");
        return source;
    }
    if (kind == "area") {
        source.kind = CaptureSource::Kind::Area;
        source.display_id = u32_member(json, "displayId");
        source.x = member<double>(json, "x");
        source.y = member<double>(json, "y");
        source.width = member<double>(json, "width");
        source.height = member<double>(json, "height");
        source.pixel_width = optional_pixels(json, "pixelWidth");
        source.pixel_height = optional_pixels(json, "pixelHeight");
        return source;
    }
    throw core::AppError("unknown variant `" + kind + "`, expected one of `display`, `window`, `area`");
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
        json["pixelWidth"] = source.pixel_width ? core::Json(*source.pixel_width) : core::Json(nullptr);
        json["pixelHeight"] = source.pixel_height ? core::Json(*source.pixel_height) : core::Json(nullptr);
        break;
    }
    return json;
}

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
    case CaptureSource::Kind::Display:
        break;
    }
    return display_target(source->display_id);
}

}
