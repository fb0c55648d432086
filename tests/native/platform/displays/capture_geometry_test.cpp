/*
 * Checks the arithmetic that places a capture area on a display, makes pixel sizes even, clamps a
 * crop to its frame and scales BGRA pictures. These are plain calls without shared state, so each
 * test feeds numbers in and compares the results. The cases sit mostly at the edges: areas partly
 * outside the display, unusable scales, empty frames, padded rows and buffers that are too short.
 */
#include "platform/capture_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tovrenic::platform;

TEST(FitArea, WithoutPixelSizeKeepsTheMinimumAreaInsideTheDisplay)
{
    struct Case {
        Rect area;
        FittedArea expected;
    };
    // At scale 1.25, 8 by 8 is raised to 16 by 16, or 20 pixels. At x 1530 only 6 units remain, so
    // the width becomes 16 and x moves back to 1520; 300 high gives 375 pixels, made even as 374.
    // In the last case the area is rounded before scaling: 301 times 1.25 is 376.25, so 376, while
    // 300.5 would have led to 374.
    std::vector<Case> cases = {
        { { -20, 10, 8, 8 }, { 0, 10, 16, 16, 20, 20 } },
        { { 1530, 0, 400, 300 }, { 1520, 0, 16, 300, 20, 374 } },
        { { 100.4, 200.6, 300.5, 100.2 }, { 100, 201, 301, 100, 376, 124 } },
    };
    for (auto& c : cases) {
        auto fitted = fit_area_to_display(1536, 864, 1.25, c.area, std::nullopt);
        EXPECT_EQ(fitted.x, c.expected.x);
        EXPECT_EQ(fitted.y, c.expected.y);
        EXPECT_EQ(fitted.width, c.expected.width);
        EXPECT_EQ(fitted.height, c.expected.height);
        EXPECT_EQ(fitted.pixel_width, c.expected.pixel_width);
        EXPECT_EQ(fitted.pixel_height, c.expected.pixel_height);
    }
}

TEST(FitArea, KeepsAGivenPixelSizeUnchanged)
{
    // A given pixel size is kept even when odd, and it replaces the 50 by 50 of the area: at scale
    // 1 it also becomes the width and height.
    auto fitted = fit_area_to_display(1920, 1080, 1.0, { 10, 20, 50, 50 }, PixelSize { 1001, 601 });
    EXPECT_EQ(fitted.pixel_width, 1001u);
    EXPECT_EQ(fitted.pixel_height, 601u);
    EXPECT_EQ(fitted.width, 1001);
    EXPECT_EQ(fitted.height, 601);
    EXPECT_EQ(fitted.x, 10);

    // The wanted size exceeds the display in both directions, so the area shrinks to the display
    // and has to start at its corner.
    auto capped = fit_area_to_display(800, 600, 1.0, { 500, 500, 50, 50 }, PixelSize { 1001, 601 });
    EXPECT_EQ(capped.width, 800);
    EXPECT_EQ(capped.height, 600);
    EXPECT_EQ(capped.x, 0);
    EXPECT_EQ(capped.y, 0);
}

TEST(FitArea, APixelSizeBelowTwoCountsAsNone)
{
    // One side below two discards the whole pixel size, including the usable 600. The size then
    // comes from the area, 101 by 51 made even.
    auto fitted = fit_area_to_display(1920, 1080, 1.0, { 0, 0, 101, 51 }, PixelSize { 1, 600 });
    EXPECT_EQ(fitted.pixel_width, 100u);
    EXPECT_EQ(fitted.pixel_height, 50u);
}

TEST(FitArea, ScalesBelowOneOrNotFiniteCountAsOne)
{
    // NaN needs care in the code under test: a check such as `scale < 1` is false for it and would
    // let it through.
    for (double scale : { 0.5, std::numeric_limits<double>::infinity(), std::nan("") }) {
        auto fitted = fit_area_to_display(1920, 1080, scale, { 0, 0, 200, 100 }, std::nullopt);
        EXPECT_EQ(fitted.pixel_width, 200u) << scale;
        EXPECT_EQ(fitted.pixel_height, 100u) << scale;
    }
}

TEST(FitArea, StaysInsideFractionalAndTinyDisplays)
{
    // The display width is not a whole number, so rounding to the nearest one would put the right
    // edge at 1707, just outside.
    auto edge = fit_area_to_display(1706.6666666666667, 960, 1.5, { 1700, 0, 400, 300 }, std::nullopt);
    EXPECT_LE(edge.x + edge.width, 1706.6666666666667);
    EXPECT_GE(edge.x, 0);

    // Here the display is smaller than the 16 unit minimum. The display wins, yet the pixel size
    // still has to be at least two.
    auto tiny = fit_area_to_display(10, 8, 1.0, { 3, 3, 50, 50 }, std::nullopt);
    EXPECT_EQ(tiny.x, 0);
    EXPECT_EQ(tiny.y, 0);
    EXPECT_LE(tiny.width, 10);
    EXPECT_LE(tiny.height, 8);
    EXPECT_GE(tiny.pixel_width, 2u);
}

