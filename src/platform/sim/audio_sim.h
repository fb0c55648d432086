#pragma once

#include "platform/audio_system.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::platform::sim {

// How one simulated device behaves when a capture opens it.
struct SimAudioDevice {
    // Opening fails with exactly this text when it is not empty.
    std::string failure;
    std::chrono::milliseconds open_delay { 0 };
    // The device plays a sine of this frequency on both channels, in real time; amplitude 0 is silence.
    double frequency_hz { 440.0 };
    float amplitude { 0.5f };

    static SimAudioDevice sine(double frequency_hz)
    {
        SimAudioDevice device;
        device.frequency_hz = frequency_hz;
        return device;
    }
};

struct SimMicrophone {
    MicrophoneEntry entry;
    SimAudioDevice device;
};

struct SimAudioScript {
    // The default microphone is the entry marked default; without one there is no default microphone.
    std::vector<SimMicrophone> microphones { { { "sim-microphone", "Simulated microphone", true }, {} } };
    // Nothing here means the computer has no output to capture.
    std::optional<SimAudioDevice> system_audio { SimAudioDevice::sine(1000.0) };
    bool microphone_access_denied { false };
};

// Replaces the script for every later open and list.
void set_audio_script(SimAudioScript);

class SimAudioSystem final : public AudioSystem {
public:
    std::unique_ptr<AudioStream> open_stream(const AudioSource&, const std::atomic<bool>& stop) override;
    std::vector<MicrophoneEntry> microphones() override;
    bool microphone_access_denied() override;
};

}
