#include "shell/commands/command_areas.h"

namespace tovrenic::shell {

void add_guide_commands(CommandBodies&)
{
}

}
