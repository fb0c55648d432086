#include "shell/commands/command_areas.h"

namespace tovrenic::shell {

void add_recording_commands(CommandBodies&)
{
}

}
