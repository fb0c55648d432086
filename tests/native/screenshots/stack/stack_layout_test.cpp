/*
 * Checks how the stack window is placed, from the logical rectangle in a corner of the display,
 * through its conversion to pixels, to the choice of the display itself. The first two tests are
 * tables of inputs and expected results. The last one asks the scripted desktop, so its fixture
 * sets the platform variable before the test and removes it afterwards.
 */
#include "stack_fixture.h"

#include "screenshots/capture_stack_window.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

TEST(StackLayout, TheWindowSitsInTheChosenCornerInBothForms)
{
    const platform::Rect display { 0, 0, 1920, 1080 };
    // Its left edge is not 0, so a placement that forgot the display's own origin would fail.
    const platform::Rect beside { 1920, 0, 1280, 720 };
    struct Case {
        platform::Rect display;
        StackCorner corner;
        bool collapsed;
        std::optional<double> reported;
        platform::Rect expected;
    };
    // The open window is 256 wide, 12 from the side and 60 from the bottom: x = 1920 - 12 - 256 =
    // 1652, y = 1080 - 60 - 200 = 820, with 200 as the height until one is reported. Reported
    // heights are kept between 48 and the display's height less 100, here 980. The collapsed 64 x
    // 36 form is centred on the same column: 1652 + (256 - 64) / 2 = 1748.
    const std::vector<Case> cases = {
        { display, StackCorner::BottomRight, false, std::nullopt, { 1652, 820, 256, 200 } },
        { display, StackCorner::BottomRight, false, 430, { 1652, 590, 256, 430 } },
        { display, StackCorner::BottomRight, false, 10, { 1652, 972, 256, 48 } },
        { display, StackCorner::BottomRight, false, 5000, { 1652, 40, 256, 980 } },
        { display, StackCorner::BottomRight, true, 430, { 1748, 984, 64, 36 } },
        { display, StackCorner::BottomLeft, false, std::nullopt, { 12, 820, 256, 200 } },
        { display, StackCorner::BottomLeft, true, std::nullopt, { 108, 984, 64, 36 } },
        { beside, StackCorner::BottomRight, false, std::nullopt, { 2932, 460, 256, 200 } },
        { beside, StackCorner::BottomLeft, true, std::nullopt, { 2028, 624, 64, 36 } },
        // A display under 148 high leaves only the smallest height, whatever was reported.
        { { 0, 0, 800, 140 }, StackCorner::BottomRight, false, std::nullopt, { 532, 32, 256, 48 } },
        { { 0, 0, 800, 140 }, StackCorner::BottomRight, false, 300, { 532, 32, 256, 48 } },
        { { 0, 0, 800, 250 }, StackCorner::BottomRight, false, std::nullopt, { 532, 40, 256, 150 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stack_window_rect(c.display, c.corner, c.collapsed, c.reported), c.expected)
            << c.display.width << "x" << c.display.height << " collapsed " << c.collapsed << " reported "
            << c.reported.value_or(-1);
    }
}

TEST(StackLayout, PixelsAreTheLogicalRectangleTimesTheScaleRoundedHalfAwayFromZero)
{
    struct Case {
        platform::Rect rect;
        double scale;
        PixelPlacement expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The halves show the rounding: 590 * 1.25 = 737.5 becomes 738 and -0.5 becomes -1. A scale of
    // 0 or NaN counts as 1. Values out of range stop at the limits, signed 32-bit for the position
    // and unsigned 32-bit for the size, so a width of 5e9 becomes 4294967295 and a height of -4
    // becomes 0.
    const std::vector<Case> cases = {
        { { 1652, 820, 256, 200 }, 1.5, { 2478, 1230, 384, 300 } },
        { { 12, 590, 256, 430 }, 1.25, { 15, 738, 320, 538 } },
        { { -0.5, 0.5, 10, 10 }, 1, { -1, 1, 10, 10 } },
        { { 100, 100, 256, 200 }, 0, { 100, 100, 256, 200 } },
        { { 100, 100, 256, 200 }, nan, { 100, 100, 256, 200 } },
        { { 3e9, -3e9, 5e9, -4 }, 1, { 2147483647, -2147483648, 4294967295u, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(stack_pixel_placement(c.rect, c.scale), c.expected) << c.rect.x << " at " << c.scale;
}

class StackDisplayChoice : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TOVRENIC_PLATFORM", "sim", 1); }
    void TearDown() override
    {
        // The scripted desktop outlasts the test, which ends with no displays at all, so the usual
        // two are put back.
        platform::set_sim_desktop(two_displays());
        ::unsetenv("TOVRENIC_PLATFORM");
    }
};

TEST_F(StackDisplayChoice, AKnownDisplayThenThePointersThenThePrimaryThenTheFallback)
{
    const platform::Rect primary { 0, 0, 1920, 1080 };
    // Written as divisions because 2560 / 1.5 has no exact decimal form and the rectangles are
    // compared for equality.
    const platform::Rect second { 1280, 0, 2560 / 1.5, 1440 / 1.5 };
    platform::set_sim_desktop(two_displays());
    EXPECT_EQ(stack_display(1).id, 1u);
    EXPECT_EQ(stack_display(1).rect, primary);
    // An unplugged display: the one under the pointer.
    EXPECT_EQ(stack_display(9).id, 2u);
    EXPECT_EQ(stack_display(std::nullopt).rect, second);

    // The pointer is on neither display, so the choice falls to the primary one.
    platform::set_sim_desktop(two_displays(platform::PixelPoint { -50, -50 }));
    EXPECT_EQ(stack_display(9).id, 1u);
    EXPECT_EQ(stack_display(9).rect, primary);

    // Without displays, stack_display makes up a 1440 x 900 area with id 0, whereas
    // primary_display_rect returns an empty rectangle.
    platform::set_sim_desktop({});
    auto nothing = stack_display(7);
    EXPECT_EQ(nothing.id, 0u);
    EXPECT_EQ(nothing.rect, (platform::Rect { 0, 0, 1440, 900 }));
    EXPECT_EQ(primary_display_rect(), platform::Rect {});
}

}
