/*
 * Takes the answer from the simulated desktop's flag on the sim platform, and from the X11 check
 * otherwise.
 */
#include "platform/compositing.h"

#include "platform/linux/x11_compositing.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_desktop.h"

namespace tovrenic::platform {

bool compositing_manager_running()
{
    if (sim_platform())
        return sim_desktop().compositor;
    return x11_compositing_manager_running();
}

}
