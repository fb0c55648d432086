/*
 * Adds the commands that drive a step-by-step capture from its start to its finish or discard.
 * They all work on the one SopCapture registered as "capture", so its state carries over from call
 * to call. Quick commands answer at once with JSON, while finishing and discarding run on the
 * blocking pool and the command waits for them.
 */
#include "shell/commands/command_areas.h"

#include "guide_capture/sop_capture.h"
#include "shell/commands/command_support.h"

namespace tovrenic::shell {

namespace {

using guide_capture::SopCapture;

// Gives a plain reference, enough for bodies that finish on the calling thread. The bodies that
// hand work to the pool take the shared pointer instead.
SopCapture& capture_of(const CommandCall& call)
{
    return *call.state<SopCapture>("capture");
}

}

void add_guide_capture_commands(CommandBodies& bodies)
{
    bodies.add("sop_capture_state",
        [](CommandCall& call) -> CommandResult { return to_json(capture_of(call).snapshot()); });
    bodies.add("start_sop_capture", [](CommandCall& call) -> CommandResult {
        // Accepted for the page's sake: every capture looks the clicked controls up.
        (void)call.optional_boolean("withoutAccessibility");
        auto& capture = *call.state<SopCapture>("capture");
        try {
            return to_json(capture.start());
        } catch (const core::AppError& error) {
            // The error goes two ways: the capture is told, so that its own state can reflect the
            // failed start, and the bare throw passes the same exception on as the command's
            // answer.
            capture.report_start_error(error.what());
            throw;
        }
    });
    // The desktop asks no permission to read other programs' controls or to watch the input.
    bodies.add("request_sop_accessibility", [](CommandCall&) -> CommandResult { return true; });
    // Answers true without looking at the call or at the capture, so the page can ask on any
    // desktop and go on.
    bodies.add("request_sop_input_monitoring", [](CommandCall&) -> CommandResult { return true; });
    bodies.add("pause_sop_capture", [](CommandCall& call) -> CommandResult {
        return to_json(capture_of(call).pause(call.boolean("paused")));
    });
    bodies.add("delete_last_sop_step",
        [](CommandCall& call) -> CommandResult { return to_json(capture_of(call).delete_last_step()); });
    bodies.add("sop_settings",
        [](CommandCall& call) -> CommandResult { return to_json(capture_of(call).current_settings()); });
    bodies.add("save_sop_settings", [](CommandCall& call) -> CommandResult {
        // The reader signals a refused record with an empty optional, not an exception. It has to
        // be tested before the dereference below, and the message lists the expected fields
        // because the reader gives no reason.
        auto settings = guide_capture::sop_settings_from_json(call.json("settings"));
        if (!settings)
            throw call.argument_error("settings", "expected an object with captureTyping, showTypedText, "
                                                  "screenshot (\"screen\" or \"window\") and suggestBlur");
        return to_json(capture_of(call).save_settings(*settings));
    });
    bodies.add("finish_sop_capture", [](CommandCall& call) -> CommandResult {
        // The job captures this shared pointer by value, so the capture stays owned for as long as
        // the work holds it.
        auto capture = call.state<SopCapture>("capture");
        return on_blocking_pool(
            [capture]() -> core::Json {
                auto id = capture->finish();
                // A finish that yields no id answers null, which the page must tell apart from an
                // id.
                return id ? core::Json(*id) : core::Json(nullptr);
            },
            call.command());
    });
    bodies.add("discard_sop_capture", [](CommandCall& call) -> CommandResult {
        auto capture = call.state<SopCapture>("capture");
        return on_blocking_pool(
            [capture]() -> core::Json {
                capture->discard();
                return nullptr;
            },
            call.command());
    });
}

}
