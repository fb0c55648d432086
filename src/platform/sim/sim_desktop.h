#pragma once

#include "platform/display.h"
#include "platform/window.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrenic::platform {

struct SimDisplay {
    DisplayId id = 0;
    std::string name;
    PixelRect bounds;
    double scale = 1.0;
    bool primary = false;
    bool builtin = false;
};

struct SimWindow {
    WindowId id = 0;
    std::string title;
    std::string app_name;
    PixelRect frame;
    // The window's whole rectangle when it is larger than its frame; the frame otherwise.
    std::optional<PixelRect> outer;
    WindowTraits traits { .visible = true };
    // When no picture is given the window draws itself in one colour made from its id.
    std::optional<BgraImage> picture;
    bool picture_fails = false;
};

// The scripted desktop: displays in the order the system reports them, the pointer, and the
// windows topmost first. Without a script it holds two displays (1920 x 1080 primary, and
// 2560 x 1440 at scale 1.5 to its right) and no window; TOVRENIC_SIM_DESKTOP may name a JSON file
// with "displays", "cursor" and "windows" to start from instead.
struct SimDesktop {
    std::vector<SimDisplay> displays;
    std::optional<PixelPoint> cursor;
    std::vector<SimWindow> windows;
    // Whether a compositing manager runs; "compositor" in the JSON, true when not given.
    bool compositor = true;
};

SimDesktop sim_desktop();
void set_sim_desktop(SimDesktop desktop);
SimDesktop sim_desktop_from_json(const core::Json& json);

DisplayServer& sim_display_server();
WindowServer& sim_window_server();

}
