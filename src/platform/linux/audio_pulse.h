#pragma once

#include "platform/audio_system.h"

namespace tovrenic::platform::pulse {

// Capture and device lists through the PulseAudio client library (PipeWire's pulse server works too).
// Every call opens its own connection to the server named by PULSE_SERVER or the user's default.
class PulseAudioSystem final : public AudioSystem {
public:
    std::unique_ptr<AudioStream> open_stream(const AudioSource&, const std::atomic<bool>& stop) override;
    std::vector<MicrophoneEntry> microphones() override;
    bool microphone_access_denied() override { return false; }
};

}