TEST(EvenPixels, RaisesTruncatesAndRoundsDownToEven)
{
    EXPECT_EQ(even_pixels(801), 800u);
    // The fraction is cut off before the value is made even; rounding to 602 first would give a
    // size larger than the input.
    EXPECT_EQ(even_pixels(601.9), 600u);
    EXPECT_EQ(even_pixels(1), 2u);
    EXPECT_EQ(even_pixels(-40), 2u);
    // Too large for 32 bits, so it is held at the largest even value that fits.
    EXPECT_EQ(even_pixels(1e12), 4294967294u);
    EXPECT_EQ(even_pixels(1366), 1366u);
}

TEST(ClampCrop, KeepsTheCropInsideTheFrame)
{
    // The crop starts right of the frame, so x moves back to 98 and leaves a width of 2, ending
    // exactly at 100. The negative y becomes 0 and the height is cut to 50.
    auto crop = clamp_crop(100, 50, 150, -5, 40, 80);
    EXPECT_EQ(crop.x, 98u);
    EXPECT_EQ(crop.y, 0u);
    EXPECT_EQ(crop.width, 2u);
    EXPECT_EQ(crop.height, 50u);

    auto inside = clamp_crop(100, 50, 10, 10, 20, 20);
    EXPECT_EQ(inside.x, 10u);
    EXPECT_EQ(inside.width, 20u);

    // An empty frame is the exception to the width of at least 2, as no pixel could be read from
    // it.
    auto empty = clamp_crop(0, 0, 5, 5, 10, 10);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.height, 0u);
}

namespace {

// All four bytes of a pixel hold row times 16 plus column, so a copied byte tells where it came
// from. Padding keeps 0xEE, a value that no pixel of these small pictures has. The pitch must be
// at least four times the width.
std::vector<uint8_t> numbered_pixels(uint32_t width, uint32_t height, size_t pitch)
{
    std::vector<uint8_t> bytes(pitch * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c)
                bytes[y * pitch + x * 4 + c] = uint8_t(y * 16 + x);
        }
    }
    return bytes;
}

}

TEST(ScaleBgra, HalvesByTakingEveryOtherColumnOfTheFirstRow)
{
    auto source = numbered_pixels(4, 2, 16);
    std::vector<uint8_t> destination(2 * 1 * 4, 0);
    scale_bgra_nearest(source, 16, 4, 2, destination, 2, 1);
    // Columns 0 and 2 of row 0 are taken as they are; blending neighbours would give other values.
    EXPECT_EQ(destination, (std::vector<uint8_t> { 0, 0, 0, 0, 2, 2, 2, 2 }));
}

TEST(ScaleBgra, SameSizeWithoutPaddingIsTheSourceItselfAndCopiesNothing)
{
    auto source = numbered_pixels(2, 2, 8);
    std::vector<uint8_t> destination(2 * 2 * 4, 7);
    // The returned view may point into the source or the destination, so callers must read the
    // picture through it and keep both buffers alive meanwhile.
    auto picture = scale_bgra_nearest(source, 8, 2, 2, destination, 2, 2);
    EXPECT_EQ(picture.data(), source.data());
    EXPECT_EQ(picture.size(), source.size());
    EXPECT_EQ(destination, std::vector<uint8_t>(16, 7)) << "nothing was written";

    auto scaled = scale_bgra_nearest(source, 8, 2, 2, destination, 1, 1);
    EXPECT_EQ(scaled.data(), destination.data());
}

TEST(ScaleBgra, CopiesSameSizeRowsWithoutThePitchPadding)
{
    // Each row has 8 bytes of pixels and 4 of padding, so a plain copy of the whole buffer would
    // carry 0xEE into the second row.
    auto source = numbered_pixels(2, 2, 12);
    std::vector<uint8_t> destination(2 * 2 * 4, 0);
    scale_bgra_nearest(source, 12, 2, 2, destination, 2, 2);
    std::vector<uint8_t> expected = { 0, 0, 0, 0, 1, 1, 1, 1, 16, 16, 16, 16, 17, 17, 17, 17 };
    EXPECT_EQ(destination, expected);
}

TEST(ScaleBgra, LeavesPixelsPastTheSourceAndRefusesShortDestinations)
{
    auto source = numbered_pixels(2, 2, 8);
    // Cuts off the second row while the call still claims two, so byte 8 of the destination, where
    // that row starts, must keep its 7.
    source.resize(8);
    std::vector<uint8_t> destination(2 * 2 * 4, 7);
    scale_bgra_nearest(source, 8, 2, 2, destination, 2, 2);
    EXPECT_EQ(destination[8], 7);

    std::vector<uint8_t> upscaled(4 * 4 * 4, 7);
    scale_bgra_nearest(source, 8, 2, 2, upscaled, 4, 4);
    EXPECT_EQ(upscaled[0], 0);
    // Byte 48 starts the last of four rows, which maps to the absent second source row.
    EXPECT_EQ(upscaled[4 * 4 * 3], 7);

    // One byte short of the 16 needed, and then nothing is written, not even the pixels that would
    // fit.
    std::vector<uint8_t> short_destination(15, 9);
    scale_bgra_nearest(numbered_pixels(2, 2, 8), 8, 2, 2, short_destination, 2, 2);
    EXPECT_EQ(short_destination, std::vector<uint8_t>(15, 9));
}
