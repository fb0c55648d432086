#pragma once

#include "platform/sim/audio_sim.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_media.h"

#include <cstdlib>

namespace tovrenic::test_support {

// The scripted platform recordings run on in tests: a 1920 × 1080 built-in display and a 1.5×
// side display to its right, the pointer in the middle of the first, plain frames, no sound, no
// buttons held and a fresh writer.
inline void use_sim_recording_platform()
{
    ::setenv("TOVRENIC_PLATFORM", "sim", 1);
    platform::SimDesktop desktop;
    desktop.displays = { { 1, "Built-in", { 0, 0, 1920, 1080 }, 1.0, true, true },
        { 2, "Side", { 1920, 0, 4480, 1440 }, 1.5, false, false } };
    desktop.cursor = platform::PixelPoint { 960, 540 };
    platform::set_sim_desktop(desktop);
    platform::sim::set_capture_script({});
    platform::sim::set_audio_script({});
    platform::sim::set_pointer_buttons(platform::PointerButtons {});
    platform::sim::sim_media().reset();
}

}
