#pragma once

#include "platform/display.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::platform {

// A top-level window as the page names it: on X11 the client window's id.
using WindowId = uint32_t;

// What the window list asks of a window before it offers it for recording.
struct WindowTraits {
    bool visible = false;
    bool minimized = false;
    // On another workspace.
    bool on_other_desktop = false;
    // Never takes the keyboard focus (no input hint and no WM_TAKE_FOCUS).
    bool takes_no_input = false;
    // Utility, toolbar, menu, splash or notification windows, override-redirect windows and
    // windows kept out of the taskbar.
    bool tool_window = false;
    // Transient for another window (dialogs and palettes of an application).
    bool owned = false;
    // The desktop background and panels.
    bool desktop_shell = false;
    // A window of this process.
    bool own_process = false;
};

// 4 bytes a pixel (blue, green, red, alpha), rows top-down and tightly packed.
struct BgraImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// A picture of a window's rectangle, which may be larger than its frame bounds.
struct WindowPicture {
    PixelRect rect;
    BgraImage image;
};

// Queries on top-level windows. None keeps state or reports a failure: a window that is gone
// gives the empty title, no frame bounds, no picture and traits that are not visible.
class WindowServer {
public:
    virtual ~WindowServer() = default;
    // Every top-level window, visible or not, of every process, top of the stacking order first.
    virtual std::vector<WindowId> top_level_windows() = 0;
    virtual bool is_window(WindowId id) = 0;
    virtual std::string window_title(WindowId id) = 0;
    // The window with its decoration, in physical pixels of the desktop.
    virtual std::optional<PixelRect> window_frame_bounds(WindowId id) = 0;
    virtual WindowTraits window_traits(WindowId id) = 0;
    // The application's executable name without its extension; empty when it cannot be found.
    virtual std::string window_app_name(WindowId id) = 0;
    // None when the window's rectangle holds more than max_pixels pixels or cannot be drawn.
    virtual std::optional<WindowPicture> window_picture(WindowId id, uint64_t max_pixels) = 0;
};

// The X11 server, or the scripted desktop when TOVRENIC_PLATFORM=sim.
WindowServer& window_server();

std::vector<WindowId> enum_top_level_windows();
std::string window_title(WindowId id);
std::optional<PixelRect> window_frame_bounds(WindowId id);
bool is_window(WindowId id);

// A title as the page receives it: invalid UTF-8 replaced by U+FFFD, cut to its first 511 UTF-16
// units without splitting a character.
std::string clean_window_title(std::string_view raw);

// "/usr/lib/chromium/chromium" gives "chromium", "tool.bin" gives "tool", ".hidden" stays whole.
std::string app_name_from_path(std::string_view path);

}
