#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tovrenic::screenshots {

// An 8-bit RGB PNG of RGBA pixels, the alpha bytes dropped (not premultiplied into the colour); a
// trailing part of a pixel is ignored. Fast deflate, adaptive row filters, through an 8 KiB buffer.
// Throws platform::PngCreateError (an AppError with the system's reason) when the file cannot be
// created, and "Could not write the image: ..." when the encoder refuses the size or the data.
void save_png_rgb(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// The same for a window's picture, keeping its alpha: RGBA, deflate level 6.
void save_png_rgba(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

}
