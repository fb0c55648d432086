/*
 * Captures audio on a thread per source and buffers it in a queue that other threads drain.
 * start_audio_capture launches run_audio_capture and waits for one StartReport; after that the
 * thread polls its stream into the AudioQueue until the shared stop flag is set. An AudioCapture
 * owns a running thread and stops and joins it, whereas a thread that was too slow to open its
 * device goes to LateCaptureThreads. The queue's mutex guards the samples, and atomic flags carry
 * stop and end between threads.
 */
#include "platform/audio_capture.h"

#include "core/app_error.h"
#include "core/channel.h"
#include "core/thread_name.h"
#include "platform/audio_system.h"

#include <algorithm>
#include <array>

namespace tovrenic::platform {

namespace {

constexpr std::chrono::milliseconds kCapturePollInterval { 10 };

// The single message a capture thread sends its starter, once the attempt to open the device is
// over.
struct StartReport {
    enum class Outcome {
        Capturing,
        NoDevice,
        Failed,
    };

    Outcome outcome;
    // Filled only for Failed; it becomes the text of the AppError thrown by start_audio_capture.
    std::string error;
};

using ReportChannel = core::Channel<StartReport>;

// Threads whose open outlasted their starter's patience. They end by themselves once their device opens;
// they are joined here, at the next start or when the program ends.
class LateCaptureThreads {
public:
    // Waits for threads still opening their device, because destroying a joinable std::thread
    // terminates the program.
    ~LateCaptureThreads()
    {
        std::lock_guard lock(m_mutex);
        for (auto& late : m_threads)
            late.thread.join();
    }

    void keep(std::thread thread, std::shared_ptr<std::atomic<bool>> ended)
    {
        std::lock_guard lock(m_mutex);
        m_threads.push_back({ std::move(thread), std::move(ended) });
    }

    // Joins only threads that have set their flag, so a new start is not held up by a device that
    // is still opening.
    void join_ended()
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_threads, [](Late& late) {
            if (!late.ended->load())
                return false;
            late.thread.join();
            return true;
        });
    }

private:
    struct Late {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    std::mutex m_mutex;
    std::vector<Late> m_threads;
};

// Built on first use and destroyed at program exit, which is when the remaining threads are
// joined.
LateCaptureThreads& late_capture_threads()
{
    static LateCaptureThreads threads;
    return threads;
}

void run_audio_capture(AudioSystem& system, AudioSource source, std::shared_ptr<AudioQueue> queue,
    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ReportChannel> report,
    std::shared_ptr<std::atomic<bool>> ended)
{
    core::set_current_thread_name("wasapi-capture");
    std::unique_ptr<AudioStream> stream;
    StartReport outcome { StartReport::Outcome::Capturing, {} };
    // An exception that leaves a thread's function terminates the program, so failures are turned
    // into a report for the starter.
    try {
        stream = system.open_stream(source, *stop);
        if (!stream)
            outcome.outcome = StartReport::Outcome::NoDevice;
    } catch (const core::AppError& error) {
        outcome = { StartReport::Outcome::Failed, error.what() };
    } catch (const std::exception& error) {
        outcome = { StartReport::Outcome::Failed, std::string("Could not start audio capture: ") + error.what() };
    }
    report->send(std::move(outcome));
    report->close();
    // If the starter gave up during the open, stop is already set, so the loop is skipped and
    // nothing is delivered.
    while (stream && !stop->load()) {
        std::this_thread::sleep_for(kCapturePollInterval);
        stream->deliver(*queue);
    }
    // The stream is released on the thread that opened it, and before ended is set, so a thread
    // marked as ended has no device work left.
    stream.reset();
    ended->store(true);
}

}

// The caller must hold the queue's mutex. Beyond kAudioQueueLimit the oldest values go first: a
// full queue that receives 100 more values loses its first 100.
void AudioQueue::append_locked(const float* values, size_t count)
{
    m_values.insert(m_values.end(), values, values + count);
    if (m_values.size() > kAudioQueueLimit)
        m_values.erase(m_values.begin(), m_values.begin() + static_cast<ptrdiff_t>(m_values.size() - kAudioQueueLimit));
}

void push_audio_samples(AudioQueue& queue, const float* values, size_t count)
{
    std::lock_guard lock(queue.m_mutex);
    queue.append_locked(values, count);
}

