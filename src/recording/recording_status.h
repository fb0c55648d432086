#pragma once

#include "core/json.h"
#include "recording/recorder.h"

#include <cstdint>
#include <string>

namespace tovrenic::recording {

struct RecordingStatus {
    std::string project_id;
    // Recorded time so far, every pause left out, rounded down.
    uint64_t elapsed_ms = 0;
    bool paused = false;
};

core::Json to_json(const RecordingStatus& status);

RecordingStatus recording_elapsed(const RecordingSession& session, Instant now);

// The commands. Pausing twice or resuming a running recording changes nothing and still answers the
// status; both fail with "Nothing is recording" without a recording.
core::Json pause_recording(Recorder& recorder);
core::Json resume_recording(Recorder& recorder);
// Null when nothing is recording; never fails.
core::Json recording_state(Recorder& recorder);

}
