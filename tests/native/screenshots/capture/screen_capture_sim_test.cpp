/*
 * Runs the capture path against a simulated desktop and screen: a source is checked into a target,
 * a reader is opened for it, and its pixels are cropped, scaled and copied or saved as PNG. The
 * scripted screen paints each pixel with its own desktop position, so an assertion on a colour
 * proves which pixel was read. The sim's record shows what each reader was asked for and how many
 * are still open, and a capture or grabber held by a test has to be closed or finished before that
 * count is back at zero.
 */
#include "capture_sources.h"
#include "error_of.h"
#include "png_fixture.h"
#include "screenshots/screen_capture.h"
#include "sim_capture_fixture.h"

#include <unistd.h>

using namespace tovrenic::platform;
using namespace tovrenic::screenshots;
using tovrenic::test_support::error_of;
namespace fs = std::filesystem;

namespace {

// Each pixel says where it is: R = x, G = y of the desktop pixel, B = a frame number, A = 0.
RgbaImage picture_of(const PixelRect& rect, uint8_t frame = 0)
{
    RgbaImage image;
    image.width = uint32_t(rect.right - rect.left);
    image.height = uint32_t(rect.bottom - rect.top);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        // Positions above 255 wrap in a byte: x = 279 is stored as 23.
        for (int32_t x = rect.left; x < rect.right; ++x)
            image.pixels.insert(image.pixels.end(), { uint8_t(x), uint8_t(y), frame, 0 });
    }
    return image;
}

std::array<uint8_t, 4> pixel(const FrameImage& image, uint32_t x, uint32_t y)
{
    // Rows follow each other without padding, four bytes a pixel, so (59, 31) in an image 60 wide
    // starts at byte (31 * 60 + 59) * 4 = 7676.
    const uint8_t* at = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return { at[0], at[1], at[2], at[3] };
}

class SimScreenCapture : public SimCaptureTest {
protected:
    void SetUp() override
    {
        SimCaptureTest::SetUp();
        SimWindow own;
        own.id = 5;
        own.frame = { 10, 10, 50, 50 };
        own.traits.own_process = true;
        // Copied from the shown window, so the two differ in id and visibility alone and both
        // belong to this process.
        SimWindow own_hidden = own;
        own_hidden.id = 6;
        own_hidden.traits.visible = false;
        SimWindow other;
        other.id = 7;
        other.frame = { 100, 100, 104, 103 };
        // Display 2 starts at x = 200 and has scale 2, so a mix-up of origin and scale shows in
        // the expected numbers. The pointer is on display 1, which a capture without a source
        // therefore takes.
        set_desktop({ display(1, 0, 0, 200, 100, 1.0, true), display(2, 200, 0, 300, 200, 2.0) }, PixelPoint { 5, 5 },
            { own, own_hidden, other });
        sim::set_screen_script([](const ScreenReadTarget& target) -> std::optional<RgbaImage> {
            // A window's picture starts at its own corner, not at its place on the desktop. 4 x 3
            // matches the frame of window 7.
            if (target.kind == ScreenReadTarget::Kind::Window)
                return picture_of({ 0, 0, 4, 3 });
            return picture_of(target.rect);
        });
        m_folder = fs::temp_directory_path() / ("tovrenic-sim-capture-" + std::to_string(getpid()));
        fs::create_directories(m_folder);
    }

    void TearDown() override
    {
        fs::remove_all(m_folder);
        SimCaptureTest::TearDown();
    }

    fs::path m_folder;
};

}

TEST(FrameRegion, KeepsTheCropInsideTheCopiedFrame)
{
    struct Case {
        std::optional<CropRect> crop;
        CropRect expected;
    };
    // A crop over the edge is cut (90 + 20 in a width of 100 leaves 10), one wholly outside falls
    // back to the last pixel (99, 49), and an empty one grows to 1 x 1, so the region is never
    // empty.
    std::vector<Case> cases = {
        { std::nullopt, { 0, 0, 100, 50 } },
        { CropRect { 10, 5, 20, 10 }, { 10, 5, 20, 10 } },
        { CropRect { 90, 40, 20, 20 }, { 90, 40, 10, 10 } },
        { CropRect { 500, 500, 20, 20 }, { 99, 49, 1, 1 } },
        { CropRect { 3, 4, 0, 0 }, { 3, 4, 1, 1 } },
    };
    for (auto& c : cases) {
        auto region = frame_region(100, 50, c.crop);
        EXPECT_EQ(std::tie(region.x, region.y, region.width, region.height),
            std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height));
    }
}

