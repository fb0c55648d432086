#pragma once

#include "core/json.h"
#include "platform/capture_target.h"

#include <optional>
#include <string>

namespace tovrenic::recording {

// What the recorder bar asks of a new recording.
struct StartOptions {
    // The display to record when there is no source.
    std::optional<platform::DisplayId> display_id;
    std::optional<platform::CaptureSource> source;
    bool system_audio = false;
    bool microphone = true;
    // Empty or none: the default microphone.
    std::optional<std::string> microphone_device_id;
    bool camera = false;
    std::optional<std::string> title;
    // False switches click highlights off in the new project.
    std::optional<bool> click_highlights;
    bool quick = false;
};

// Members with other names are ignored; `microphone` is the only one whose absence means true.
// Throws AppError with the reader's text for a member of the wrong type, or null where none is allowed.
StartOptions start_options_from_json(const core::Json& json);

}
