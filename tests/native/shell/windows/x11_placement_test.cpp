/*
 * Checks on a real X server where the recorder bar opens and which displays get a recording mask.
 * The fixture reads the monitors and skips the test without a server or with fewer than two
 * monitors. The test then moves the pointer onto the first monitor and, inside a running
 * application, opens the bar, shows the masks and closes them again.
 */
#include "app_fixture.h"
#include "keyboard_lock.h"

#include "platform/display.h"
#include "shell/masks.h"
#include "shell/recorder_bar.h"

#include <cstdlib>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

// The test X server's real monitors, with the pointer moved by xdotool.
class X11Placement : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::unsetenv("TOVRENIC_PLATFORM");
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        // A skip returns from SetUp and GoogleTest then leaves out the test body, so the body may
        // use m_monitors[1] unchecked.
        m_monitors = platform::enumerate_monitors();
        if (m_monitors.size() < 2)
            GTEST_SKIP() << "the X server has one monitor";
    }

    static bool move_pointer(int x, int y)
    {
        auto command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
        // The result is 0 only when the shell ran the command and it succeeded, so a missing
        // xdotool gives false.
        return std::system(command.c_str()) == 0;
    }

    std::vector<platform::MonitorRecord> m_monitors;
};

TEST_F(X11Placement, TheBarOpensAtTheBottomCentreOfThePointersDisplayAndMasksCoverTheOthers)
{
    test_support::KeyboardLock input;
    // The test server's pointer stays on its first output, so the pointer's display is the first.
    const auto& pointed = m_monitors[0];
    const auto& other = m_monitors[1];
    ASSERT_TRUE(move_pointer(pointed.left + pointed.width() / 2, pointed.top + pointed.height() / 2));
    run_app([&](framework::Application& app) {
        ensure_recorder_bar(app);
        auto display = platform::display_logical_bounds(pointed.id);
        auto bar = window_logical_bounds(app, "recorder");
        ASSERT_TRUE(bar);
        EXPECT_DOUBLE_EQ(bar->x + bar->width / 2, display.x + display.width / 2);
        // The bar's lower edge sits 90 logical units above the display's: at 990 on a display at y
        // 0 that is 1080 high.
        EXPECT_DOUBLE_EQ(bar->y + bar->height, display.y + display.height - 90);

        platform::CaptureSource recorded;
        recorded.display_id = pointed.id;
        show_recording_masks(app, recorded);
        auto mask = app.windows().get("recording-mask-" + std::to_string(other.id));
        ASSERT_TRUE(mask);
        EXPECT_TRUE(mask->ignore_cursor);
        EXPECT_EQ(window_logical_bounds(app, mask->label), platform::display_logical_bounds(other.id));
        EXPECT_FALSE(app.windows().exists("recording-mask-" + std::to_string(pointed.id)));
        close_recording_masks(app);
        EXPECT_FALSE(app.windows().exists(mask->label));
    });
}

}
