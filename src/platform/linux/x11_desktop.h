#pragma once

#include "platform/display.h"
#include "platform/window.h"

namespace tovrenic::platform {

// Backed by one private connection to the X server named by DISPLAY. Without a server there are
// no monitors, no pointer and no windows.
DisplayServer& x11_display_server();
WindowServer& x11_window_server();

}
