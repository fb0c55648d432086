#pragma once

namespace tovrenic::platform {

// True when TOVRENIC_PLATFORM=sim: every platform factory then hands out its deterministic
// implementation (scripted displays, frames, audio, recognition results) instead of the real one.
bool sim_platform();

// True in a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland): the program's windows
// then run through Xwayland, and displays and areas are captured through the desktop portal.
bool wayland_session();

}
