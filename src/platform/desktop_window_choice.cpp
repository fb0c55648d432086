/*
 * Ties one reserved window id to the Wayland portal's dialog; on the sim platform and outside
 * Wayland each function returns before touching the portal.
 */
#include "platform/desktop_window_choice.h"

#include "platform/linux/portal_screencast.h"
#include "platform/platform_kind.h"

namespace tovrenic::platform {

namespace {

constexpr uint32_t kWindowSource = 2;

}

bool chosen_by_desktop(WindowId id)
{
    return id == kWindowChosenByDesktop && !sim_platform() && wayland_session();
}

bool desktop_chooses_windows()
{
    if (sim_platform() || !wayland_session())
        return false;
    // The static keeps the first answer for the life of the process.
    static const bool offered = (portal::portal_source_types() & kWindowSource) != 0;
    return offered;
}

void forget_window_chosen_by_desktop()
{
    if (sim_platform() || !wayland_session())
        return;
    auto file = portal::restore_token_file();
    // Nothing is written when no token is stored.
    if (portal::stored_window_token(file))
        portal::store_window_token(file, std::nullopt);
}

}
