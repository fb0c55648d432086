#pragma once

#include "platform/screen_reader.h"

namespace tovrenic::platform::x11 {

// Rectangles through XShmGetImage on a connection of their own, with hidden windows painted over;
// windows through their Composite pixmap, which holds what the window draws even where it is covered.
std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target);

// XTest button 5 pressed and released.
bool send_wheel_notch_down();
bool move_pointer(PixelPoint point);

}
