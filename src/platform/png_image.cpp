/*
 * Encodes RGBA pictures to PNG bytes in memory and reads PNGs back. The two ordinary encoders and
 * the readers use libpng's simplified `png_image` interface, which reports failure by return value
 * and message. The fast encoder drives the row-by-row interface, where an error arrives by
 * longjmp. Picture sizes are checked before encoding, and the readers that return an optional wrap
 * the throwing ones, turning a `PngError` into none.
 */
#include "platform/png_image.h"

#include "core/app_error.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace tovrenic::platform {

namespace {

// A picture larger than this is refused rather than given 1 GiB of memory.
constexpr uint64_t kMaxDecodedPixels = uint64_t(1) << 28;

// Handed to libpng both as the output pointer and as the error pointer, so the write and error
// callbacks share it.
struct PngWriteState {
    std::string bytes;
    std::string message;
};

void append_to_string(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    state->bytes.append(reinterpret_cast<const char*>(data), length);
}

// Given no flush function, libpng would fall back to its own, which treats the output pointer as a
// FILE*.
void flush_nothing(png_structp) { }

// Must not return to libpng. The message is stored first because the jump goes straight back to
// the setjmp in `encode_png_fast`.
[[noreturn]] void fail_write(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    state->message = message ? message : "unknown failure";
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) { }

void check_size(const RgbaImage& image)
{
    // Widened to 64 bits before multiplying: in 32 bits 65536 x 65536 x 4 would wrap to 0 and
    // match an empty buffer. A 2 x 3 picture must hold 24 bytes.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != uint64_t(image.width) * image.height * 4)
        throw core::AppError("Could not encode the picture: its size does not match its pixels.");
}

std::string encode(uint32_t width, uint32_t height, uint32_t format, const uint8_t* pixels)
{
    png_image png;
    // libpng expects its internal pointer to be null and the version to be set before the first
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = format;
    png_alloc_size_t size = 0;
    // Without a buffer this call only finds the size needed; the second call writes. The row
    // stride of 0 stands for tightly packed rows.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr))
        throw core::AppError(std::string("Could not encode the picture: ") + png.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels, 0, nullptr))
        throw core::AppError(std::string("Could not encode the picture: ") + png.message);
    // The second call stores the number of bytes it wrote in `size`.
    bytes.resize(size);
    return bytes;
}

}

std::string encode_png(const RgbaImage& image)
{
    check_size(image);
    return encode(image.width, image.height, PNG_FORMAT_RGBA, image.pixels.data());
}

std::string encode_png_rgb(const RgbaImage& image)
{
    check_size(image);
    std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
    // Pixel 1 goes from bytes 4 to 6 into bytes 3 to 5; byte 7, its alpha, is skipped.
    for (size_t from = 0, to = 0; to < rgb.size(); from += 4, to += 3) {
        rgb[to] = image.pixels[from];
        rgb[to + 1] = image.pixels[from + 1];
        rgb[to + 2] = image.pixels[from + 2];
    }
    return encode(image.width, image.height, PNG_FORMAT_RGB, rgb.data());
}

std::string encode_png_fast(const RgbaImage& image)
{
    check_size(image);
    PngWriteState state;
    // One byte a pixel is only a starting capacity; appending grows the string when the PNG needs
    // more.
    state.bytes.reserve(size_t(image.width) * image.height);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, fail_write, ignore_warning);
    if (!png)
        throw core::AppError("Could not encode the picture: out of memory.");
    png_infop info = png_create_info_struct(png);
    // Set before the jump point so that it is still valid after a longjmp.
    std::vector<uint8_t> row(size_t(image.width) * 3);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        throw core::AppError("Could not encode the picture: " + (state.message.empty() ? "out of memory" : state.message) + ".");
    }
    png_set_write_fn(png, &state, append_to_string, flush_nothing);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const uint8_t* source = image.pixels.data();
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x, source += 4) {
            row[size_t(x) * 3] = source[0];
            row[size_t(x) * 3 + 1] = source[1];
            row[size_t(x) * 3 + 2] = source[2];
        }
        // One row buffer serves the whole picture, since libpng has taken its copy of the row when
        // this returns.
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A member is not moved implicitly on return; without the move the bytes would be copied.
    return std::move(state.bytes);
}

std::pair<uint32_t, uint32_t> read_png_header(std::string_view bytes)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        throw PngError(png.message);
    std::pair<uint32_t, uint32_t> size { png.width, png.height };
    // No finish call follows here, so the state the successful begin allocated has to be released
    // by hand.
    png_image_free(&png);
    return size;
}

std::optional<std::pair<uint32_t, uint32_t>> read_png_size(std::string_view bytes)
{
    try {
        return read_png_header(bytes);
    } catch (const PngError&) {
        // Only decoder failures become none; other exceptions, such as std::bad_alloc, pass
        // through.
        return std::nullopt;
    }
}

RgbaImage decode_png_pixels(std::string_view bytes)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        throw PngError(png.message);
    // Tested before pixel memory is taken: 16384 x 16384 is exactly 2^28 and passes, one more row
    // is refused.
    if (uint64_t(png.width) * png.height > kMaxDecodedPixels) {
        png_image_free(&png);
        throw PngError("the picture is too large");
    }
    // Must precede `PNG_IMAGE_SIZE`, which derives the byte count from the format, and the finish
    // call, which converts to it.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        // The message lies in `png` itself, so releasing the decoder's state does not lose it.
        throw PngError(png.message);
    }
    return image;
}

std::optional<RgbaImage> decode_png(std::string_view bytes)
{
    try {
        return decode_png_pixels(bytes);
    } catch (const PngError&) {
        return std::nullopt;
    }
}

}
