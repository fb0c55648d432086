/*
 * Routes screen requests to the simulation, the Wayland code or X11. The simulation is asked about
 * first, so it wins even inside a Wayland session. Finding the program's own windows, turning the
 * wheel and moving the pointer have no Wayland branch: outside the simulation they go to X11.
 */
#include "platform/screen_reader.h"

#include "platform/desktop_window_choice.h"
#include "platform/linux/wayland_capture.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_kept_pictures.h"
#include "platform/linux/x11_screen_picture.h"
#include "platform/linux/x11_screen_reader.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_screen.h"

namespace tovrenic::platform {

std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target)
{
    if (sim_platform())
        return sim::open_screen_reader(target);
    // In a Wayland session rectangles and windows chosen by the desktop are read the Wayland way;
    // other windows fall through to X11.
    if (wayland_session()
        && (target.kind == ScreenReadTarget::Kind::Rectangle || chosen_by_desktop(target.window)))
        return wayland::open_screen_reader(target);
    return x11::open_screen_reader(target);
}

namespace {

class X11KeptWindowPictures final : public KeptWindowPictures {
    x11::LastingWindowPictures m_pictures;
};

// The screen casts that screenshots keep open end with the program.
class WaylandKeptScreenCasts final : public KeptWindowPictures {
public:
    // Runs when the last shared_ptr to this object goes, so its holders decide how long the casts
    // may stay open.
    ~WaylandKeptScreenCasts() override { wayland::close_kept_screen_casts(); }
};

}

std::shared_ptr<KeptWindowPictures> keep_window_pictures()
{
    if (sim_platform())
        return std::make_shared<KeptWindowPictures>();
    // The base class itself serves as the simulation's object, as it does nothing when made or
    // destroyed.
    if (wayland_session())
        return std::make_shared<WaylandKeptScreenCasts>();
    return std::make_shared<X11KeptWindowPictures>();
}

std::vector<WindowId> own_windows()
{
    if (!sim_platform())
        return x11_own_windows();
    auto& windows = window_server();
    std::vector<WindowId> own;
    for (auto id : windows.top_level_windows()) {
        if (windows.window_traits(id).own_process)
            own.push_back(id);
    }
    return own;
}

bool send_wheel_notch_down()
{
    if (sim_platform())
        return sim::send_wheel_notch_down();
    return x11::send_wheel_notch_down();
}

bool move_pointer(PixelPoint point)
{
    if (sim_platform())
        return sim::move_pointer(point);
    return x11::move_pointer(point);
}

}