TEST_F(SimScreenCapture, AnAreaReadsItsCropOfTheDisplayAndIsOpaque)
{
    auto capture = capture_single_frame(check_capture_window(capture_sources::area(2, 10, 20, 30, 16)), {}, true);
    auto image = copy_frame_pixels(capture);
    // Scale 2 turns 10, 20, 30, 16 into 40, 60, 32 for top, width and height and 20 for the left
    // offset; the display's origin of 200 makes the left edge 220.
    EXPECT_EQ(sim::screen_record().opened.back().rect, (PixelRect { 220, 40, 280, 72 }));
    EXPECT_EQ(image.width, 60u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_EQ(pixel(image, 0, 0), (std::array<uint8_t, 4> { 220, 40, 0, 255 }));
    // The last pixel is desktop (279, 71), and 279 wraps to 23. The script paints alpha 0, so 255
    // comes from the capture.
    EXPECT_EQ(pixel(image, 59, 31), (std::array<uint8_t, 4> { 23, 71, 0, 255 }));
    // The copied image does not close the reader; the count below reaches zero because of this
    // call.
    close_frame_capture(capture);
    EXPECT_EQ(sim::screen_record().open_readers, 0);
}

TEST_F(SimScreenCapture, AnOutputSizeScalesEachDirectionByNearestNeighbour)
{
    // The area is 8 x 4 pixels; asked for 4 x 8 it keeps every second column and doubles every row.
    auto source = capture_sources::area(1, 0, 0, 16, 16, 4, 8);
    auto target = check_capture_window(source);
    // A source's pixel size also becomes the size of its crop. Setting the crop by hand makes the
    // frame differ from the output size, so that there is something to scale.
    target.crop = CropRect { 0, 0, 8, 4 };
    auto capture = capture_single_frame(target, {}, true);
    auto image = copy_frame_pixels(capture);
    ASSERT_EQ(std::pair(image.width, image.height), std::pair(4u, 8u));
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(pixel(image, c, r), (std::array<uint8_t, 4> { uint8_t(c * 2), uint8_t(r / 2), 0, 255 }));
    }

    // With an output size equal to the crop the colours have to come through unchanged, and only
    // alpha is set to 255.
    target.output_size = PixelSize { 8, 4 };
    auto same = capture_single_frame(target, {}, true);
    auto untouched = copy_frame_pixels(same);
    auto expected = picture_of({ 0, 0, 8, 4 });
    for (size_t i = 3; i < expected.pixels.size(); i += 4)
        expected.pixels[i] = 255;
    EXPECT_EQ(untouched.pixels, expected.pixels);
}

TEST_F(SimScreenCapture, AWindowKeepsItsAlphaAndNothingIsPaintedOver)
{
    auto capture = capture_single_frame(check_capture_window(capture_sources::window(7)), {}, true);
    auto image = copy_frame_pixels(capture);
    // The script's alpha of 0 survives here, while the same value in a display capture becomes
    // 255.
    EXPECT_EQ(pixel(image, 3, 2)[3], 0);
    auto opened = sim::screen_record().opened.back();
    EXPECT_EQ(opened.kind, ScreenReadTarget::Kind::Window);
    EXPECT_EQ(opened.window, 7u);
}

