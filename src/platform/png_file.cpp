/*
 * Streams pixels through libpng into a stdio file. `write_png_file` opens the file, checks the
 * data size and hands over to `encode`, whose callbacks leave their message in an `EncoderError`;
 * an error also jumps back to the setjmp there. An encoding failure thus comes back as false plus
 * a text, and is thrown only after the file is closed.
 */
#include "platform/png_file.h"

#include "core/app_error.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tovrenic::platform {

namespace {

constexpr size_t kWriteBuffer = 8192;

struct EncoderError {
    char message[256] = {};
};

void on_error(png_structp png, png_const_charp message)
{
    auto* error = static_cast<EncoderError*>(png_get_error_ptr(png));
    // The first message wins, so the general error does not overwrite a warning that already named
    // the reason.
    if (!error->message[0])
        std::snprintf(error->message, sizeof error->message, "%s", message ? message : "unknown error");
    // libpng does not allow an error handler to return.
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message)
{
    // Warnings of a refused header name the reason; the error that follows only says "Invalid IHDR data".
    auto* error = static_cast<EncoderError*>(png_get_error_ptr(png));
    if (!error->message[0])
        std::snprintf(error->message, sizeof error->message, "%s", message ? message : "");
}

// No C++ object lives across the setjmp below: libpng leaves it by longjmp.
bool encode(std::FILE* file, uint32_t width, uint32_t height, const uint8_t* pixels, size_t row_bytes,
    const PngFileOptions& options, EncoderError& error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    if (!png) {
        std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // An error in the calls below lands here a second time; png and info have not changed since
    // the setjmp, so both can still be freed.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (!error.message[0])
            std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, options.compression_level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    int colour = options.colour == PngColour::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(
        png, info, width, height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // The header went through, so a warning it raised must not be reported as the reason for a
    // later failure in the rows or the end.
    error.message[0] = '\0';
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, pixels + size_t(y) * row_bytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}

void write_png_file(const std::filesystem::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
    PngFileOptions options)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        throw PngCreateError(std::error_code(errno, std::generic_category()));
    }
    std::vector<char> buffer(kWriteBuffer);
    // Must come before the first write, and the buffer must outlive the stream, because fclose
    // still flushes from it.
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    size_t channels = options.colour == PngColour::Rgb ? 3 : 4;
    size_t row_bytes = size_t(width) * channels;
    EncoderError error;
    bool written = false;
    // A zero side skips this check so that libpng refuses the header and names the reason. A 2 x 3
    // RGB picture has rows of 6 bytes and must bring 18.
    if (width != 0 && height != 0 && pixels.size() != row_bytes * height) {
        std::snprintf(error.message, sizeof error.message, "wrong data size, expected %zu got %zu", row_bytes * height,
            pixels.size());
    } else {
        written = encode(file, width, height, pixels.data(), row_bytes, options, error);
    }
    // Closes after success and failure alike. The last buffered bytes are handed to the system
    // only here, so a full disk may first show as a failed close.
    bool closed = std::fclose(file) == 0;
    if (!written)
        throw core::AppError(std::string("Could not write the image: ") + error.message);
    if (!closed)
        throw core::AppError(std::string("Could not write the image: ") + std::strerror(errno));
}

}
