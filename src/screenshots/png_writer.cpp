/*
 * Writes RGBA pixels to PNG files, either packed to three bytes a pixel at compression level 1 or
 * unchanged, with alpha, at level 6.
 */
#include "screenshots/png_writer.h"

#include "platform/png_file.h"

#include <vector>

namespace tovrenic::screenshots {

namespace {

constexpr int kWindowCompressionLevel = 6;

}

void save_png_rgb(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    // Dividing first leaves out an incomplete pixel: 10 bytes hold 2 whole pixels and give 6.
    std::vector<uint8_t> rgb(pixels.size() / 4 * 3);
    for (size_t from = 0, to = 0; from + 4 <= pixels.size(); from += 4, to += 3) {
        rgb[to] = pixels[from];
        rgb[to + 1] = pixels[from + 1];
        rgb[to + 2] = pixels[from + 2];
    }
    platform::write_png_file(path, width, height, rgb, { platform::PngColour::Rgb, 1 });
}

void save_png_rgba(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    platform::write_png_file(path, width, height, pixels, { platform::PngColour::Rgba, kWindowCompressionLevel });
}

}
