#pragma once

#include "core/json.h"
#include "library/library.h"
#include "recording/keystroke_settings.h"
#include "recording/recorder.h"
#include "recording/start_options.h"

#include <filesystem>
#include <string>

namespace tovrenic::recording {

inline constexpr const char* kAlreadyRecording = "A recording is already running";
inline constexpr const char* kStartTimedOut = "Recording could not start in time. Try again.";

// The start_recording command: a new project with status "recording", the recorder running and
// ready, the masks shown; answers the project's summary. A start that fails removes the project
// folder unless a recorder thread may still be writing into it. `keystrokes` are the keystroke
// settings in force; none, or capture "off", records no key log.
core::Json start_recording(library::Library& library, Recorder& recorder, const StartOptions& options,
    const std::optional<KeystrokeSettings>& keystrokes = std::nullopt);

// Resolves the target and starts the "recorder" and "cursor-log" threads for the project folder,
// and "key-log" when keystroke capture is on; a key log that cannot start never fails the start.
RecordingSession start_capture_threads(Recorder& recorder, const std::string& project_id,
    const std::filesystem::path& folder, const StartOptions& options,
    const std::optional<KeystrokeSettings>& keystrokes = std::nullopt);

}
