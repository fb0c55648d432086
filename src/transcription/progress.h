#pragma once

#include "core/json.h"
#include "library/events.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::transcription {

inline constexpr const char* kTranscriptionProgressEvent = "transcription-progress";

// {projectId, stage, fraction, message}; a fraction that is not finite is written as null.
core::Json transcription_progress(std::string_view project_id, std::string_view stage, std::optional<double> fraction,
    std::optional<std::string> message);

void emit_transcription_progress(const library::EventEmitter& emit, std::string_view project_id, std::string_view stage,
    std::optional<double> fraction, std::optional<std::string> message);

// The recognizer's percentage as stage "transcribing": clamped to 0..100, sent as a fraction.
void emit_transcribing_progress(const library::EventEmitter& emit, std::string_view project_id, int percentage);

}
