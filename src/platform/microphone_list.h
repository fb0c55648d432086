#pragma once

#include "core/json.h"

#include <string>
#include <vector>

namespace tovrenic::platform {

struct MicrophoneEntry {
    // What a microphone capture accepts as its id; never empty.
    std::string id;
    // The sound server's description of the device; empty when it has none.
    std::string name;
    bool is_default { false };
};

void to_json(core::Json&, const MicrophoneEntry&);

// The microphones in the sound server's order; output monitors are never listed. Never fails: a failure
// shortens the list, down to none.
std::vector<MicrophoneEntry> microphone_entries();

// The reply of `list_microphones`: an array of {id, name, isDefault}.
core::Json list_microphones();

}
