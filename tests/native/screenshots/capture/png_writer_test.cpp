/*
 * Checks the PNG files that save_png_rgb and save_png_rgba write from RGBA bytes, and the messages
 * they fail with. The tests share one folder per process, made before each test and removed after
 * it. Files that should be valid are read back through read_png, which decodes to RGBA even when
 * the file has no alpha.
 */
#include "error_of.h"
#include "png_fixture.h"
#include "screenshots/png_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tovrenic::screenshots;
using tovrenic::test_support::error_of;
namespace fs = std::filesystem;

namespace {

class RgbPngWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side from removing each other's
        // folder.
        m_folder = fs::temp_directory_path() / ("tovrenic-png-writer-" + std::to_string(getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
};

}

TEST_F(RgbPngWriter, WritesTheColourBytesOfEveryPixelAndDropsAlpha)
{
    // Transparent pixels keep their colour: alpha is dropped, never multiplied in.
    std::vector<uint8_t> pixels = {
        255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 12, 34, 56, 0, 200, 201, 202, 7, 1, 2, 3, 255, 9,
        9 // a partial pixel at the end is ignored
    };
    auto path = m_folder / "shot.png";
    save_png_rgb(path, 3, 2, pixels);

    auto png = read_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    EXPECT_EQ(png->bit_depth, 8);
    // Colour type 2 is RGB without alpha, so the 255 expected below is filled in by the decoder
    // and not read from the file.
    EXPECT_EQ(png->colour_type, 2);
    EXPECT_EQ(png->interlace, 0);
    EXPECT_EQ(png->chunks, (std::vector<std::string> { "IHDR", "IDAT", "IEND" }));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(png->rgba[i * 4], pixels[i * 4]) << i;
        EXPECT_EQ(png->rgba[i * 4 + 1], pixels[i * 4 + 1]) << i;
        EXPECT_EQ(png->rgba[i * 4 + 2], pixels[i * 4 + 2]) << i;
        EXPECT_EQ(png->rgba[i * 4 + 3], 255) << i;
    }
}

TEST_F(RgbPngWriter, AOnePixelImageIsAValidPng)
{
    auto path = m_folder / "dot.png";
    save_png_rgb(path, 1, 1, std::vector<uint8_t> { 10, 20, 30, 40 });
    auto png = read_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rgba, (std::vector<uint8_t> { 10, 20, 30, 255 }));
}

TEST_F(RgbPngWriter, AWindowPictureKeepsItsAlpha)
{
    std::vector<uint8_t> pixels = { 40, 80, 120, 0, 40, 80, 120, 128, 40, 80, 120, 255, 1, 2, 3, 64 };
    auto path = m_folder / "window.png";
    save_png_rgba(path, 2, 2, pixels);
    auto png = read_png(path);
    ASSERT_TRUE(png);
    // Colour type 6 is RGBA. Bytes 3, 7 and 15 are the alpha of pixels 0, 1 and 3.
    EXPECT_EQ(png->colour_type, 6);
    EXPECT_EQ(png->chunks, (std::vector<std::string> { "IHDR", "IDAT", "IEND" }));
    EXPECT_EQ(png->rgba[3], 0);
    EXPECT_EQ(png->rgba[7], 128);
    EXPECT_EQ(png->rgba[15], 64);
}

TEST_F(RgbPngWriter, RefusesSizesAndDataTheEncoderCannotTake)
{
    auto path = m_folder / "short.png";
    // 15 bytes hold three whole pixels, which give 9 RGB bytes, while 2 x 2 pixels need 12. The
    // message counts bytes after alpha is dropped.
    EXPECT_EQ(error_of([&] { save_png_rgb(path, 2, 2, std::vector<uint8_t>(15, 0)); }),
        "Could not write the image: wrong data size, expected 12 got 9");
    // No data is the right amount for a zero size, so it is the header that is refused here.
    EXPECT_EQ(error_of([&] { save_png_rgb(m_folder / "empty.png", 0, 4, {}); }),
        "Could not write the image: Image width is zero in IHDR");
    EXPECT_EQ(error_of([&] { save_png_rgb(m_folder / "flat.png", 4, 0, {}); }),
        "Could not write the image: Image height is zero in IHDR");
}

TEST_F(RgbPngWriter, AMissingFolderIsTheSystemsErrorAndCreatesNothing)
{
    auto path = m_folder / "gone" / "shot.png";
    // Four bytes are right for one pixel, which leaves the missing folder as the cause of the
    // failure.
    EXPECT_EQ(error_of([&] { save_png_rgb(path, 1, 1, std::vector<uint8_t>(4, 0)); }),
        "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(path.parent_path()));
}
