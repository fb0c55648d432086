#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrenic::platform {

// 4 bytes a pixel (red, green, blue, alpha), rows top-down and tightly packed.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// An 8-bit RGBA PNG (colour type 6) with adaptive row filters. Throws AppError when the picture is
// empty or its buffer does not hold width x height pixels.
std::string encode_png(const RgbaImage& image);

// The same picture as an 8-bit RGB PNG (colour type 2): the alpha bytes are dropped.
std::string encode_png_rgb(const RgbaImage& image);
// An 8-bit RGB PNG (colour type 2, alpha left out) at the lowest zlib level with no row filters:
// for opaque pictures shown at once and not kept, where encoding time matters more than size.
// Throws AppError as encode_png does.
std::string encode_png_fast(const RgbaImage& image);

// what() is the PNG decoder's own message.
class PngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The width and height from a PNG's chunks up to its image data; throws PngError.
std::pair<uint32_t, uint32_t> read_png_header(std::string_view bytes);

// Any PNG, converted to 8-bit RGBA; throws PngError.
RgbaImage decode_png_pixels(std::string_view bytes);

// The width and height from a PNG's header chunks; none when the bytes are not a PNG whose header
// reads.
std::optional<std::pair<uint32_t, uint32_t>> read_png_size(std::string_view bytes);

// Any PNG, converted to 8-bit RGBA; none when the bytes are not a readable PNG.
std::optional<RgbaImage> decode_png(std::string_view bytes);

}