// Every window of ours is handed to the reader, also one not shown yet (it may be shown by the time of
// the picture; the reader passes over those that are not); windows of other programs never are.
TEST_F(SimScreenCapture, ScreenshotsPaintOverOurOwnWindowsOnly)
{
    auto display_path = m_folder / "display.png";
    EXPECT_EQ(capture_window_image(capture_sources::display(1), display_path).width, 200u);
    // Window 7 belongs to another program and is missing from the list; the hidden window 6 is in
    // it.
    EXPECT_EQ(sim::screen_record().opened.back().hidden, (std::vector<WindowId> { 5, 6 }));
    auto png = read_png(display_path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->colour_type, 2);

    auto window_path = m_folder / "window.png";
    auto size = capture_window_image(capture_sources::window(7), window_path);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(4u, 3u));
    // A window capture hands over no windows to paint over, although 5 and 6 are still on the
    // desktop.
    EXPECT_TRUE(sim::screen_record().opened.back().hidden.empty());
    auto window_png = read_png(window_path);
    ASSERT_TRUE(window_png);
    EXPECT_EQ(window_png->colour_type, 6);
    EXPECT_EQ(window_png->rgba[3], 0);
    EXPECT_EQ(sim::screen_record().open_readers, 0);
}

TEST_F(SimScreenCapture, WithoutAPictureTheCaptureFailsAndLeavesNothingOpen)
{
    // Opening the reader succeeds and reading gives nothing, so the failure comes while a reader
    // is open. It has to be closed on that path too, and no file may be left.
    sim::set_screen_script([](const ScreenReadTarget&) { return std::nullopt; });
    auto path = m_folder / "never.png";
    EXPECT_EQ(error_of([&] { capture_window_image(std::nullopt, path); }),
        "The screenshot failed: the display server sent no picture of the screen");
    EXPECT_EQ(sim::screen_record().open_readers, 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SimScreenCapture, AGrabberPublishesItsRegionAndRepeatsItsLastImage)
{
    int reads = 0;
    sim::set_screen_script([&](const ScreenReadTarget& target) -> std::optional<RgbaImage> {
        // Only the first read brings a picture. Later ones bring none, as if the screen had not
        // delivered a new frame.
        if (++reads > 1)
            return std::nullopt;
        return picture_of(target.rect, 1);
    });
    auto grabber = start_window_capture(capture_sources::area(2, 10, 20, 30, 16));
    {
        // The guard ends with this block, so it is not held while frames are read or the second
        // grabber starts.
        auto guard = lock_window_capture();
        ASSERT_TRUE(guard.region);
        EXPECT_EQ(*guard.region, (GrabRegion { GrabRegion::Kind::Rectangle, { 220, 40, 280, 72 } }));
    }
    EXPECT_EQ(grabber->hidden, (std::vector<WindowId> { 5, 6 }));
    auto first = read_window_capture_frame(*grabber);
    EXPECT_EQ(read_window_capture_frame(*grabber).pixels, first.pixels);
    EXPECT_EQ(read_window_capture_frame(*grabber).pixels, first.pixels);
    // One read for each call: starting the grabber reads nothing, and the repeated frames still
    // ask the screen first.
    EXPECT_EQ(reads, 3);

    // Started while the first grabber is still alive; the published region is then that of the
    // newer one.
    auto window = start_window_capture(capture_sources::window(7));
    EXPECT_EQ(*lock_window_capture().region, (GrabRegion { GrabRegion::Kind::Window, {}, 7 }));
    EXPECT_TRUE(window->hidden.empty());
    finish_window_capture(std::move(window));
    // Finishing the window grabber clears the region and does not bring back the area of the older
    // grabber.
    EXPECT_FALSE(lock_window_capture().region);
    finish_window_capture(std::move(grabber));
    EXPECT_EQ(sim::screen_record().open_readers, 0);
}

TEST_F(SimScreenCapture, AFailedStartLeavesNoRegionAndNoCapture)
{
    sim::set_screen_start_failure("Screenshots need an X server, and none can be reached.");
    EXPECT_EQ(
        error_of([] { start_window_capture(std::nullopt); }), "Screenshots need an X server, and none can be reached.");
    EXPECT_FALSE(lock_window_capture().region);
    // No window 99 is on the desktop, so this message comes from checking the target and not from
    // the screen's start failure.
    EXPECT_EQ(error_of([] { start_window_capture(capture_sources::window(99)); }),
        "That window is no longer open. Choose it again.");
}
