#pragma once

#include "platform/audio_capture.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovrenic::platform::testing {

// Sets an environment variable for one scope and puts the old value back after it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();

private:
    std::string m_name;
    bool m_had_value { false };
    std::string m_old_value;
};

// Captures `source` until it delivered about `duration` of sound (or a few seconds passed) and returns it.
std::vector<float> capture_for(const AudioSource&, std::chrono::milliseconds duration);

// Frequency of the left channel, from its rising zero crossings after skipping `skip_frames`.
double left_channel_frequency(const std::vector<float>& values, size_t skip_frames = 0);
float left_channel_peak(const std::vector<float>& values);

// The text of the error that starting a capture of `source` fails with, or "(no error)".
std::string start_error(const AudioSource& source, std::chrono::milliseconds timeout = kAudioOpenTimeout);

// Names of this process's threads, as tools show them.
std::vector<std::string> thread_names();

}
