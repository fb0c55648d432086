#pragma once

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Runs a test against the scripted desktop and scripted screen pictures it sets up.
class SimCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TOVRENIC_PLATFORM", "sim", 1);
        tovrenic::platform::set_sim_desktop({});
        tovrenic::platform::sim::reset_screen_record();
    }

    void TearDown() override
    {
        tovrenic::platform::sim::reset_screen_record();
        unsetenv("TOVRENIC_PLATFORM");
    }

    static tovrenic::platform::SimDisplay display(tovrenic::platform::DisplayId id, int32_t left, int32_t top,
        int32_t width, int32_t height, double scale = 1.0, bool primary = false)
    {
        return { id, "D" + std::to_string(id), { left, top, left + width, top + height }, scale, primary, false };
    }

    static void set_desktop(std::vector<tovrenic::platform::SimDisplay> displays,
        std::optional<tovrenic::platform::PixelPoint> cursor = std::nullopt,
        std::vector<tovrenic::platform::SimWindow> windows = {})
    {
        tovrenic::platform::SimDesktop desktop;
        desktop.displays = std::move(displays);
        desktop.cursor = cursor;
        desktop.windows = std::move(windows);
        tovrenic::platform::set_sim_desktop(std::move(desktop));
    }
};
