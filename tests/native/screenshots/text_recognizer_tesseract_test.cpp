#include "error_of.h"
#include "picture_fixtures.h"
#include "screenshots/text_recognizer.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

namespace tovrenic::screenshots {
namespace {

using test_support::error_of;

class TesseractRecognition : public ::testing::Test {
    test_support::PlatformKind m_platform { "linux" };
};

std::string jpeg_of(const platform::RgbaImage& image)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(
        handle, image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGBA, &out, &size, TJSAMP_444, 90, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

TEST_F(TesseractRecognition, ReadsRenderedLinesWithWordBoxesAndOffsets)
{
    auto picture = test_support::render_text({ { "Quick", "brown", "foxes" }, { "jump", "over", "fences" } }, 420, 140);
    auto recognition = recognize_image_text(platform::encode_png(picture.image));

    EXPECT_EQ(recognition.text, "Quick brown foxes\njump over fences");
    ASSERT_EQ(recognition.lines.size(), 2u);
    EXPECT_EQ(recognition.width, 420u);
    EXPECT_EQ(recognition.height, 140u);
    std::vector<std::pair<uint64_t, uint64_t>> first_offsets { { 0, 5 }, { 6, 11 }, { 12, 17 } };
    for (size_t row = 0; row < 2; ++row) {
        const auto& line = recognition.lines[row];
        // The engine's own confidence, high for clear print.
        EXPECT_GT(line.confidence, 0.8f) << line.text;
        EXPECT_LE(line.confidence, 1.0f) << line.text;
        ASSERT_EQ(line.words.size(), 3u) << line.text;
        for (size_t i = 0; i < 3; ++i) {
            const auto& drawn = picture.rows[row][i];
            const auto& box = line.words[i].box;
            EXPECT_NEAR(box.x * 420, drawn.x, 4) << drawn.text;
            EXPECT_NEAR(box.width * 420, drawn.width, 6) << drawn.text;
            EXPECT_GE(box.x, line.box.x);
            EXPECT_LE(box.x + box.width, line.box.x + line.box.width + 1e-9);
        }
        EXPECT_LT(line.box.y + line.box.height, row == 0 ? 60.0 / 140 : 1.0);
        EXPECT_GT(line.box.y, row == 0 ? 0.0 : 60.0 / 140);
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recognition.lines[0].words[i].start, first_offsets[i].first);
        EXPECT_EQ(recognition.lines[0].words[i].end, first_offsets[i].second);
    }
    EXPECT_TRUE(recognition.barcodes.empty());
}

// Tesseract may read some of the code's modules as letters, so only the code is checked here.
TEST_F(TesseractRecognition, ReadsTheQrCodeOfThePicture)
{
    auto image = test_support::render_qr_codes({ { "https://example.com/qr", 40, 30 } }, 160, 240, 220);
    auto recognition = recognize_image_text(platform::encode_png(image));

    ASSERT_EQ(recognition.barcodes.size(), 1u);
    const auto& code = recognition.barcodes[0];
    EXPECT_EQ(code.payload, "https://example.com/qr");
    EXPECT_EQ(code.symbology, "QR");
    // The corners lie on the code's modules, inside the quiet zone.
    EXPECT_GT(code.box.x, 40.0 / 240);
    EXPECT_LT(code.box.x + code.box.width, 200.0 / 240);
    EXPECT_GT(code.box.y, 30.0 / 220);
    EXPECT_LT(code.box.y + code.box.height, 190.0 / 220);
    EXPECT_GT(code.box.width, 100.0 / 240);
}

TEST_F(TesseractRecognition, JpegHasNoSize)
{
    auto picture = test_support::render_text({ { "Hello" } }, 160, 80);
    auto recognition = recognize_image_text(jpeg_of(picture.image));

    EXPECT_EQ(recognition.text, "Hello");
    EXPECT_FALSE(recognition.width);
    EXPECT_FALSE(recognition.height);
}

TEST_F(TesseractRecognition, RefusesEmptyAndUnreadableBytes)
{
    EXPECT_EQ(error_of([] { recognize_image_text(""); }), "The image is empty");
    EXPECT_EQ(error_of([] { recognize_image_text("not a picture"); }),
        "This image could not be read: the data is not a picture in a known format");
}

}
}
