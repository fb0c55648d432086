#pragma once

namespace tovrenic::platform {

// True when TOVRENIC_PLATFORM=sim: every platform factory then hands out its deterministic
// implementation (scripted displays, frames, audio, recognition results) instead of the real one.
bool sim_platform();

}
