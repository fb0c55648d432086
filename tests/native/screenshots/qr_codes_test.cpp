/*
 * Draws known QR codes and checks what the detector reads back from their BGRA pixels, then checks
 * the grey conversion on single pixels.
 */
#include "picture_fixtures.h"
#include "screenshots/qr_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace tovrenic::screenshots {
namespace {

// Swaps red and blue in each pixel, as the fixtures draw RGBA.
std::vector<uint8_t> bgra_of(const platform::RgbaImage& image)
{
    auto bytes = image.pixels;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        std::swap(bytes[i], bytes[i + 2]);
    return bytes;
}

TEST(QrCodes, SameCodeTwiceGivesOneEntryAndOtherCodesKeepTheirOwn)
{
    auto image
        = test_support::render_qr_codes({ { "twice", 0, 0 }, { "twice", 140, 0 }, { "once", 280, 0 } }, 120, 400, 120);
    auto codes = detect_qr_codes(bgra_of(image), 400, 120);

    ASSERT_EQ(codes.size(), 2u);
    // Compared as a set, so the order of the codes does not matter.
    std::set<std::string> payloads { codes[0].payload, codes[1].payload };
    EXPECT_EQ(payloads, (std::set<std::string> { "twice", "once" }));
}

TEST(QrCodes, PictureWithoutAreaGivesNothing)
{
    auto image = test_support::render_qr_codes({ { "code", 0, 0 } }, 120, 120, 120);
    EXPECT_TRUE(detect_qr_codes(bgra_of(image), 0, 120).empty());
    EXPECT_TRUE(detect_qr_codes(bgra_of(image), 120, 0).empty());
    // 4 * 32768 * 32768 is 2^32, which wraps to 0 in 32 bits and would then match the empty
    // buffer.
    EXPECT_TRUE(detect_qr_codes({}, 32768, 32768).empty());
}

TEST(QrCodes, GreyWeighsRedGreenAndBlue)
{
    struct Case {
        std::vector<uint8_t> bgra;
        std::vector<uint8_t> grey;
    };
    // The weights are 0.299, 0.587 and 0.114, rounded down: 8.97 + 11.74 + 1.14 = 21.85 gives 21.
    // Alpha is ignored, and the last case's two spare bytes make no pixel.
    std::vector<Case> cases {
        { { 10, 20, 30, 0 }, { 21 } },
        { { 255, 255, 255, 255 }, { 255 } },
        { { 0, 0, 255, 255 }, { 76 } },
        { { 255, 0, 0, 7 }, { 29 } },
        { { 0, 255, 0, 255, 9, 9 }, { 149 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(bgra_to_grey(c.bgra), c.grey);
}

}
}
