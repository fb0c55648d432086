/*
 * Fits requested areas, crops and pictures to the sizes that are available. Areas are worked out
 * in logical units as doubles and become pixels at the end through the display scale; crops and
 * scaling work on whole pixels. Out-of-range input is pulled into range instead of being reported,
 * and the scaler answers unusable sizes with an empty span.
 */
#include "platform/capture_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovrenic::platform {

namespace {

constexpr double kMaxPixels = 4294967295.0;
constexpr double kMinAreaUnits = 16.0;

uint32_t rounded_even_pixels(double length)
{
    double value = std::clamp(round_half_away(length), 2.0, kMaxPixels);
    // std::clamp lets NaN through because its comparisons are false, and casting NaN to an integer
    // is undefined, so it is replaced first.
    if (std::isnan(value))
        value = 2.0;
    auto pixels = static_cast<uint32_t>(value);
    return pixels - pixels % 2;
}

}

double round_half_away(double value)
{
    return std::round(value);
}

// Truncates where rounded_even_pixels rounds: 1919.9 becomes 1919, then 1918.
uint32_t even_pixels(double length)
{
    if (std::isnan(length))
        return 2;
    auto pixels = static_cast<uint32_t>(std::clamp(length, 2.0, kMaxPixels));
    return pixels - pixels % 2;
}

FittedArea fit_area_to_display(double display_width, double display_height, double scale, const Rect& area,
    std::optional<PixelSize> pixel_size)
{
    // Replaces NaN, infinity and anything below 1, which also makes the divisions by s below well
    // defined.
    double s = std::isfinite(scale) && scale >= 1.0 ? scale : 1.0;
    FittedArea fitted;
    // The pixel size fixes the logical size, and the position gives way to it. At scale 2, 1280
    // pixels take 640 units; on a display 1000 units wide a requested x of 500 moves to 360.
    if (pixel_size && pixel_size->width >= 2 && pixel_size->height >= 2) {
        fitted.width = std::min(display_width, pixel_size->width / s);
        fitted.height = std::min(display_height, pixel_size->height / s);
        fitted.x = std::min(std::max(display_width - fitted.width, 0.0), std::max(0.0, round_half_away(area.x)));
        fitted.y = std::min(std::max(display_height - fitted.height, 0.0), std::max(0.0, round_half_away(area.y)));
        fitted.pixel_width = pixel_size->width;
        fitted.pixel_height = pixel_size->height;
        return fitted;
    }
    // On a display smaller than the minimum area, or when rounding leaves less than the minimum
    // to the far edge, the area is kept inside the display rather than at the minimum size.
    fitted.x = std::max(0.0, round_half_away(std::min(display_width - kMinAreaUnits, std::max(0.0, area.x))));
    fitted.y = std::max(0.0, round_half_away(std::min(display_height - kMinAreaUnits, std::max(0.0, area.y))));
    fitted.width = std::max(0.0, round_half_away(std::min(display_width - fitted.x, std::max(kMinAreaUnits, area.width))));
    fitted.height
        = std::max(0.0, round_half_away(std::min(display_height - fitted.y, std::max(kMinAreaUnits, area.height))));
    // Rounding up can pass the far edge: on a display 1000.5 units wide a full-width area rounds
    // to 1001 and is cut to 1000.
    if (fitted.x + fitted.width > display_width)
        fitted.width = std::max(0.0, std::floor(display_width - fitted.x));
    if (fitted.y + fitted.height > display_height)
        fitted.height = std::max(0.0, std::floor(display_height - fitted.y));
    fitted.pixel_width = rounded_even_pixels(fitted.width * s);
    fitted.pixel_height = rounded_even_pixels(fitted.height * s);
    return fitted;
}

CropRect clamp_crop(uint32_t region_width, uint32_t region_height, int32_t x, int32_t y, uint32_t width,
    uint32_t height)
{
    // Signed 64-bit arithmetic keeps a region 0 or 1 pixels wide from wrapping around. In a region
    // of 1920, x = 1919 becomes 1918, leaving 2 pixels.
    int64_t max_x = std::max<int64_t>(int64_t(region_width) - 2, 0);
    int64_t max_y = std::max<int64_t>(int64_t(region_height) - 2, 0);
    CropRect crop;
    crop.x = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(x, 0), max_x));
    crop.y = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(y, 0), max_y));
    crop.width = std::min(region_width - std::min(crop.x, region_width), width);
    crop.height = std::min(region_height - std::min(crop.y, region_height), height);
    return crop;
}

// The result may view `source` or `destination`, so read the returned span and keep both buffers
// alive while it is in use.
std::span<const uint8_t> scale_bgra_nearest(std::span<const uint8_t> source, size_t source_pitch,
    uint32_t source_width, uint32_t source_height, std::span<uint8_t> destination, uint32_t destination_width,
    uint32_t destination_height)
{
    if (source_width == 0 || source_height == 0 || destination_width == 0 || destination_height == 0)
        return {};
    // Computed in 64 bits so a large row length does not wrap before the size check.
    uint64_t destination_row = uint64_t(destination_width) * 4;
    uint64_t destination_size = destination_row * destination_height;
    if (destination.size() < destination_size)
        return {};
    if (source_width == destination_width && source_height == destination_height) {
        if (source_pitch == destination_row && source.size() >= destination_size)
            return source.first(destination_size);
        for (uint64_t row = 0; row < source_height; ++row) {
            uint64_t start = row * source_pitch;
            // Row offsets only grow, so the first row that does not fit ends the copy.
            if (start + destination_row > source.size())
                break;
            std::memcpy(destination.data() + row * destination_row, source.data() + start, destination_row);
        }
        return destination.first(destination_size);
    }
    for (uint64_t i = 0; i < destination_height; ++i) {
        // Integer division picks the source row: 4 rows into 2 takes rows 0 and 2, and 2 rows into
        // 4 takes 0, 0, 1, 1.
        uint64_t sy = std::min<uint64_t>(source_height - 1, uint64_t(source_height) * i / destination_height);
        for (uint64_t j = 0; j < destination_width; ++j) {
            uint64_t sx = std::min<uint64_t>(source_width - 1, uint64_t(source_width) * j / destination_width);
            uint64_t from = sy * source_pitch + sx * 4;
            if (from + 4 > source.size())
                continue;
            std::memcpy(destination.data() + (i * destination_width + j) * 4, source.data() + from, 4);
        }
    }
    return destination.first(destination_size);
}

}
