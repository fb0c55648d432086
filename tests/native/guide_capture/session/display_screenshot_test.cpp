#include "guide_capture/capture_session.h"
#include "platform/display.h"
#include "platform/sim/sim_capture.h"
#include "sim_recording_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrenic::guide_capture {
namespace {

// A step picture taken without a running display capture is the second picture of a capture started
// for it (the first may still show our windows), not whatever the capture holds seconds later.
TEST(DisplayScreenshot, IsTheSecondPictureOfItsCapture)
{
    test_support::use_sim_recording_platform();
    platform::sim::SimCaptureScript script;
    script.paced_by_reads = true;
    platform::sim::set_capture_script(script);

    auto picture = desktop_capture_platform().screenshot(platform::primary_display()->id);
    ::unsetenv("TOVRENIC_PLATFORM");

    ASSERT_EQ(picture.width, 1920u);
    ASSERT_EQ(picture.height, 1080u);
    ASSERT_EQ(picture.pixels.size(), size_t(1920) * 1080 * 4);
    // RGBA; the sim counts its pictures in the red byte.
    EXPECT_EQ(picture.pixels[0], 2) << "picture number";
    EXPECT_EQ(picture.pixels[1], script.green);
    EXPECT_EQ(picture.pixels[2], script.blue);
    EXPECT_EQ(picture.pixels[3], 255);
}

}
}
