/*
 * Checks how a requested source is resolved against the simulated desktop before anything is
 * captured. display_for_screenshot picks the display and evens out its scale and size;
 * check_capture_window builds on such a choice and adds the crop, the output size and the region
 * in desktop pixels, or fails with a message for the user. Each test sets its desktop first,
 * because the outcome depends on the displays, the pointer and the windows in it.
 */
#include "capture_sources.h"
#include "error_of.h"
#include "screenshots/screenshot_target.h"
#include "sim_capture_fixture.h"

using namespace tovrenic::platform;
using namespace tovrenic::screenshots;
using tovrenic::test_support::error_of;

using ScreenshotTargets = SimCaptureTest;

using capture_sources::area;

TEST_F(ScreenshotTargets, FindsTheDisplayByIdElseUnderThePointerElseThePrimaryElseTheFirst)
{
    // In the server's order: the primary comes second.
    auto left = display(10, 0, 0, 1920, 1080);
    auto right = display(20, 1920, 0, 2880, 1620, 1.5, true);
    struct Case {
        const char* name;
        std::optional<DisplayId> id;
        std::optional<PixelPoint> pointer;
        bool any_primary;
        DisplayId expected;
    };
    // The displays span x 0 to 1920 and 1920 to 4800. Pointer (2000, 10) is therefore on display
    // 20, yet a known id of 10 wins over it. With the pointer off both displays the primary wins
    // although it is second in the list.
    std::vector<Case> cases = {
        { "the given id", 10, PixelPoint { 2000, 10 }, true, 10 },
        { "an unknown id falls to the pointer", 99, PixelPoint { 2000, 10 }, true, 20 },
        { "no id: the pointer", std::nullopt, PixelPoint { 5, 5 }, true, 10 },
        { "pointer outside every display: the primary", std::nullopt, PixelPoint { -500, 5000 }, true, 20 },
        { "pointer unknown is the point (0, 0)", std::nullopt, std::nullopt, true, 10 },
        { "no primary: the first", std::nullopt, PixelPoint { -500, -500 }, false, 10 },
    };
    for (auto& c : cases) {
        // A fresh copy for each case, so that switching the primary flag off does not carry over
        // to the next one.
        auto second = right;
        second.primary = c.any_primary;
        set_desktop({ left, second }, c.pointer);
        EXPECT_EQ(display_for_screenshot(c.id).id, c.expected) << c.name;
    }
}

TEST_F(ScreenshotTargets, RaisesTheScaleAndTheSizeOfADisplayToAtLeastOne)
{
    set_desktop({ display(1, -100, 50, 0, 0, 0.75, true) });
    auto found = display_for_screenshot(1);
    // Scale 0.75 becomes 1.0 and a size of 0 x 0 becomes 1 x 1, while the position keeps its
    // negative x. A scale already above 1, as in the next case, stays.
    EXPECT_EQ(found, (ScreenshotDisplay { 1, 1.0, -100, 50, 1, 1 }));
    set_desktop({ display(1, 0, 0, 2880, 1620, 1.5, true) });
    EXPECT_EQ(display_for_screenshot(1).scale, 1.5);
}

TEST_F(ScreenshotTargets, WithoutAnyDisplayThereIsNothingToCapture)
{
    set_desktop({});
    // No source, a display and an area all need a display to resolve to, so an empty desktop gives
    // the three of them the same error.
    for (auto source : { std::optional<CaptureSource>(), std::optional(capture_sources::display(1)),
             std::optional(area(1, 0, 0, 50, 50)) })
        EXPECT_EQ(error_of([&] { check_capture_window(source); }), "No display to capture");
}

TEST_F(ScreenshotTargets, ADisplayCoversItsWholeRectangleWithoutCropOrSize)
{
    set_desktop(
        { display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 2880, 1620, 1.5) }, PixelPoint { 2000, 5 });
    auto target = check_capture_window(capture_sources::display(2));
    EXPECT_EQ(target.kind, ScreenshotTarget::Kind::Display);
    EXPECT_EQ(target.display.id, 2u);
    // The right edge is the display's origin plus its width in pixels: 1920 + 2880 = 4800. The
    // scale of 1.5 is not applied to it.
    EXPECT_EQ(target.region, (GrabRegion { GrabRegion::Kind::Rectangle, { 1920, 0, 4800, 1620 } }));
    EXPECT_FALSE(target.crop);
    EXPECT_FALSE(target.output_size);
    // Without a source the pointer decides, and x = 2000 lies on display 2.
    EXPECT_EQ(check_capture_window(std::nullopt).display.id, 2u);
}

