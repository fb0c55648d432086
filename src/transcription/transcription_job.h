#pragma once

#include "library/events.h"
#include "library/library.h"
#include "transcription/recognition.h"

#include <memory>
#include <string>

namespace tovrenic::transcription {

class Transcriber;

// What a started job needs. The transcriber runs the job on its own queue and outlives it.
struct TranscriptionJob {
    Transcriber* transcriber { nullptr };
    std::shared_ptr<library::Library> library;
    library::EventEmitter emit;
    std::string project_id;
    std::string model_id;
    CancelFlag cancel;
};

// Sends "queued" and puts the job in the transcriber's queue. The job ensures the model, loads the
// audio, recognises it, writes transcript.json, records "done" or "error" in project.json, removes
// its entry from the jobs and sends "done" or "error".
void start_transcription_job(TranscriptionJob job);

// The text the user sees for a failure of a job.
std::string transcription_error_message(const std::string& error);

}
