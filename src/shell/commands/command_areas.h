#pragma once

#include "shell/dispatcher.h"

namespace tovrenic::shell {

// Each area of the program adds the bodies of its own commands, in its own file
// (src/shell/commands/<area>_commands.cpp); command_table.cpp gathers them all.
void add_shell_commands(CommandBodies&);
void add_window_commands(CommandBodies&);
void add_library_commands(CommandBodies&);
void add_recording_commands(CommandBodies&);
void add_quick_recording_commands(CommandBodies&);
void add_screenshot_commands(CommandBodies&);
void add_screenshot_file_commands(CommandBodies&);
void add_scroll_capture_commands(CommandBodies&);
void add_area_picker_commands(CommandBodies&);
void add_capture_stack_commands(CommandBodies&);
void add_guide_capture_commands(CommandBodies&);
void add_transcription_commands(CommandBodies&);
void add_account_commands(CommandBodies&);
void add_cloud_commands(CommandBodies&);
void add_guide_commands(CommandBodies&);
void add_agent_commands(CommandBodies&);
void add_agent_cloud_commands(CommandBodies&);

}
