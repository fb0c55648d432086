/*
 * Checks the small preview picture made for dragging a capture, and the drag_capture command that
 * hands the file and its picture to the host. The DragPreview tests write PNG files to a temporary
 * folder, pass them to stack_preview_image and decode what comes back. The DragCommand tests push
 * cards onto the capture stack of a running program, send the command with a card's id and read
 * the requests from a RecordingFileDrag, which stands in for the desktop's own drag. A card
 * without a usable preview falls back on the built-in icon.
 */
#include "stack_fixture.h"

#include "platform/png_image.h"
#include "screenshots/capture_drag.h"
#include "screenshots/capture_stack_window.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

// A PNG of any colour type and depth with libpng; `rows` are already in that layout.
void write_png(const fs::path& path, uint32_t width, uint32_t height, int colour_type, int depth,
    const std::vector<std::vector<uint8_t>>& rows)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out with the header. Index
    // 0 is red, 1 is blue.
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = { { 255, 0, 0 }, { 0, 0, 255 } };
        png_set_PLTE(png, info, palette, 2);
    }
    png_write_info(png, info);
    // There must be `height` rows, each as long as the width, colour type and depth demand.
    for (const auto& row : rows)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Each pixel tells where it came from: red is x and green is y, both modulo 256, with a fixed blue
// of 7 and alpha of 200.
void write_rgba(const fs::path& path, uint32_t width, uint32_t height)
{
    platform::RgbaImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            auto* pixel = &image.pixels[(size_t(y) * width + x) * 4];
            pixel[0] = uint8_t(x);
            pixel[1] = uint8_t(y);
            pixel[2] = 7;
            pixel[3] = 200;
        }
    }
    write_text(path, platform::encode_png(image));
}

class DragPreview : public TempFolderTest { };

TEST_F(DragPreview, TheLongerSideIsCutTo160AndSmallPicturesKeepTheirSize)
{
    struct Case {
        uint32_t width, height, expected_width, expected_height;
    };
    // The shorter side shrinks in proportion, 1000 * 160 / 4000 = 40, but never below 1: for 1000
    // x 1 it would be 0.16. At 161 the cut already applies, while 100 x 50 is not enlarged.
    for (const auto& c : std::vector<Case> { { 4000, 1000, 160, 40 }, { 1000, 1, 160, 1 }, { 100, 50, 100, 50 },
             { 1, 1000, 1, 160 }, { 161, 161, 160, 160 } }) {
        auto path = m_folder / "shot.png";
        write_rgba(path, c.width, c.height);
        auto preview = stack_preview_image(path);
        ASSERT_TRUE(preview) << c.width << "x" << c.height;
        auto image = platform::decode_png(*preview);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(image->height, c.expected_height) << c.width << "x" << c.height;
    }
}

TEST_F(DragPreview, SamplingTakesTheNearestSourcePixelFromTheTopLeft)
{
    auto path = m_folder / "shot.png";
    write_rgba(path, 320, 200);
    auto image = platform::decode_png(*stack_preview_image(path));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 160u);
    ASSERT_EQ(image->height, 100u);
    // Output pixel (x, y) is source pixel (2x, 2y): red carries x, green y.
    auto* pixel = &image->pixels[(size_t(37) * 160 + 50) * 4];
    // The pixel looked at is (50, 37), so its source is (100, 74). Blue and alpha come through
    // unchanged.
    EXPECT_EQ(pixel[0], 100);
    EXPECT_EQ(pixel[1], 74);
    EXPECT_EQ(pixel[2], 7);
    EXPECT_EQ(pixel[3], 200);
}

TEST_F(DragPreview, GrayPaletteAndSixteenBitPicturesBecomeEightBitRgba)
{
    auto gray = m_folder / "gray.png";
    write_png(gray, 2, 1, PNG_COLOR_TYPE_GRAY, 8, { { 0, 200 } });
    auto palette = m_folder / "palette.png";
    write_png(palette, 2, 1, PNG_COLOR_TYPE_PALETTE, 8, { { 0, 1 } });
    auto deep = m_folder / "deep.png";
    // One pixel, two bytes a sample with the high byte first: red 0xffff, green and blue 0.
    write_png(deep, 1, 1, PNG_COLOR_TYPE_RGB, 16, { { 0xff, 0xff, 0, 0, 0, 0 } });

    auto gray_preview = platform::decode_png(*stack_preview_image(gray));
    // The grey value is repeated in red, green and blue, and pictures without alpha become opaque.
    EXPECT_EQ(gray_preview->pixels, (std::vector<uint8_t> { 0, 0, 0, 255, 200, 200, 200, 255 }));
    auto palette_preview = platform::decode_png(*stack_preview_image(palette));
    EXPECT_EQ(palette_preview->pixels, (std::vector<uint8_t> { 255, 0, 0, 255, 0, 0, 255, 255 }));
    auto deep_preview = platform::decode_png(*stack_preview_image(deep));
    EXPECT_EQ(deep_preview->pixels, (std::vector<uint8_t> { 255, 0, 0, 255 }));
    // The PNG signature (8 bytes), the chunk's length and type (4 each) and width and height (4
    // each) put the depth at byte 24 and the colour type at 25.
    for (const auto& preview : { *stack_preview_image(gray), *stack_preview_image(deep) }) {
        // Colour type 6 (RGBA), 8 bits, in the header chunk.
        EXPECT_EQ(uint8_t(preview[24]), 8);
        EXPECT_EQ(uint8_t(preview[25]), 6);
    }
}