TEST_F(ScreenshotTargets, AnAreaBecomesACropOfItsDisplayInPixels)
{
    set_desktop({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 2880, 1620, 1.5) }, PixelPoint { 5, 5 });
    struct Case {
        const char* name;
        CaptureSource source;
        CropRect crop;
        PixelRect region;
        std::optional<std::pair<uint32_t, uint32_t>> output;
    };
    // The crop is relative to its display and the region is on the desktop. At scale 1.5, area 10,
    // 10, 100, 50 becomes crop 15, 15, 150, 75, and the display's origin of 1920 moves the left
    // edge to 1935 and the right to 2085. Two usable pixel sizes replace the scaled size, so 300 x
    // 150 ends at 2235. From 1800, a width of 500 would reach 2300 and is cut to 120.
    std::vector<Case> cases = {
        { "scaled by 1.5", area(2, 10, 10, 100, 50), { 15, 15, 150, 75 }, { 1935, 15, 2085, 90 }, std::nullopt },
        { "one pixel size alone is no size", area(2, 10, 10, 100, 50, 640), { 15, 15, 150, 75 }, { 1935, 15, 2085, 90 },
            std::nullopt },
        { "a pixel width of 1 is no size", area(2, 10, 10, 100, 50, 1, 400), { 15, 15, 150, 75 },
            { 1935, 15, 2085, 90 }, std::nullopt },
        { "both pixel sizes set the size", area(2, 10, 10, 100, 50, 300, 150), { 15, 15, 300, 150 },
            { 1935, 15, 2235, 165 }, std::pair(300u, 150u) },
        { "past the right and bottom edges is cut there", area(1, 1800, 1000, 500, 500), { 1800, 1000, 120, 80 },
            { 1800, 1000, 1920, 1080 }, std::nullopt },
        { "an unknown display is the one under the pointer", area(77, 100, 100, 200, 100), { 100, 100, 200, 100 },
            { 100, 100, 300, 200 }, std::nullopt },
    };
    for (auto& c : cases) {
        auto target = check_capture_window(c.source);
        EXPECT_EQ(target.kind, ScreenshotTarget::Kind::Display) << c.name;
        // The crop is dereferenced next, so a missing one ends the test here. The name tells which
        // case it was.
        ASSERT_TRUE(target.crop) << c.name;
        EXPECT_EQ(std::tie(target.crop->x, target.crop->y, target.crop->width, target.crop->height),
            std::tie(c.crop.x, c.crop.y, c.crop.width, c.crop.height))
            << c.name;
        EXPECT_EQ(target.region.rect, c.region) << c.name;
        // Cases without an expected size must give none at all, not a size equal to the crop.
        if (c.output) {
            ASSERT_TRUE(target.output_size) << c.name;
            EXPECT_EQ(std::pair(target.output_size->width, target.output_size->height), *c.output) << c.name;
        } else {
            EXPECT_FALSE(target.output_size) << c.name;
        }
    }
}

TEST_F(ScreenshotTargets, AWindowIsCheckedBeforeItIsCaptured)
{
    SimWindow open;
    open.id = 7;
    open.frame = { 100, 100, 500, 400 };
    // Same frame as the open window, so the minimized flag alone causes the refusal.
    SimWindow minimised = open;
    minimised.id = 8;
    minimised.traits.minimized = true;
    set_desktop({ display(1, 0, 0, 1920, 1080, 1.0, true) }, std::nullopt, { open, minimised });

    auto target = check_capture_window(capture_sources::window(7));
    EXPECT_EQ(target.kind, ScreenshotTarget::Kind::Window);
    EXPECT_EQ(target.window, 7u);
    // A window's region carries its id and an empty rectangle, where a display or area carries
    // pixels.
    EXPECT_EQ(target.region, (GrabRegion { GrabRegion::Kind::Window, {}, 7 }));
    EXPECT_FALSE(target.crop);
    EXPECT_FALSE(target.output_size);
    EXPECT_EQ(error_of([] { check_capture_window(capture_sources::window(8)); }),
        "That window is minimized. Restore it, then try again.");
    // Window 9 was never put on the desktop, which reads the same as one closed after it was
    // chosen.
    EXPECT_EQ(error_of([] { check_capture_window(capture_sources::window(9)); }),
        "That window is no longer open. Choose it again.");
}
