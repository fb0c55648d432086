#include "platform/frame_capture.h"

#include "core/app_error.h"
#include "platform/desktop_window_choice.h"
#include "platform/linux/wayland_capture.h"
#include "platform/linux/x11_frame_capture.h"
#include "platform/platform_kind.h"
#include "platform/pointer_buttons.h"
#include "platform/sim/sim_capture.h"

namespace tovrenic::platform {

PixelSize capture_frame_size(const CaptureTarget& target)
{
    // An encoder takes only even sizes: an area asked for at an odd pixel size loses its last row or column.
    if (!target.size_from_item)
        return { even_pixels(target.output_width), even_pixels(target.output_height) };
    auto bounds = window_frame_bounds(target.window);
    if (!bounds)
        throw core::AppError("That window is no longer open. Choose it again.");
    return { even_pixels(double(bounds->right) - bounds->left), even_pixels(double(bounds->bottom) - bounds->top) };
}

std::unique_ptr<FrameCapture> start_frame_capture(
    const CaptureTarget& target, PixelSize size, uint32_t fps, PointerInFrames pointer, std::vector<WindowId> hidden,
    const DialogWait& wait)
{
    if (sim_platform()) {
        auto capture = sim::start_frame_capture(target, size, fps, wait);
        if (!hidden.empty())
            capture->hide_windows(std::move(hidden));
        return capture;
    }
    // A window of the window list runs through Xwayland, whose Composite pictures still hold it; a
    // window of a Wayland program comes through the portal, chosen in the desktop's dialog.
    bool portal_window = target.kind == CaptureTarget::Kind::Window && chosen_by_desktop(target.window);
    if (wayland_session() && (target.kind == CaptureTarget::Kind::Display || portal_window))
        return wayland::start_frame_capture(
            target, size, fps, pointer == PointerInFrames::Drawn, std::move(hidden), wait);
    return x11::start_frame_capture(target, size, fps, pointer == PointerInFrames::Drawn, std::move(hidden));
}

std::optional<PointerButtons> pointer_buttons()
{
    if (sim_platform())
        return sim::pointer_buttons();
    return x11::pointer_buttons();
}

}
