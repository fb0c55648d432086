#pragma once

#include "core/json.h"
#include "library/library.h"
#include "recording/recorder.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::recording {

inline constexpr const char* kNothingRecording = "Nothing is recording";

// What a finished recording tells its project.
struct StopOutcome {
    // Milliseconds from video time zero, in the order the pauses were closed.
    std::vector<std::array<uint64_t, 2>> paused_ranges;
    uint64_t duration_ms = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool cursor_written = false;
    bool keys_written = false;
    // Pictures the recording lost, in sentences; kept on the project.
    std::optional<std::string> warning;
};

// Each pair as milliseconds from `base` (0 for an instant before it); pairs that come to nothing are left out.
std::vector<std::array<uint64_t, 2>> instants_to_offsets_ms(
    const std::vector<std::pair<Instant, Instant>>& ranges, Instant base);

// Stops and joins the recorder, then the cursor log, then the key log; writes cursor.json and
// keys.json (when the recording had a key log); checks screen.mp4. Throws
// "The recording could not be saved: ..." or "The recording file is empty" (the logs are written first).
// `kept`: the recording stays (a stop), so its file is rewritten as one plain file; a discard's is not.
StopOutcome finish_recording_files(RecordingSession session, const std::filesystem::path& folder, bool kept);

// The stop_recording command: the project becomes "ready" (or "failed" with the failure, which is
// then also the command's error); answers the project's summary.
core::Json stop_recording(library::Library& library, Recorder& recorder);

// The discard_recording command: finishes the recording like a stop, then removes its project folder.
// Answers null; fails when the folder could not be removed.
core::Json discard_recording(library::Library& library, Recorder& recorder);

}
