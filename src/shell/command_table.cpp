/*
 * Builds the dispatcher by joining the command descriptions with the bodies that each area adds to
 * one collection. A new area has to be called from command_bodies() as well, because a description
 * without a body gets the not-available reply.
 */
#include "shell/command_table.h"

#include "shell/commands/command_areas.h"

namespace tovrenic::shell {

CommandBodies command_bodies()
{
    CommandBodies bodies;
    add_shell_commands(bodies);
    add_window_commands(bodies);
    add_library_commands(bodies);
    add_recording_commands(bodies);
    add_quick_recording_commands(bodies);
    add_screenshot_commands(bodies);
    add_screenshot_file_commands(bodies);
    add_scroll_capture_commands(bodies);
    add_area_picker_commands(bodies);
    add_capture_stack_commands(bodies);
    add_guide_capture_commands(bodies);
    add_transcription_commands(bodies);
    add_account_commands(bodies);
    add_cloud_commands(bodies);
    add_guide_commands(bodies);
    add_agent_commands(bodies);
    add_agent_cloud_commands(bodies);
    return bodies;
}

Dispatcher make_dispatcher()
{
    Dispatcher dispatcher;
    dispatcher.add_table(command_descriptions(), command_bodies());
    return dispatcher;
}

}
