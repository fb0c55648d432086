/*
 * Binds the recording commands to the functions that do the work. A handler fetches shared state
 * from the call by key (library, recorder, keystrokes, previews), decodes its arguments and
 * returns the result as the command's reply. The start, stop, discard, pause, resume and state
 * commands all go to the one recorder, while the camera layer commands work on the library alone.
 * Device and window listings are run through the blocking pool.
 */
#include "shell/commands/command_areas.h"

#include "library/library.h"
#include "platform/display.h"
#include "platform/microphone_list.h"
#include "platform/window_list.h"
#include "recording/camera_layer.h"
#include "recording/keystroke_settings.h"
#include "recording/recorder.h"
#include "recording/recording_status.h"
#include "recording/start_options.h"
#include "recording/start_recording.h"
#include "recording/stop_recording.h"
#include "shell/commands/command_support.h"
#include "shell/setup.h"

namespace tovrenic::shell {

namespace {

library::Library& library_of(const CommandCall& call)
{
    // The handle that state returns is gone once this function returns, so the reference is good
    // only while another owner keeps the library alive; the two helpers below rely on the same
    // thing.
    return *call.state<library::Library>("library");
}

recording::Recorder& recorder_of(const CommandCall& call)
{
    return *call.state<recording::Recorder>("recorder");
}

recording::KeystrokeSettingsState& keystrokes_of(const CommandCall& call)
{
    return *call.state<recording::KeystrokeSettingsState>("keystrokes");
}

// Unreadable options fail like any other argument, naming the command and the member.
recording::StartOptions start_options(const CommandCall& call)
{
    // Decoding errors are rethrown with the argument and command in front, so a bad record sent to
    // start_recording reads "invalid args `options` for command `start_recording`: " followed by
    // the decoder's own text.
    try {
        return recording::start_options_from_json(call.json("options"));
    } catch (const core::AppError& error) {
        throw core::AppError("invalid args `options` for command `" + call.command() + "`: " + error.what());
    }
}

}

void add_recording_commands(CommandBodies& bodies)
{
    bodies.add("start_recording", [](CommandCall& call) -> CommandResult {
        // Options are decoded first, so an unreadable record fails before the recorder is touched.
        // The keystroke settings are read once, here, and passed on beside the options.
        auto options = start_options(call);
        auto keystrokes = keystrokes_of(call).current();
        return recording::start_recording(library_of(call), recorder_of(call), options, keystrokes);
    });
    bodies.add("stop_recording", [](CommandCall& call) -> CommandResult {
        return recording::stop_recording(library_of(call), recorder_of(call));
    });
    bodies.add("discard_recording", [](CommandCall& call) -> CommandResult {
        return recording::discard_recording(library_of(call), recorder_of(call));
    });
    // Ends a start's wait on the desktop's screen-sharing dialog: the start then fails with "Recording was
    // cancelled before it started."; false when no start is in progress.
    bodies.add("cancel_recording_start",
        [](CommandCall& call) -> CommandResult { return core::Json(recorder_of(call).cancel_start()); });
    bodies.add("pause_recording",
        [](CommandCall& call) -> CommandResult { return recording::pause_recording(recorder_of(call)); });
    bodies.add("resume_recording",
        [](CommandCall& call) -> CommandResult { return recording::resume_recording(recorder_of(call)); });
    bodies.add("recording_state",
        [](CommandCall& call) -> CommandResult { return recording::recording_state(recorder_of(call)); });
    // The query is wrapped in a callable and given to the pool together with the command's name.
    // It captures nothing, so it does not depend on the call's lifetime.
    bodies.add("list_microphones", [](CommandCall& call) -> CommandResult {
        return on_blocking_pool([] { return platform::list_microphones(); }, call.command());
    });
    bodies.add("list_displays", [](CommandCall& call) -> CommandResult {
        return on_blocking_pool([] { return platform::describe_displays(); }, call.command());
    });
    bodies.add("list_windows", [](CommandCall& call) -> CommandResult {
        // The handle is captured by value, so the task owns a share of the directory state and
        // does not refer to a local of this handler.
        auto previews = call.state<WindowPreviewsDir>("previews");
        return on_blocking_pool([previews] { return platform::list_window_previews(previews->path); }, call.command());
    });
    // The chunk travels as the raw request body and its details as headers, so there are no named
    // arguments to read here, unlike in the finish and drop commands that follow.
    bodies.add("append_camera_chunk", [](CommandCall& call) -> CommandResult {
        return recording::append_camera_chunk(library_of(call), request_body(call), request_headers(call));
    });
    bodies.add("finish_camera_layer", [](CommandCall& call) -> CommandResult {
        return recording::finish_camera_layer(library_of(call), call.text("id"), call.text("name"), call.u64("size"));
    });
    // The reason may be left out, in which case an empty optional is passed on.
    bodies.add("drop_camera_layer", [](CommandCall& call) -> CommandResult {
        return recording::drop_camera_layer(library_of(call), call.text("id"), call.optional_text("reason"));
    });
    // The desktop asks no permission to capture the screen.
    bodies.add("screen_permission", [](CommandCall&) -> CommandResult { return true; });
    bodies.add("request_screen_permission", [](CommandCall&) -> CommandResult { return true; });
    bodies.add("keystroke_settings",
        [](CommandCall& call) -> CommandResult { return recording::keystroke_settings(keystrokes_of(call)); });
    bodies.add("save_keystroke_settings", [](CommandCall& call) -> CommandResult {
        // Fetched outside the try, so that only decoding errors are rewritten as argument errors;
        // whatever json itself throws passes through unchanged.
        const auto& given = call.json("settings");
        recording::KeystrokeSettings settings;
        try {
            settings = recording::keystroke_settings_from_json(given);
        } catch (const core::AppError& error) {
            throw call.argument_error("settings", error.what());
        }
        // Reached only after the whole record has been decoded, so a bad record leaves the stored
        // settings as they were.
        return recording::save_keystroke_settings(keystrokes_of(call), settings);
    });
}

}