TEST_F(DragPreview, WhatIsNoReadablePngOrTooLargeToDecodeGivesNothing)
{
    // A file that is no PNG and one that does not exist both give an empty result, not an
    // exception.
    write_text(m_folder / "text.png", "not a picture");
    EXPECT_FALSE(stack_preview_image(m_folder / "text.png"));
    EXPECT_FALSE(stack_preview_image(m_folder / "missing.png"));
    // 8192 x 2049 RGBA is just over 64 MiB once decoded; its header says so before any decoding.
    auto header = platform::encode_png({ 1, 1, { 1, 2, 3, 4 } });
    // A valid 1 x 1 PNG whose header is rewritten to claim a huge size, so no large picture has to
    // be made.
    auto huge = header;
    // Width and height, high byte first: 0x2000 = 8192 and 0x0801 = 2049. 8192 * 2049 * 4 is 32768
    // bytes more than 64 MiB.
    const uint8_t size[8] = { 0, 0, 0x20, 0, 0, 0, 0x08, 0x01 };
    std::copy(std::begin(size), std::end(size), huge.begin() + 16);
    // The checksum covers the chunk's type and its data, 4 + 13 = 17 bytes from byte 12, and is
    // stored at byte 29. Left stale, it could get the file refused as damaged, and the size limit
    // would go untested.
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    // PNG stores the checksum high byte first.
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = char(crc >> (24 - 8 * i));
    ASSERT_EQ(platform::read_png_size(huge), (std::pair<uint32_t, uint32_t> { 8192, 2049 }));
    write_text(m_folder / "huge.png", huge);
    EXPECT_FALSE(stack_preview_image(m_folder / "huge.png"));

    auto icon = platform::decode_png(builtin_drag_icon());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 64u);
    EXPECT_EQ(icon->height, 64u);
}

class DragCommand : public StackAppTest {
protected:
    // Hands the capture back, so that a card can be built, pushed and kept in one expression.
    Capture push(const Capture& capture)
    {
        push_capture(m_app->app(), capture);
        return capture;
    }

    // Fills in a card with a new id. It does not create the file, so a test decides whether the
    // path exists.
    Capture capture_of(CaptureKind kind, const fs::path& path, bool making_gif = false)
    {
        Capture capture;
        capture.id = new_capture_id();
        capture.kind = kind;
        capture.path = path.string();
        capture.title = "t";
        capture.created_at = 1;
        capture.making_gif = making_gif;
        return capture;
    }

    // The drags the host was asked for, once the main thread has run what the command handed it.
    std::vector<framework::FileDragRequest> drags()
    {
        return m_app->on_main([&] { return m_app->app().facility<framework::RecordingFileDrag>()->requests(); });
    }
};

TEST_F(DragCommand, AScreenshotIsDraggedFromTheStackWindowWithItsPreview)
{
    auto path = screenshots_folder() / "wide.png";
    fs::create_directories(path.parent_path());
    write_rgba(path, 4000, 1000);
    auto card = push(capture_of(CaptureKind::Screenshot, path));
    // The command answers null when the drag was accepted.
    EXPECT_EQ(json("drag_capture", { { "id", card.id } }), nullptr);

    auto requests = drags();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].window_label, "capture-stack");
    EXPECT_EQ(requests[0].file, path);
    auto image = platform::decode_png(requests[0].png_image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 160u);
    EXPECT_EQ(image->height, 40u);
    // Dragging leaves the original where it is.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(DragCommand, RecordingsAndUnreadableScreenshotsAreDraggedWithTheBuiltInIcon)
{
    auto mp4 = library_root() / "rec.mp4";
    write_text(mp4, "mp4");
    auto broken = screenshots_folder() / "broken.png";
    write_text(broken, "broken");
    auto studio = library_root() / "studio.mp4";
    write_text(studio, "mp4");
    // The requests are compared by position below, so the drags must go out in this order.
    std::vector<Capture> cards = { push(capture_of(CaptureKind::Video, mp4)),
        push(capture_of(CaptureKind::Studio, studio)), push(capture_of(CaptureKind::Screenshot, broken)) };
    for (const auto& card : cards)
        json("drag_capture", { { "id", card.id } });
    auto requests = drags();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].file, cards[i].path);
        // The broken screenshot is still dragged as a file; only its preview is replaced.
        EXPECT_EQ(requests[i].png_image, builtin_drag_icon()) << cards[i].path;
    }
}

TEST_F(DragCommand, ClosedCardsAndFilesThatAreNotReadyAreRefused)
{
    auto mp4 = library_root() / "rec.mp4";
    write_text(mp4, "mp4");
    // The file exists, so it is the making_gif mark alone that makes this card not ready.
    auto gif = push(capture_of(CaptureKind::Gif, mp4, true));
    auto gone = push(capture_of(CaptureKind::Screenshot, screenshots_folder() / "gone.png"));
    // A folder with a video's name: existing is not enough, the path must be a file.
    fs::create_directories(library_root() / "folder.mp4");
    auto folder = push(capture_of(CaptureKind::Video, library_root() / "folder.mp4"));
    for (const auto& card : { gif, gone, folder })
        EXPECT_EQ(error("drag_capture", { { "id", card.id } }), "That file is not ready") << card.path;
    json("close_capture_card", { { "id", folder.id } });
    // The same card was "not ready" above, so a closed card is noticed before its file is looked
    // at.
    EXPECT_EQ(error("drag_capture", { { "id", folder.id } }), "That card is closed");
    // None of the refused drags reached the host.
    EXPECT_TRUE(drags().empty());
}

}
