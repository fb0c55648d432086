#pragma once

#include "platform/audio_capture.h"
#include "platform/microphone_list.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tovrenic::platform {

// One opened device stream; opened, read and closed on its capture thread.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Appends what the device delivered since the last call. A device lost after the start delivers nothing.
    virtual void deliver(AudioQueue&) = 0;
};

// The sound system behind audio capture and the microphone list.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Nothing when no device of that kind exists; an AppError with the user's text when opening fails.
    // `stop` is set when nobody waits for the open any more.
    virtual std::unique_ptr<AudioStream> open_stream(const AudioSource&, const std::atomic<bool>& stop) = 0;
    virtual std::vector<MicrophoneEntry> microphones() = 0;
    virtual bool microphone_access_denied() = 0;
};

// The simulated system when TOVRENIC_PLATFORM=sim, else the PulseAudio one.
AudioSystem& audio_system();

}
