#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_format.h"

namespace tovrenic::platform {

// Every source delivers interleaved stereo float samples (left, right, ...) at 48 kHz (audio_format.h).
// A queue holds at most 10 seconds of values; older ones are dropped from the front.
inline constexpr size_t kAudioQueueLimit = 960'000;
// What a drain leaves queued (0.3 s), so a source that runs ahead never plays behind the picture.
inline constexpr size_t kAudioQueueReserve = 28'800;
// Silence is appended in blocks of this many values.
inline constexpr size_t kAudioSilenceBlock = 48'000;
inline constexpr std::chrono::milliseconds kAudioOpenTimeout { 8'000 };

inline constexpr const char* kAudioOpenTimedOut = "The audio device took too long to open";
inline constexpr const char* kMicrophoneBlocked
    = "This computer is blocking microphone access for desktop apps. Turn it on in the system settings, or turn the "
      "microphone off in the recorder bar.";

struct AudioSource {
    enum class Kind {
        SystemAudio,
        Microphone,
    };

    Kind kind { Kind::Microphone };
    // An id from the microphone list; empty means the default microphone.
    std::string microphone_id;

    static AudioSource system_audio() { return { Kind::SystemAudio, {} }; }
    static AudioSource microphone(std::string id = {}) { return { Kind::Microphone, std::move(id) }; }
};

// Samples of one source on their way from its capture thread to the recorder.
class AudioQueue {
public:
    friend void push_audio_samples(AudioQueue&, const float* values, size_t count);
    friend void push_audio_silence(AudioQueue&, size_t count);
    friend void clear_audio_queue(AudioQueue&);
    friend std::vector<float> drain_audio_queue(AudioQueue&, size_t frames);
    friend size_t queued_audio_values(const AudioQueue&);

private:
    void append_locked(const float* values, size_t count);

    mutable std::mutex m_mutex;
    std::deque<float> m_values;
};

// Appends the values and trims the front to kAudioQueueLimit.
void push_audio_samples(AudioQueue&, const float* values, size_t count);
// Appends `count` zeros (a hole or a silent packet), however many: cutting them would let the sound run
// ahead of the picture.
void push_audio_silence(AudioQueue&, size_t count);
void clear_audio_queue(AudioQueue&);
// Takes exactly 2 x frames values from the front, padded with zeros when fewer are queued, then drops the
// oldest of what remains beyond kAudioQueueReserve.
std::vector<float> drain_audio_queue(AudioQueue&, size_t frames);
size_t queued_audio_values(const AudioQueue&);

// A running capture: one "wasapi-capture" thread filling its queue. Destroying it stops and joins the thread.
class AudioCapture {
public:
    AudioCapture(std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
    AudioCapture(AudioCapture&&) noexcept = default;
    AudioCapture& operator=(AudioCapture&&) noexcept;
    ~AudioCapture();

    friend void stop_audio_capture(AudioCapture&);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

// Opens the source on a new thread and waits until it reports, at most `open_timeout`. Nothing when no
// device of that kind exists; an AppError with the user's text when opening fails or takes too long.
std::optional<AudioCapture> start_audio_capture(
    const AudioSource&, std::shared_ptr<AudioQueue>, std::chrono::milliseconds open_timeout = kAudioOpenTimeout);
// Sets the stop flag and joins the thread; the queue keeps what was captured.
void stop_audio_capture(AudioCapture&);

// Throws kMicrophoneBlocked when the system denies this program the microphone.
void check_microphone_consent();

}
