#pragma once

#include "platform/display.h"
#include "platform/window.h"

#include <vector>

namespace tovrenic::platform {

// Backed by one private connection to the X server named by DISPLAY. Without a server there are
// no monitors, no pointer and no windows.
DisplayServer& x11_display_server();
WindowServer& x11_window_server();
// This process's top-level windows, mapped or not, also those the window manager does not list
// (override-redirect popups, and windows it has not managed yet).
std::vector<WindowId> x11_own_windows();

}
