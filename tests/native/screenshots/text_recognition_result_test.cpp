/*
 * Checks the two steps that turn recognition results into output: normalize_rect, which makes a
 * pixel box into fractions of the picture, and write_text_recognition, which builds the JSON. The
 * JSON is compared as compact text, so the order of members and the form of numbers count too.
 * Neither step needs a picture or the recognition engine.
 */
#include "screenshots/text_recognition_result.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovrenic::screenshots {
namespace {

TEST(NormalizeRect, DividesByThePictureAndClampsEachValue)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y, width, height, picture_width, picture_height;
        NormalizedRect rect;
    };
    // A picture size that is zero, negative or NaN gives an all-zero box. Otherwise each value is
    // clamped to 0..1 by itself: -5 becomes 0 and 200 / 100 becomes 1, but 0.25 + 0.8 may still
    // reach past the right edge. A coordinate that is NaN or infinite becomes 0, not 1.
    std::vector<Case> cases {
        { 10, 10, 10, 10, 0, 100, { 0, 0, 0, 0 } },
        { 10, 10, 10, 10, 100, nan, { 0, 0, 0, 0 } },
        { 10, 10, 10, 10, -4, 100, { 0, 0, 0, 0 } },
        { -5, 10, 200, 25, 100, 100, { 0, 0.1, 1, 0.25 } },
        { 25, 50, 80, 60, 100, 100, { 0.25, 0.5, 0.8, 0.6 } },
        { nan, inf, 10, 10, 100, 100, { 0, 0, 0.1, 0.1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_rect(c.x, c.y, c.width, c.height, c.picture_width, c.picture_height), c.rect)
            << c.x << "," << c.y;
}

TEST(WriteTextRecognition, WritesLinesAndCodesInFixedOrderWithoutWords)
{
    TextRecognition recognition;
    recognition.text = "Say \"hi\"\nok";
    // This line has a word so that the test can show words are left out of the JSON.
    recognition.lines.push_back({ "Say \"hi\"", { { { 0.1, 0.1, 0.1, 0.1 }, 0, 3 } }, { 0.25, 0, 1, 1e-7 }, 1.0f });
    recognition.lines.push_back({ "ok", {}, { 0.5, 0.5, 0.125, 0.1 }, 1.0f });
    recognition.barcodes.push_back({ "https://example.com", "QR", { 0, 0, 0.5, 0.5 } });
    recognition.width = 640;
    recognition.height = 480;

    EXPECT_EQ(core::to_compact_json(write_text_recognition(recognition)),
        R"({"text":"Say \"hi\"\nok","lines":[{"text":"Say \"hi\"","confidence":1.0,"box":{"x":0.25,"y":0.0,"width":1.0,"height":1e-07}},)"
        R"({"text":"ok","confidence":1.0,"box":{"x":0.5,"y":0.5,"width":0.125,"height":0.1}}],)"
        R"("barcodes":[{"payload":"https://example.com","symbology":"QR","box":{"x":0.0,"y":0.0,"width":0.5,"height":0.5}}],)"
        R"("width":640,"height":480})");
}

TEST(WriteTextRecognition, EmptyRecognitionWithoutSizeWritesNulls)
{
    // Missing sizes are written as null, while empty lists stay as empty arrays.
    EXPECT_EQ(core::to_compact_json(write_text_recognition({})),
        R"({"text":"","lines":[],"barcodes":[],"width":null,"height":null})");
}

}
}
