/*
 * Sends each move either to the simulated trash or to the desktop's own, asking for the platform
 * on every call; errors from the chosen one pass through to the caller.
 */
#include "platform/trash.h"

#include "platform/linux/glib_trash.h"
#include "platform/linux/trash_at.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_trash.h"

namespace tovrenic::platform {

void move_to_trash(const std::filesystem::path& path)
{
    if (sim_platform())
        return sim_trash().move_to_trash(path);
    glib_move_to_trash(path);
}

void move_entry_to_trash(int folder_fd, const std::string& name, const std::filesystem::path& original)
{
    if (sim_platform())
        return sim_trash().move_entry_to_trash(folder_fd, name, original);
    trash_entry_at(folder_fd, name, original);
}

}
