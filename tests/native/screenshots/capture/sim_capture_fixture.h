/*
 * Gives capture tests a scripted desktop and an empty screen record, cleared before and after each
 * test so that input counted in one does not reach the next.
 */
#pragma once

#include "../../platform/displays/sim_fixture.h"
#include "platform/sim/sim_screen.h"

// The scripted desktop of SimDesktopTest, with scripted screen pictures and a record of synthetic input.
class SimCaptureTest : public SimDesktopTest {
protected:
    void SetUp() override
    {
        SimDesktopTest::SetUp();
        tovrenic::platform::sim::reset_screen_record();
    }

    void TearDown() override
    {
        tovrenic::platform::sim::reset_screen_record();
        SimDesktopTest::TearDown();
    }

    static void set_desktop(std::vector<tovrenic::platform::SimDisplay> displays,
        std::optional<tovrenic::platform::PixelPoint> cursor = std::nullopt,
        std::vector<tovrenic::platform::SimWindow> windows = {})
    {
        // Displays and windows are set together: leaving out `windows` passes on an empty list.
        set_displays(std::move(displays), cursor);
        set_windows(std::move(windows));
    }
};
