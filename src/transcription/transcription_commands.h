#pragma once

#include "core/json.h"
#include "library/events.h"
#include "library/library.h"
#include "transcription/transcriber.h"

#include <memory>
#include <string>

namespace tovrenic::transcription {

// Marks the ready project "pending", registers its cancel flag and starts its job. A project that
// has a job already is returned unchanged and no second job starts.
library::Project begin_transcription(Transcriber& transcriber, const std::shared_ptr<library::Library>& library,
    const library::EventEmitter& emit, const std::string& id);

// The commands' bodies.
core::Json get_transcript(const library::Library& library, const std::string& id);
core::Json start_transcription(Transcriber& transcriber, const std::shared_ptr<library::Library>& library,
    const library::EventEmitter& emit, const std::string& id);
bool auto_transcribe(Transcriber& transcriber, const std::shared_ptr<library::Library>& library,
    const library::EventEmitter& emit, const std::string& id);
void cancel_transcription(Transcriber& transcriber, const std::string& id);

}
