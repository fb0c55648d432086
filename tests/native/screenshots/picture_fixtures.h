#pragma once

#include "platform/png_image.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::test_support {

struct DrawnWord {
    std::string text;
    double x = 0;
    double width = 0;
};

// The opaque RGBA pixels of a cairo RGB24 surface.
inline platform::RgbaImage surface_image(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    platform::RgbaImage image { uint32_t(cairo_image_surface_get_width(surface)),
        uint32_t(cairo_image_surface_get_height(surface)), {} };
    auto* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    image.pixels.reserve(size_t { 4 } * image.width * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            auto* pixel = data + y * stride + 4 * x;
            image.pixels.insert(image.pixels.end(), { pixel[2], pixel[1], pixel[0], 255 });
        }
    }
    return image;
}

// A drawing on the surface, painted white, that writes black DejaVu Sans of the size.
inline cairo_t* black_text_on_white(cairo_surface_t* surface, double font_size)
{
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_size);
    return cr;
}

// Black DejaVu Sans text on white, one line of words a row, 32 pixels high, starting 20 pixels in.
// Records where each word's ink starts and how wide it is.
struct TextPicture {
    platform::RgbaImage image;
    std::vector<std::vector<DrawnWord>> rows;
};

inline TextPicture render_text(const std::vector<std::vector<std::string>>& rows, uint32_t width, uint32_t height)
{
    TextPicture picture;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    auto* cr = black_text_on_white(surface, 32);
    double baseline = 50;
    for (const auto& row : rows) {
        double x = 20;
        std::vector<DrawnWord> drawn;
        for (const auto& word : row) {
            cairo_text_extents_t extents;
            cairo_text_extents(cr, word.c_str(), &extents);
            cairo_move_to(cr, x, baseline);
            cairo_show_text(cr, word.c_str());
            drawn.push_back({ word, x + extents.x_bearing, extents.width });
            cairo_text_extents(cr, (word + " ").c_str(), &extents);
            x += extents.x_advance;
        }
        picture.rows.push_back(std::move(drawn));
        baseline += 60;
    }
    picture.image = surface_image(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return picture;
}

// Three columns (or as many as given) of short lines side by side, as on a newsletter page: black
// DejaVu Sans on white, 22 pixels high.
inline platform::RgbaImage render_columns(const std::vector<std::vector<std::string>>& columns)
{
    constexpr int kColumnWidth = 330, kGap = 70, kRowHeight = 34, kMargin = 30;
    size_t rows = 0;
    for (const auto& column : columns)
        rows = std::max(rows, column.size());
    int width = 2 * kMargin + int(columns.size()) * kColumnWidth + int(columns.size() - 1) * kGap;
    int height = 2 * kMargin + int(rows) * kRowHeight;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* cr = black_text_on_white(surface, 22);
    for (size_t c = 0; c < columns.size(); ++c) {
        for (size_t r = 0; r < columns[c].size(); ++r) {
            cairo_move_to(cr, kMargin + double(c) * (kColumnWidth + kGap), kMargin + 24 + double(r) * kRowHeight);
            cairo_show_text(cr, columns[c][r].c_str());
        }
    }
    auto image = surface_image(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image;
}

// Lines of a terminal: light grey DejaVu Sans Mono of the size on near black, a line 1.2 times the
// size high, so that text padded with spaces stands in aligned columns as `ls -l` shows it.
inline platform::RgbaImage render_terminal(const std::vector<std::string>& lines, double font_size)
{
    constexpr double kMargin = 10;
    double line_height = std::round(font_size * 1.2);
    size_t longest = 0;
    for (const auto& line : lines)
        longest = std::max(longest, line.size());
    // DejaVu Sans Mono advances 0.602 of its size a character.
    int width = int(2 * kMargin + double(longest) * font_size * 0.61);
    int height = int(2 * kMargin + double(lines.size()) * line_height);
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.08);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.82, 0.82, 0.82);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_size);
    for (size_t i = 0; i < lines.size(); ++i) {
        cairo_move_to(cr, kMargin, kMargin + std::round(font_size * 0.9) + double(i) * line_height);
        cairo_show_text(cr, lines[i].c_str());
    }
    auto image = surface_image(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image;
}

// A white picture with black QR codes of `size` pixels (quiet zone included) at the given corners.
struct QrPlacement {
    std::string text;
    uint32_t x = 0;
    uint32_t y = 0;
};

inline platform::RgbaImage render_qr_codes(
    const std::vector<QrPlacement>& codes, uint32_t size, uint32_t width, uint32_t height)
{
    platform::RgbaImage image { width, height, std::vector<uint8_t>(size_t { 4 } * width * height, 255) };
    for (const auto& code : codes) {
        auto bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                        .setMargin(4)
                        .encode(code.text, int(size), int(size));
        for (int y = 0; y < bits.height(); ++y) {
            for (int x = 0; x < bits.width(); ++x) {
                if (!bits.get(x, y))
                    continue;
                auto at = 4 * (size_t(code.y + y) * width + code.x + x);
                image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = 0;
            }
        }
    }
    return image;
}

// Sets TOVRENIC_PLATFORM for one test and puts the old value back.
class PlatformKind {
public:
    explicit PlatformKind(const char* kind)
    {
        if (const char* old = std::getenv("TOVRENIC_PLATFORM"))
            m_old = old;
        ::setenv("TOVRENIC_PLATFORM", kind, 1);
    }
    ~PlatformKind()
    {
        if (m_old)
            ::setenv("TOVRENIC_PLATFORM", m_old->c_str(), 1);
        else
            ::unsetenv("TOVRENIC_PLATFORM");
    }

private:
    std::optional<std::string> m_old;
};

}
