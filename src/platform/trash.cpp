#include "platform/trash.h"

#include "platform/linux/glib_trash.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_trash.h"

namespace tovrenic::platform {

void move_to_trash(const std::filesystem::path& path)
{
    if (sim_platform())
        return sim_trash().move_to_trash(path);
    glib_move_to_trash(path);
}

}
