/*
 * Gives the audio tests a private home folder, scoped environment variables, a capture helper,
 * simple signal measurements and a view of the live threads. The usual path is capture_for, which
 * starts a capture, waits for its queue to fill and returns the samples, followed by a frequency
 * or peak measurement on them. Linking this code is enough to get the private home, because it
 * registers itself before main runs.
 */
#include "audio_test_support.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tovrenic::platform::testing {

namespace {

// A null sink that only just started renders its first two seconds in one block, so its monitor may
// stay quiet that long.
constexpr auto kPatience = std::chrono::seconds(3);

// Points HOME and the XDG folders at a private temporary folder for the whole run.
class PrivateHome final : public ::testing::Environment {
public:
    // The XDG variables are set along with HOME because programs that follow them prefer an
    // inherited value over the default below HOME.
    void SetUp() override
    {
        auto base = std::filesystem::temp_directory_path() / ("tovrenic-audio-test-" + std::to_string(::getpid()));
        for (const char* sub : { "config", "data", "cache" })
            std::filesystem::create_directories(base / sub);
        ::setenv("HOME", base.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
        m_base = base;
    }

    void TearDown() override { std::filesystem::remove_all(m_base); }

private:
    std::filesystem::path m_base;
};

// The variable exists only to make the call happen during static initialisation. GoogleTest takes
// ownership of the environment and deletes it, so nothing here does.
[[maybe_unused]] auto* const private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

}

ScopedEnv::ScopedEnv(std::string name, const char* value)
    : m_name(std::move(name))
{
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. The separate flag tells a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv(m_name.c_str())) {
        m_had_value = true;
        m_old_value = old;
    }
    if (value)
        ::setenv(m_name.c_str(), value, 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_had_value)
        ::setenv(m_name.c_str(), m_old_value.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::vector<float> capture_for(const AudioSource& source, std::chrono::milliseconds duration)
{
    auto queue = std::make_shared<AudioQueue>();
    auto capture = start_audio_capture(source, queue);
    if (!capture)
        return {};
    // Counts single values, not frames. At 48,000 frames a second and two channels, 400 ms is
    // 19,200 frames or 38,400 values.
    auto wanted = static_cast<size_t>(duration.count()) * kAudioSampleRate / 1000 * kAudioChannels;
    // A quiet device ends the wait here, and the result is then shorter than asked for, so callers
    // check its size.
    auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (queued_audio_values(*queue) < wanted && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stopping first means that the count below still holds when the queue is drained.
    stop_audio_capture(*capture);
    return drain_audio_queue(*queue, queued_audio_values(*queue) / kAudioChannels);
}

double left_channel_frequency(const std::vector<float>& values, size_t skip_frames)
{
    size_t frames = values.size() / kAudioChannels;
    // A crossing needs two neighbouring frames after the skipped part; with fewer the result is 0,
    // as it is for silence.
    if (frames <= skip_frames + 1)
        return 0.0;
    int rising = 0;
    for (size_t frame = skip_frames + 1; frame < frames; ++frame) {
        // Strict on one side only, so a sample of exactly zero counts once. Samples are
        // interleaved, with the left channel first in each frame.
        if (values[(frame - 1) * kAudioChannels] < 0.0f && values[frame * kAudioChannels] >= 0.0f)
            ++rising;
    }
    // One rising crossing per cycle, divided by the measured time: 132 crossings in 14,400 frames
    // at 48,000 a second give 440 Hz.
    return rising * static_cast<double>(kAudioSampleRate) / static_cast<double>(frames - skip_frames);
}

float left_channel_peak(const std::vector<float>& values)
{
    float peak = 0.0f;
    for (size_t i = 0; i < values.size(); i += kAudioChannels)
        peak = std::max(peak, std::fabs(values[i]));
    return peak;
}

std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list and no exception.
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // A thread that was joined can stay listed for a moment while the kernel finishes its exit:
        // it is a zombie then, or already gone.
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The line reads like "12 (name) S 1". The name may itself contain a bracket, so the last
        // one is searched for, and the state letter stands two characters after it.
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X')
            continue;
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // Fails when the thread ended after its state was read, and the thread is then left out.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

std::string start_error(const AudioSource& source, std::chrono::milliseconds timeout)
{
    try {
        start_audio_capture(source, std::make_shared<AudioQueue>(), timeout);
    } catch (const core::AppError& error) {
        return error.what();
    }
    // Also the answer when there was no device to capture, as that is an empty result and no
    // error.
    return "(no error)";
}

}
