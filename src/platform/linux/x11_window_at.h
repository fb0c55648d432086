#pragma once

#include "platform/display.h"
#include "platform/window.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrenic::platform {

struct WindowAtPoint {
    WindowId id = 0;
    std::optional<uint32_t> pid;
    PixelRect frame;
    std::string title;
};

// The topmost visible top-level window whose frame holds the point.
std::optional<WindowAtPoint> x11_window_at(int32_t x, int32_t y);
// The window that has the input focus, as the window manager announces it.
std::optional<WindowAtPoint> x11_active_window();

}
