/*
 * Pushing an entry into the reply converts it through `to_json`, which fixes the field names.
 */
#include "platform/microphone_list.h"

#include "platform/audio_system.h"

namespace tovrenic::platform {

void to_json(core::Json& json, const MicrophoneEntry& entry)
{
    json = core::Json { { "id", entry.id }, { "name", entry.name }, { "isDefault", entry.is_default } };
}

std::vector<MicrophoneEntry> microphone_entries()
{
    return audio_system().microphones();
}

core::Json list_microphones()
{
    // Starts as an array so that no microphones give [] rather than null.
    auto reply = core::Json::array();
    for (auto& entry : microphone_entries())
        reply.push_back(entry);
    return reply;
}

}
