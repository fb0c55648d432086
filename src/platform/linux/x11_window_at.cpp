/*
 * Finds the window under a screen point, or the one with the focus, and returns it with its
 * process id, frame and title. Both searches end in describe, which reads the process id under the
 * shared connection's lock. When no window matches, the answer is nullopt.
 */
#include "platform/linux/x11_window_at.h"

#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>

namespace tovrenic::platform {

namespace {

std::optional<uint32_t> pid_of(WindowId id)
{
    auto& x = X11Connection::shared();
    auto lock = x.lock();
    if (!x.display())
        return std::nullopt;
    auto pid = x.cardinal_property(id, x.atom("_NET_WM_PID"), XA_CARDINAL);
    if (!pid || pid->empty() || (*pid)[0] == 0)
        return std::nullopt;
    return uint32_t((*pid)[0]);
}

WindowAtPoint describe(WindowId id, const PixelRect& frame)
{
    return { id, pid_of(id), frame, window_server().window_title(id) };
}

}

std::optional<WindowAtPoint> x11_window_at(int32_t x, int32_t y)
{
    auto& windows = window_server();
    // Relies on the list being topmost first: the first frame that holds the point hides those
    // below it.
    for (auto id : windows.top_level_windows()) {
        auto traits = windows.window_traits(id);
        if (!traits.visible || traits.minimized || traits.on_other_desktop)
            continue;
        auto frame = windows.window_frame_bounds(id);
        // Right and bottom are exclusive: a frame from 0 to 100 holds x = 99 but not x = 100.
        if (!frame || x < frame->left || x >= frame->right || y < frame->top || y >= frame->bottom)
            continue;
        return describe(id, *frame);
    }
    return std::nullopt;
}

std::optional<WindowAtPoint> x11_active_window()
{
    WindowId id = 0;
    {
        auto& x = X11Connection::shared();
        auto lock = x.lock();
        if (!x.display())
            return std::nullopt;
        auto active = x.cardinal_property(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active || active->empty() || (*active)[0] == 0)
            return std::nullopt;
        id = WindowId((*active)[0]);
    }
    auto frame = window_server().window_frame_bounds(id);
    // A focused window whose frame cannot be read is still reported, with an empty rectangle.
    return describe(id, frame.value_or(PixelRect {}));
}

}