void push_audio_silence(AudioQueue& queue, size_t count)
{
    // One shared block of zeros is appended repeatedly, so long silences need no buffer of their
    // own. The lock is held throughout, so no samples from another thread land in the middle.
    static const std::array<float, kAudioSilenceBlock> zeros {};
    std::lock_guard lock(queue.m_mutex);
    while (count > 0) {
        auto block = std::min(count, zeros.size());
        queue.append_locked(zeros.data(), block);
        count -= block;
    }
}

void clear_audio_queue(AudioQueue& queue)
{
    std::lock_guard lock(queue.m_mutex);
    queue.m_values.clear();
}

// Always returns frames * kAudioChannels values. When the queue holds fewer, the real samples come
// first and zeros fill the rest, so a mixer is never left waiting.
std::vector<float> drain_audio_queue(AudioQueue& queue, size_t frames)
{
    std::vector<float> buffer;
    buffer.reserve(frames * kAudioChannels);
    {
        std::lock_guard lock(queue.m_mutex);
        auto& values = queue.m_values;
        auto taken = std::min(values.size(), buffer.capacity());
        buffer.assign(values.begin(), values.begin() + static_cast<ptrdiff_t>(taken));
        values.erase(values.begin(), values.begin() + static_cast<ptrdiff_t>(taken));
        // Drops the oldest of what remains beyond kAudioQueueReserve, so a source that runs faster
        // than its reader does not build up a growing delay.
        if (values.size() > kAudioQueueReserve)
            values.erase(values.begin(), values.end() - static_cast<ptrdiff_t>(kAudioQueueReserve));
    }
    buffer.resize(frames * kAudioChannels, 0.0f);
    return buffer;
}

size_t queued_audio_values(const AudioQueue& queue)
{
    std::lock_guard lock(queue.m_mutex);
    return queue.m_values.size();
}

AudioCapture::AudioCapture(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : m_stop(std::move(stop))
    , m_thread(std::move(thread))
{
}

// The current capture is stopped first, because assigning to a std::thread that is still joinable
// terminates the program.
AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept
{
    if (this != &other) {
        stop_audio_capture(*this);
        m_stop = std::move(other.m_stop);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

AudioCapture::~AudioCapture()
{
    stop_audio_capture(*this);
}

// Can be called repeatedly and on a moved-from capture: the flag pointer and the thread are each
// checked before use. The join lasts until the thread wakes from its poll sleep and finishes its
// delivery.
void stop_audio_capture(AudioCapture& capture)
{
    if (capture.m_stop)
        capture.m_stop->store(true);
    if (capture.m_thread.joinable())
        capture.m_thread.join();
}

std::optional<AudioCapture> start_audio_capture(
    const AudioSource& source, std::shared_ptr<AudioQueue> queue, std::chrono::milliseconds open_timeout)
{
    auto& system = audio_system();
    auto& late_threads = late_capture_threads();
    late_threads.join_ended();

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto report = std::make_shared<ReportChannel>();
    std::thread thread;
    try {
        // The thread gets its own copy of the source and shares the flags and the channel, so
        // these outlive this call if it times out. The system is passed by reference and must
        // outlive the thread.
        thread = std::thread(run_audio_capture, std::ref(system), source, std::move(queue), stop, report, ended);
    } catch (const std::system_error& error) {
        throw core::AppError(std::string("Could not start audio capture: ") + error.what());
    }

    auto outcome = report->receive_for(open_timeout);
    if (!outcome) {
        // The thread cannot be interrupted or joined here without waiting for the device, so it is
        // told to stop and set aside for a later join.
        stop->store(true);
        report->close();
        late_threads.keep(std::move(thread), std::move(ended));
        throw core::AppError(kAudioOpenTimedOut);
    }
    switch (outcome->outcome) {
    case StartReport::Outcome::Capturing:
        return AudioCapture(std::move(stop), std::move(thread));
    case StartReport::Outcome::NoDevice:
        // Having reported no stream, the thread skips its loop and ends, so this join is short.
        thread.join();
        return std::nullopt;
    case StartReport::Outcome::Failed:
        thread.join();
        throw core::AppError(outcome->error);
    }
    return std::nullopt;
}

void check_microphone_consent()
{
    if (audio_system().microphone_access_denied())
        throw core::AppError(kMicrophoneBlocked);
}

}
