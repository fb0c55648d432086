/*
 * Registers the transcription commands, which pair the shared transcriber with the library and a
 * recording's id. Settings and cancelling need only the transcriber, reading a transcript or
 * writing audio needs only the library, and the two commands that begin a transcription take both
 * plus a broadcaster for events.
 */
#include "shell/commands/command_areas.h"

#include "shell/commands/command_support.h"
#include "transcription/transcriber.h"
#include "transcription/transcription_audio.h"
#include "transcription/transcription_commands.h"

namespace tovrenic::shell {

namespace {

using transcription::Transcriber;

std::shared_ptr<Transcriber> transcriber_of(CommandCall& call)
{
    return call.state<Transcriber>("transcriber");
}

// Returns the shared handle and not a reference, because the two starting commands pass on
// ownership of the library, which lets work that outlasts the command keep it alive.
std::shared_ptr<library::Library> library_of(CommandCall& call)
{
    return call.state<library::Library>("library");
}

}

void add_transcription_commands(CommandBodies& bodies)
{
    bodies.add("transcription_settings", [](CommandCall& call) -> CommandResult {
        return transcription::transcription_settings_reply(*transcriber_of(call));
    });
    bodies.add("save_transcription_settings", [](CommandCall& call) -> CommandResult {
        // The settings are decoded into their record type before the transcriber is given them.
        return transcription::save_transcription_settings(
            *transcriber_of(call), call.record<transcription::TranscriptionSettings>("settings"));
    });
    bodies.add("get_transcript", [](CommandCall& call) -> CommandResult {
        return transcription::get_transcript(*library_of(call), call.text("id"));
    });
    bodies.add("start_transcription", [](CommandCall& call) -> CommandResult {
        return transcription::start_transcription(
            *transcriber_of(call), library_of(call), emit_to_all(call.app()), call.text("id"));
    });
    bodies.add("auto_transcribe", [](CommandCall& call) -> CommandResult {
        return transcription::auto_transcribe(
            *transcriber_of(call), library_of(call), emit_to_all(call.app()), call.text("id"));
    });
    bodies.add("cancel_transcription", [](CommandCall& call) -> CommandResult {
        // The called function's outcome is not reported: unless it throws, the reply is null.
        transcription::cancel_transcription(*transcriber_of(call), call.text("id"));
        return nullptr;
    });
    // The audio comes as the request body and is described by the headers, not by named arguments.
    bodies.add("write_transcription_audio", [](CommandCall& call) -> CommandResult {
        transcription::write_transcription_audio(*library_of(call), request_body(call), request_headers(call));
        return nullptr;
    });
}

}
