/*
 * Checks bgrx_to_i420 on small pictures whose results can be worked out by hand. Plain colours
 * test the conversion itself, and a 3 x 3 picture tests how chroma is averaged over blocks of 2 x
 * 2, including those cut off at an odd edge. Both go through convert(), which allocates the three
 * planes without row padding.
 */
#include "platform/bgrx_to_i420.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace tovrenic::platform;

namespace {

struct Converted {
    std::vector<uint8_t> y;
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;
};

Converted convert(const std::vector<uint8_t>& pixels, int width, int height)
{
    // Rounded up, so an odd edge gets a chroma sample of its own: 3 pixels give 2 samples.
    int chroma_width = (width + 1) / 2;
    int chroma_height = (height + 1) / 2;
    // No expected value equals the filler 0xEE (238), so a sample that was not written shows up as
    // a failure.
    Converted out { std::vector<uint8_t>(size_t(width) * height, 0xEE),
        std::vector<uint8_t>(size_t(chroma_width) * chroma_height, 0xEE),
        std::vector<uint8_t>(size_t(chroma_width) * chroma_height, 0xEE) };
    bgrx_to_i420(pixels.data(), size_t(width) * 4, width, height,
        { out.y.data(), width, out.u.data(), chroma_width, out.v.data(), chroma_width });
    return out;
}

std::vector<uint8_t> filled(int width, int height, std::array<uint8_t, 3> bgr)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { bgr[0], bgr[1], bgr[2], 0x00 });
    return pixels;
}

}

TEST(BgrxToI420, GivesTheLimitedRangeBt709ValuesOfPlainColours)
{
    struct Case {
        const char* name;
        std::array<uint8_t, 3> bgr;
        uint8_t y;
        uint8_t u;
        uint8_t v;
    };
    // Luma spans 16 to 235. Red, for example, has a weight of 0.2126, so 16 + 219 x 0.2126 = 62.6,
    // rounded to 63.
    const Case cases[] = {
        { "black", { 0, 0, 0 }, 16, 128, 128 },
        { "white", { 255, 255, 255 }, 235, 128, 128 },
        { "grey", { 128, 128, 128 }, 126, 128, 128 },
        { "red", { 0, 0, 255 }, 63, 102, 240 },
        { "green", { 0, 255, 0 }, 173, 42, 26 },
        { "blue", { 255, 0, 0 }, 32, 240, 118 },
    };
    for (const auto& c : cases) {
        // A 4 x 2 picture gives 8 luma samples and 2 samples in each chroma plane.
        auto out = convert(filled(4, 2, c.bgr), 4, 2);
        EXPECT_EQ(out.y, std::vector<uint8_t>(8, c.y)) << c.name;
        EXPECT_EQ(out.u, std::vector<uint8_t>(2, c.u)) << c.name;
        EXPECT_EQ(out.v, std::vector<uint8_t>(2, c.v)) << c.name;
    }
}

TEST(BgrxToI420, TakesTheMeanOfEachBlockAndCountsAnOddEdgeAgain)
{
    // 3 x 3: a white first column, the rest red; the last row and column have no partner.
    std::vector<uint8_t> pixels;
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 3; ++x)
            pixels.insert(pixels.end(), x == 0 ? std::initializer_list<uint8_t> { 255, 255, 255, 0 }
                                                : std::initializer_list<uint8_t> { 0, 0, 255, 0 });
    }
    auto out = convert(pixels, 3, 3);
    // Luma is not averaged: each pixel keeps the value of its own colour.
    EXPECT_EQ(out.y, (std::vector<uint8_t> { 235, 63, 63, 235, 63, 63, 235, 63, 63 }));
    // Half white, half red: the mean of the two colours' chroma.
    EXPECT_EQ(out.u, (std::vector<uint8_t> { 115, 102, 115, 102 }));
    // Left blocks: (128 + 240) / 2 = 184. Right blocks hold only the last column, counted twice,
    // so they stay pure red at 240.
    EXPECT_EQ(out.v, (std::vector<uint8_t> { 184, 240, 184, 240 }));
}
