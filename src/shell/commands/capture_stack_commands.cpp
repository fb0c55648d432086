/*
 * Adds the bodies of the commands that work on the stack of capture cards. Each body captures
 * nothing: it looks up its state through the call, reads the named arguments and passes both to a
 * function in screenshots. The answer is that function's result, or null where it has none to
 * give. A body that uses the stack or the library needs it registered with the application as
 * "stack" or "library" first.
 */
#include "shell/commands/command_areas.h"

#include "library/library.h"
#include "screenshots/capture_drag.h"
#include "screenshots/capture_stack_commands.h"
#include "screenshots/capture_stack_window.h"
#include "screenshots/recent_captures.h"

#include <stdexcept>

namespace tovrenic::shell {

namespace {

// The shared pointer is a temporary here, so the reference is good only while another owner, such
// as the application's registered state, keeps the stack alive.
screenshots::CaptureStack& stack_of(const CommandCall& call)
{
    return *call.state<screenshots::CaptureStack>("stack");
}

const library::Library& library_of(const CommandCall& call)
{
    return *call.state<library::Library>("library");
}

screenshots::StackSettings settings_argument(const CommandCall& call)
{
    // The reader refuses a bad record with std::invalid_argument; rethrowing it as an argument
    // error ties the message to "settings". Other exceptions pass through unchanged.
    try {
        return screenshots::stack_settings_from_json(call.json("settings"));
    } catch (const std::invalid_argument& error) {
        throw call.argument_error("settings", error.what());
    }
}

}

void add_capture_stack_commands(CommandBodies& bodies)
{
    using namespace screenshots;
    bodies.add("capture_stack_view",
        [](CommandCall& call) -> CommandResult { return capture_stack_view_reply(stack_of(call)); });
    // A call without "parts" hands on an empty optional, leaving its meaning to the screenshots
    // function.
    bodies.add("set_capture_stack_size", [](CommandCall& call) -> CommandResult {
        return set_capture_stack_size(call.app(), stack_of(call), call.number("height"), call.optional_json("parts"));
    });
    bodies.add("set_capture_stack_collapsed", [](CommandCall& call) -> CommandResult {
        return set_capture_stack_collapsed(call.app(), stack_of(call), call.boolean("collapsed"));
    });
    bodies.add("close_capture_card", [](CommandCall& call) -> CommandResult {
        return close_capture_card(call.app(), stack_of(call), call.text("id"));
    });
    bodies.add("pin_capture_card", [](CommandCall& call) -> CommandResult {
        return pin_capture_card(call.app(), stack_of(call), call.text("id"), call.boolean("pinned"));
    });
    bodies.add("capture_gif_ready", [](CommandCall& call) -> CommandResult {
        return capture_gif_ready(
            call.app(), stack_of(call), library_of(call), call.text("id"), call.optional_text("path"));
    });
    bodies.add("capture_stack_settings",
        [](CommandCall& call) -> CommandResult { return capture_stack_settings(stack_of(call)); });
    // The settings are read before the save function is entered, so a refused record saves
    // nothing.
    bodies.add("save_capture_stack_settings", [](CommandCall& call) -> CommandResult {
        return save_capture_stack_settings(call.app(), stack_of(call), settings_argument(call));
    });
    bodies.add("recent_captures", [](CommandCall& call) -> CommandResult { return recent_captures_json(call.app()); });
    // The function gives back no value, so the body answers null, as the card and drag commands
    // below do.
    bodies.add("reopen_capture", [](CommandCall& call) -> CommandResult {
        reopen_capture_card(call.app(), call.text("id"));
        return nullptr;
    });
    bodies.add("show_recording_card", [](CommandCall& call) -> CommandResult {
        show_recording_card(call.app(), library_of(call), call.text("projectId"), call.text("path"), call.text("kind"));
        return nullptr;
    });
    bodies.add("show_project_card", [](CommandCall& call) -> CommandResult {
        show_project_card(call.app(), library_of(call), call.text("projectId"));
        return nullptr;
    });
    // The window label comes from the call itself, not from an argument the page fills in.
    bodies.add("drag_capture", [](CommandCall& call) -> CommandResult {
        drag_capture(call.app(), stack_of(call), call.window_label(), call.text("id"));
        return nullptr;
    });
}

}
