#pragma once

#include <X11/Xlib.h>

#include <chrono>

namespace tovrenic::platform::x11 {

// Waits until the connection has input or the deadline passes. False when the time is up, when
// waiting failed, or when the server has gone (the time is then waited out, as with no input).
bool wait_for_x_input(Display* display, std::chrono::steady_clock::time_point deadline);

}
