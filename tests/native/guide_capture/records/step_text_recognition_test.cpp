#include "guide_capture/capture_session.h"
#include "screenshots/text_recognizer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrenic::guide_capture {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 120;

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PNG of one word at (20, 70) on white, drawn in the given grey and then blurred over a square of
// 2 * blur + 1 pixels.
std::string rendered_word(const char* word, double grey, int blur)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, grey / 255, grey / 255, grey / 255);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 20, 70);
    cairo_show_text(cr, word);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> sharp(data, data + size_t(stride) * kHeight);
    for (int y = 0; y < kHeight && blur > 0; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int sum = 0;
            int count = 0;
            for (int dy = -blur; dy <= blur; ++dy) {
                for (int dx = -blur; dx <= blur; ++dx) {
                    int yy = y + dy;
                    int xx = x + dx;
                    if (yy < 0 || yy >= kHeight || xx < 0 || xx >= kWidth)
                        continue;
                    sum += sharp[size_t(yy) * stride + size_t(xx) * 4];
                    ++count;
                }
            }
            auto* pixel = data + size_t(y) * stride + size_t(x) * 4;
            pixel[0] = pixel[1] = pixel[2] = static_cast<unsigned char>(sum / count);
        }
    }
    cairo_surface_mark_dirty(surface);
    std::string png;
    cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    cairo_surface_destroy(surface);
    return png;
}

// The real recognition engine reads the word either way; only a line it is sure of names a step.
TEST(StepTextRecognition, OnlyALineTheEngineIsSureOfNamesTheStep)
{
    struct Case {
        const char* name;
        double grey;
        int blur;
        std::optional<std::string> label;
    };
    for (const auto& c : { Case { "clear", 0, 2, "Export" }, Case { "faint and blurred", 200, 3, std::nullopt } }) {
        auto recognition = screenshots::recognize_image_text(rendered_word("Export", c.grey, c.blur));
        ASSERT_EQ(recognition.lines.size(), 1u) << c.name << ": " << recognition.text;
        const auto& line = recognition.lines[0];
        EXPECT_FALSE(line.text.empty()) << c.name;
        EXPECT_EQ(line.confidence >= 0.4f, c.label.has_value()) << c.name << ": " << line.confidence;
        // A click on the word itself.
        Point click { 50.0 / kWidth, 62.0 / kHeight };
        EXPECT_EQ(label_near_click(recognition.lines, click, kWidth, kHeight), c.label) << c.name;
    }
}

}
}
