/*
 * Checks the two PNG encoders by reading their output back with decode_png, and by looking at the
 * header bytes that show which pixel format was written. encode_png keeps all four channels, while
 * encode_png_fast drops alpha and its pictures come back opaque. Both throw on bad input; decoding
 * reports failure through an empty result.
 */
#include "core/app_error.h"
#include "platform/png_image.h"

#include <gtest/gtest.h>

using namespace tovrenic::platform;

TEST(PngImage, RoundTripsRgbaPixels)
{
    RgbaImage image { 3, 2, {} };
    for (int i = 0; i < 3 * 2 * 4; ++i)
        image.pixels.push_back(uint8_t(i * 11));
    auto png = encode_png(image);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    // The 8-byte signature, the chunk's length and type and the two 4-byte sizes fill bytes 0 to
    // 23, so the bit depth is at 24 and the colour type at 25.
    EXPECT_EQ(static_cast<unsigned char>(png[25]), 6) << "colour type RGBA";
    EXPECT_EQ(static_cast<unsigned char>(png[24]), 8) << "8 bits a channel";
    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(PngImage, RefusesMismatchedBuffersAndUnreadableBytes)
{
    // 2 by 2 pixels of 4 bytes need 16, so 15 is one short.
    EXPECT_THROW(encode_png(RgbaImage { 2, 2, std::vector<uint8_t>(15) }), tovrenic::core::AppError);
    EXPECT_THROW(encode_png(RgbaImage { 0, 0, {} }), tovrenic::core::AppError);
    EXPECT_FALSE(decode_png("not a png"));
    auto png = encode_png(RgbaImage { 1, 1, { 1, 2, 3, 4 } });
    EXPECT_FALSE(decode_png(std::string_view(png).substr(0, png.size() / 2)));
}

TEST(PngImage, FastEncodingKeepsTheColoursAndMakesThePictureOpaque)
{
    // Wide enough for several zlib blocks and varied enough that a wrong row stride shows.
    RgbaImage image { 257, 3, {} };
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        image.pixels.push_back(uint8_t(i));
        image.pixels.push_back(uint8_t(i * 7));
        image.pixels.push_back(uint8_t(255 - i));
        // Alpha is 0 or 128 but not 255, so a kept alpha would show, as would colours lost from
        // fully transparent pixels.
        image.pixels.push_back(uint8_t(i % 3 == 0 ? 0 : 128));
    }
    auto png = encode_png_fast(image);
    EXPECT_EQ(static_cast<unsigned char>(png[25]), 2) << "colour type RGB";
    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, image.width);
    ASSERT_EQ(decoded->height, image.height);
    auto expected = image.pixels;
    for (size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 255;
    EXPECT_EQ(decoded->pixels, expected);

    EXPECT_THROW(encode_png_fast(RgbaImage { 2, 2, std::vector<uint8_t>(15) }), tovrenic::core::AppError);
    EXPECT_THROW(encode_png_fast(RgbaImage { 0, 3, {} }), tovrenic::core::AppError);
}
