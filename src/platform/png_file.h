#pragma once

#include "core/app_error.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tovrenic::platform {

// The file could not be created: the system's reason, "<message> (os error N)", with its code.
class PngCreateError : public core::AppError {
public:
    explicit PngCreateError(std::error_code code)
        : core::AppError(core::os_error_text(code))
        , m_code(code)
    {
    }
    std::error_code code() const { return m_code; }

private:
    std::error_code m_code;
};

enum class PngColour { Rgb, Rgba };

struct PngFileOptions {
    PngColour colour = PngColour::Rgb;
    // A zlib level; 1 is the fast single-pass setting.
    int compression_level = 1;
};

// Writes an 8-bit PNG, not interlaced, without ancillary chunks and with adaptive row filters,
// through an 8 KiB buffer, creating or truncating the file. Throws PngCreateError when the file
// cannot be created and AppError "Could not write the image: <encoder's reason>" when the header,
// the image data (which must hold width x height pixels of the colour type) or the end fails; a
// file already created then stays with what was written.
void write_png_file(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
    PngFileOptions options);

}
