#include "shell/commands/command_areas.h"

namespace tovrenic::shell {

void add_guide_capture_commands(CommandBodies&)
{
}

}
