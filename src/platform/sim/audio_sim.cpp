/*
 * Stands in for real audio devices with scripted ones that give a tone or silence, paced by the
 * steady clock. `set_audio_script` replaces one process-wide script under a mutex. Queries and
 * stream openings work on their own copy of it, so a stream already open keeps the device it
 * started with. Sound is made only when `deliver` is called, which pushes the frames that have
 * come due since the previous call.
 */
#include "platform/sim/audio_sim.h"

#include "core/app_error.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace tovrenic::platform::sim {

namespace {

struct ScriptStore {
    std::mutex mutex;
    SimAudioScript script;
};

ScriptStore& script_store()
{
    static ScriptStore store;
    return store;
}

// Returns a copy so that the lock is not held while a caller searches the script or sleeps.
SimAudioScript current_script()
{
    auto& store = script_store();
    std::lock_guard lock(store.mutex);
    return store.script;
}

class SimAudioStream final : public AudioStream {
public:
    explicit SimAudioStream(SimAudioDevice device)
        : m_device(std::move(device))
    {
    }

    void deliver(AudioQueue& queue) override
    {
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_opened).count();
        // Counted from the opening, not from the last call, so rounding never adds up. At a rate
        // of 48,000, for example, 12,345 microseconds give 592 frames, and the fraction cut off
        // counts again in the next call.
        auto due = elapsed * kAudioSampleRate / 1'000'000;
        auto frames = static_cast<size_t>(due - m_frames_sent);
        if (m_device.amplitude == 0.0f) {
            push_audio_silence(queue, frames * kAudioChannels);
            m_frames_sent = due;
            return;
        }
        std::vector<float> values;
        values.reserve(frames * kAudioChannels);
        for (; m_frames_sent < due; ++m_frames_sent) {
            // The phase follows the frame's number since the opening, so the tone runs on without
            // a break between deliveries.
            auto phase = 2.0 * std::numbers::pi * m_device.frequency_hz * static_cast<double>(m_frames_sent)
                / kAudioSampleRate;
            auto value = m_device.amplitude * static_cast<float>(std::sin(phase));
            // One copy of the value for each channel, interleaved frame by frame.
            values.insert(values.end(), kAudioChannels, value);
        }
        push_audio_samples(queue, values.data(), values.size());
    }

private:
    using Clock = std::chrono::steady_clock;

    SimAudioDevice m_device;
    Clock::time_point m_opened { Clock::now() };
    int64_t m_frames_sent { 0 };
};

std::optional<SimAudioDevice> device_for(const SimAudioScript& script, const AudioSource& source)
{
    if (source.kind == AudioSource::Kind::SystemAudio)
        return script.system_audio;
    auto& microphones = script.microphones;
    // An empty id asks for the default microphone; the first match wins.
    auto found = std::find_if(microphones.begin(), microphones.end(), [&](const SimMicrophone& microphone) {
        return source.microphone_id.empty() ? microphone.entry.is_default : microphone.entry.id == source.microphone_id;
    });
    if (found != microphones.end())
        return found->device;
    // A named microphone that is absent is an error, while a missing default gives none, which
    // `open_stream` turns into a null stream.
    if (!source.microphone_id.empty())
        throw core::AppError("That microphone is unavailable: No such entity");
    return std::nullopt;
}

}

void set_audio_script(SimAudioScript script)
{
    auto& store = script_store();
    std::lock_guard lock(store.mutex);
    store.script = std::move(script);
}

std::unique_ptr<AudioStream> SimAudioSystem::open_stream(const AudioSource& source, const std::atomic<bool>&)
{
    auto device = device_for(current_script(), source);
    if (!device)
        return nullptr;
    // The delay comes before the failure test, so a scripted failure arrives late too. The
    // stream's clock starts only afterwards, so the delay does not count as audio due.
    std::this_thread::sleep_for(device->open_delay);
    if (!device->failure.empty())
        throw core::AppError(device->failure);
    return std::make_unique<SimAudioStream>(std::move(*device));
}

std::vector<MicrophoneEntry> SimAudioSystem::microphones()
{
    std::vector<MicrophoneEntry> entries;
    // The loop binds directly to a member of the returned copy, which keeps that copy alive until
    // the loop ends.
    for (auto& microphone : current_script().microphones)
        entries.push_back(microphone.entry);
    return entries;
}

bool SimAudioSystem::microphone_access_denied()
{
    return current_script().microphone_access_denied;
}

}
