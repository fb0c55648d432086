#include "shell/commands/command_areas.h"

#include "shell/platform_info.h"

namespace tovrenic::shell {

void add_shell_commands(CommandBodies& bodies)
{
    bodies.add("platform_info", [](CommandCall&) -> CommandResult { return platform_info(); });
}

}
