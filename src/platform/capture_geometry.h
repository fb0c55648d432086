#pragma once

#include "platform/display.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovrenic::platform {

// Rounds to the nearest integer, halves away from zero.
double round_half_away(double value);

// A pixel length for an encoder: at least 2, at most 4294967295, truncated, then rounded down to even.
uint32_t even_pixels(double length);

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// An area inside a display: position and size in logical units relative to the display's
// top-left corner, and the pixel size to capture it at.
struct FittedArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    uint32_t pixel_width = 0;
    uint32_t pixel_height = 0;
};

// A requested pixel size counts only when both values are at least 2; it is then kept as given.
// Without one the area is made at least 16 x 16 logical units and its pixel size even.
FittedArea fit_area_to_display(double display_width, double display_height, double scale, const Rect& area,
    std::optional<PixelSize> pixel_size);

struct CropRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Keeps a crop inside a frame of region_width x region_height pixels, with at least 2 pixels
// of the frame in each direction whenever the frame has them.
CropRect clamp_crop(uint32_t region_width, uint32_t region_height, int32_t x, int32_t y, uint32_t width,
    uint32_t height);

// The picture at the destination's size, tightly packed: the source itself when it already is (same
// size, no row padding, every row there), so nothing is copied; otherwise the destination, into which
// the source is copied row by row (same size) or nearest-neighbour scaled. Source pixels that lie past
// the source's length are skipped; the destination keeps its old bytes there. Empty when either size is
// zero or the destination is too short, which is then left alone.
std::span<const uint8_t> scale_bgra_nearest(std::span<const uint8_t> source, size_t source_pitch, uint32_t source_width,
    uint32_t source_height, std::span<uint8_t> destination, uint32_t destination_width, uint32_t destination_height);

}
