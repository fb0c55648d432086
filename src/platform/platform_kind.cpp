/*
 * Reads the environment afresh at each call and keeps nothing between calls.
 */
#include "platform/platform_kind.h"

#include <cstdlib>
#include <cstring>

namespace tovrenic::platform {

bool sim_platform()
{
    const char* kind = std::getenv("TOVRENIC_PLATFORM");
    return kind && std::strcmp(kind, "sim") == 0;
}

bool wayland_session()
{
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // An empty WAYLAND_DISPLAY counts as unset; the session type then decides.
    return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

}
