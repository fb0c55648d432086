/*
 * Exposes the application's windows as commands: the main window, recorder bar, camera preview,
 * window picker, teleprompter and countdown, along with the capture preferences. Nearly all
 * handlers just read arguments and call the matching shell function with the application. Two
 * helper functions register the recorder bar and preference commands, and both are called at the
 * end of add_window_commands, so that one call installs the whole group.
 */
#include "shell/commands/command_areas.h"

#include "shell/capture_prefs.h"
#include "shell/recorder_bar.h"
#include "shell/windows.h"

namespace tovrenic::shell {

namespace {

std::optional<platform::CaptureSource> optional_source(const CommandCall& call)
{
    // An absent source and a JSON null both mean that no source was chosen; anything else goes to
    // the decoder.
    auto source = call.optional_json("source");
    if (!source || source->is_null())
        return std::nullopt;
    return platform::capture_source_from_json(*source);
}

void add_capture_prefs_commands(CommandBodies& bodies)
{
    bodies.add("get_capture_prefs",
        [](CommandCall& call) -> CommandResult { return get_capture_prefs(*call.state<CapturePrefsStore>("store")); });
    bodies.add("update_capture_prefs", [](CommandCall& call) -> CommandResult {
        // The patch is decoded before the store is looked up, so a malformed one cannot change the
        // preferences. It is a separate type from the full preferences, and the store is passed
        // with it for the update.
        auto patch = call.record<CapturePrefsPatch>("patch");
        return update_capture_prefs(*call.state<CapturePrefsStore>("store"), patch);
    });
}

void add_recorder_bar_commands(CommandBodies& bodies)
{
    // The mode is optional; when it is left out, show_recorder receives an empty optional and
    // settles the mode itself.
    bodies.add("show_recorder",
        [](CommandCall& call) -> CommandResult { return show_recorder(call.app(), call.optional_text("mode")); });
    bodies.add("set_recorder_compact",
        [](CommandCall& call) -> CommandResult { return set_recorder_compact(call.app(), call.boolean("compact")); });
    bodies.add("set_recorder_size", [](CommandCall& call) -> CommandResult {
        return set_recorder_size(call.app(), call.number("width"), call.number("height"));
    });
}

}

void add_window_commands(CommandBodies& bodies)
{
    bodies.add("show_main",
        [](CommandCall& call) -> CommandResult {
            auto project_id = call.optional_text("projectId");
            // The label of the calling window picks the path: the same command sent from the
            // recorder bar goes through show_main_from_bar, and from any other window through
            // show_main. The project id is passed on in both cases and may be empty.
            if (call.window_label() == kRecorderLabel)
                return show_main_from_bar(call.app(), project_id);
            return show_main(call.app(), project_id);
        });
    bodies.add("hide_main", [](CommandCall& call) -> CommandResult { return hide_main(call.app()); });
    bodies.add("hide_recorder", [](CommandCall& call) -> CommandResult { return hide_recorder(call.app()); });
    // Without a deviceId the preview is asked for with an empty optional, so no particular camera
    // is named.
    bodies.add("show_camera_preview", [](CommandCall& call) -> CommandResult {
        return show_camera_preview(call.app(), call.optional_text("deviceId"));
    });
    bodies.add(
        "hide_camera_preview", [](CommandCall& call) -> CommandResult { return hide_camera_preview(call.app()); });
    bodies.add("open_window_picker", [](CommandCall& call) -> CommandResult {
        auto purpose = call.optional_text("purpose");
        // The optional is rebuilt by hand to hold a view in place of a string. That view points
        // into the local purpose, so it is good only for the length of this call and must be
        // copied by anything that keeps it.
        return open_window_picker(call.app(), purpose ? std::optional<std::string_view>(*purpose) : std::nullopt);
    });
    bodies.add("open_privacy_settings",
        [](CommandCall& call) -> CommandResult { return open_privacy_settings(call.text("pane")); });
    bodies.add("restart_app", [](CommandCall& call) -> CommandResult { return restart_app(call.app()); });
    bodies.add("show_teleprompter",
        [](CommandCall& call) -> CommandResult { return show_teleprompter(call.app(), call.boolean("focus")); });
    bodies.add("hide_teleprompter", [](CommandCall& call) -> CommandResult { return hide_teleprompter(call.app()); });
    // The source may be missing, but the number of seconds is read as a plain unsigned value and
    // not as an optional one.
    bodies.add("show_countdown", [](CommandCall& call) -> CommandResult {
        return show_countdown(call.app(), optional_source(call), call.u32("seconds"));
    });
    bodies.add("hide_countdown", [](CommandCall& call) -> CommandResult { return hide_countdown(call.app()); });
    // These two helpers complete the registration; without the calls their commands would not
    // exist.
    add_recorder_bar_commands(bodies);
    add_capture_prefs_commands(bodies);
}

}
