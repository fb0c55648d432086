/*
 * Creates, shows and removes the small always-on-top window with the capture controls. Showing
 * starts from the window's label: a window that already has it is resized and shown where it
 * stands, otherwise a new one is built on the display that pill_display picks. Errors from
 * resizing, showing or removing an existing window are dropped, while a failed creation reaches
 * the caller as an AppError.
 */
#include "guide_capture/sop_pill.h"

#include "core/app_error.h"
#include "platform/display.h"
#include "platform/platform_kind.h"

#include <algorithm>

namespace tovrenic::guide_capture {

namespace {

platform::Rect pill_display(framework::Application& app)
{
    // The display under the cursor wins, then the primary one. With neither, id stays 0 and the
    // size check below decides whether its bounds can be used.
    auto ids = platform::list_display_ids();
    platform::DisplayId id = 0;
    if (auto under = platform::display_under_cursor(ids))
        id = *under;
    else if (auto primary = platform::primary_display())
        id = primary->id;
    auto bounds = platform::display_logical_bounds(id);
    if (bounds.width > 0 && bounds.height > 0)
        return bounds;
    try {
        if (auto monitor = app.windows().primary_monitor()) {
            // Position and size are divided by the scale to get logical units, so 2880 wide at
            // scale 2 becomes 1440. The floor of 1 rules out a division by zero.
            double s = std::max(1.0, monitor->scale);
            return { monitor->x / s, monitor->y / s, monitor->width / s, monitor->height / s };
        }
    } catch (const std::exception&) {
        // The display list's rectangle stays.
    }
    return bounds;
}

}

void show_sop_pill(framework::Application& app, bool error_layout)
{
    framework::LogicalSize size { error_layout ? 380.0 : 400.0, error_layout ? 330.0 : 56.0 };
    std::string label(kSopPillLabel);
    if (app.windows().exists(label)) {
        // The pill that is there stays usable at its old size or hidden; the state event still comes.
        try {
            app.windows().set_size(label, size);
        } catch (const std::exception&) {
        }
        try {
            app.windows().show(label);
        } catch (const std::exception&) {
        }
        return;
    }
    auto display = pill_display(app);
    framework::WindowAttributes attributes;
    attributes.label = label;
    // Its page may not ask for the platform record; on Wayland it is told, to say what is not seen.
    attributes.url = platform::wayland_session() ? "index.html#sop-pill?session=wayland" : "index.html#sop-pill";
    attributes.title = "Capture SOP";
    attributes.inner_size = size;
    // Centred across the display: at x 0 and 1440 wide, the 400 wide pill starts at 520.
    attributes.position
        = framework::LogicalPosition { display.x + (display.width - size.width) * 0.5, display.y + 44 };
    attributes.resizable = false;
    attributes.decorated = false;
    attributes.transparent = true;
    attributes.always_on_top = true;
    attributes.in_taskbar = false;
    attributes.shadow = false;
    attributes.focus = error_layout;
    attributes.role = framework::WindowRole::Utility;
    try {
        app.windows().create(attributes);
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Could not show the SOP controls: ") + error.what());
    }
}

void close_sop_pill(framework::Application& app)
{
    try {
        app.windows().destroy(std::string(kSopPillLabel));
    } catch (const std::exception&) {
        // Nothing to close.
    }
}

}
