/*
 * Builds the JSON payload of a progress event and hands it to the emitter. The percentage form
 * goes through the general one, which builds the payload only when an emitter is set.
 */
#include "transcription/progress.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::transcription {

core::Json transcription_progress(std::string_view project_id, std::string_view stage, std::optional<double> fraction,
    std::optional<std::string> message)
{
    core::Json payload;
    payload["projectId"] = std::string(project_id);
    payload["stage"] = std::string(stage);
    // JSON has no number for NaN or infinity, so these are sent as null, like an absent fraction.
    payload["fraction"] = fraction && std::isfinite(*fraction) ? core::Json(*fraction) : core::Json(nullptr);
    payload["message"] = message ? core::Json(*message) : core::Json(nullptr);
    return payload;
}

void emit_transcription_progress(const library::EventEmitter& emit, std::string_view project_id, std::string_view stage,
    std::optional<double> fraction, std::optional<std::string> message)
{
    if (emit)
        emit(kTranscriptionProgressEvent, transcription_progress(project_id, stage, fraction, std::move(message)));
}

void emit_transcribing_progress(const library::EventEmitter& emit, std::string_view project_id, int percentage)
{
    // 37 is sent as 0.37, and 150 becomes 100 and is sent as 1.0.
    auto clamped = std::clamp(percentage, 0, 100);
    emit_transcription_progress(emit, project_id, "transcribing", clamped / 100.0, std::nullopt);
}

}
