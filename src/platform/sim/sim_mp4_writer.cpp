/*
 * Stands in for an MP4 writer by logging samples in the shared SimMedia and encoding nothing.
 * Opening a file writes a short marker to disk, adds an entry to the script's file list and gives
 * the writer that entry's index. Each write then checks for a scripted failure and adds its sample
 * in one step under the SimMedia mutex. The index holds only until reset() empties the list, so
 * writers must be finished with before a reset.
 */
#include "platform/sim/sim_media.h"

#include "core/app_error.h"

#include <fstream>

namespace tovrenic::platform::sim {

namespace {

// An injected failure reads like an input/output error of the media library (AVERROR(EIO)).
constexpr int kInjectedFailure = -5;

// The unsigned multiplication wraps modulo 2^64, as the hash requires; empty input returns the
// start value.
uint64_t fnv1a(std::span<const uint8_t> bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

SimMediaSample record_of(std::span<const uint8_t> bytes, bool video, int64_t time, int64_t duration)
{
    SimMediaSample sample { video, time, duration, bytes.size(), fnv1a(bytes), {} };
    // Size and digest cover all the bytes in any case. A sample of 65,536 bytes is kept whole; one
    // byte more leaves `bytes` empty, not shortened.
    if (bytes.size() <= kSimKeptBytes)
        sample.bytes.assign(bytes.begin(), bytes.end());
    return sample;
}

class SimMp4Writer final : public Mp4Writer {
public:
    SimMp4Writer(size_t file_index, const std::optional<VideoFormat>& video, bool audio)
        : m_file_index(file_index)
        , m_video(video.has_value())
        , m_audio(audio)
        , m_frame_duration(frame_duration_for(video))
    {
    }

    bool has_video() const override { return m_video; }
    bool has_audio() const override { return m_audio; }
    int64_t frame_duration() const override { return m_frame_duration; }

    void write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t duration) override
    {
        if (!m_video)
            throw core::AppError("This file has no video");
        // Waits before recording, so a held frame is not in a snapshot yet. Audio writes have no
        // such wait.
        sim_media().wait_while_held();
        record(
            record_of(frame, true, time, duration > 0 ? duration : m_frame_duration), m_video_writes++,
            [](const SimMediaScript& script) { return script.failing_video_write; }, "Could not write a frame");
    }

    void write_audio_sample(std::span<const uint8_t> pcm, int64_t time) override
    {
        if (!m_audio)
            throw core::AppError("This file has no audio");
        record(
            record_of(pcm, false, time, audio_duration_ticks(pcm.size())), m_audio_writes++,
            [](const SimMediaScript& script) { return script.failing_audio_write; }, "Could not write audio");
    }

    void finish() override
    {
        bool failing = false;
        sim_media().edit([&](SimMediaScript& script) {
            failing = script.failing_finish;
            // A scripted failure leaves the entry unfinished, as a snapshot then shows.
            script.files[m_file_index].finished = !failing;
        });
        if (failing)
            throw core::AppError(media_error("Could not finish the MP4", kInjectedFailure));
    }

private:
    template<typename FailingIndex>
    void record(SimMediaSample sample, size_t index, FailingIndex failing_index, std::string_view context)
    {
        bool failing = false;
        sim_media().edit([&](SimMediaScript& script) {
            // An empty optional equals no index, so without a scripted failure each write is
            // stored. A failed write leaves no sample.
            failing = failing_index(script) == index;
            if (!failing)
                script.files[m_file_index].samples.push_back(std::move(sample));
        });
        if (failing)
            throw core::AppError(media_error(context, kInjectedFailure));
    }

    size_t m_file_index;
    bool m_video;
    bool m_audio;
    int64_t m_frame_duration;
    size_t m_video_writes = 0;
    size_t m_audio_writes = 0;
};

}

void SimMedia::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_script = {};
        // Also lets go of held writes; without this and the notification below, a waiting writer
        // would stay blocked after a reset.
        m_held = false;
    }
    m_released.notify_all();
}

void SimMedia::hold_video_writes(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_released.notify_all();
}

void SimMedia::wait_while_held()
{
    std::unique_lock lock(m_mutex);
    // The wait gives up the mutex, so another thread can lift the hold. The condition is tested
    // again on each wake-up and lets the call through at once when nothing is held.
    m_released.wait(lock, [&] { return !m_held; });
}

SimMediaScript SimMedia::snapshot()
{
    std::lock_guard lock(m_mutex);
    return m_script;
}

SimMedia& sim_media()
{
    static SimMedia media;
    return media;
}

std::unique_ptr<Mp4Writer> open_mp4_writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
    bool audio, const Mp4WriterOptions& options)
{
    // Existence is tested before the next line creates or empties the file; afterwards the answer
    // would no longer tell the two cases apart.
    SimMp4File file { path, video, audio, options, std::filesystem::exists(path), false, false, false, {} };
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "sim mp4\n";
    // Without a file, for example when the folder is missing, the open throws before anything is
    // logged.
    if (!std::filesystem::exists(path))
        throw core::AppError(media_error("Could not create the MP4 file", kInjectedFailure));

    bool failing = false;
    size_t index = 0;
    // A scripted failure still adds an entry, with `opened` false, and uses up one count: with
    // failing_opens 2, two opens throw and the third works. The callback runs under the mutex, so
    // it must not call sim_media() methods that lock.
    sim_media().edit([&](SimMediaScript& script) {
        failing = script.failing_opens > 0;
        if (failing)
            --script.failing_opens;
        file.opened = !failing;
        // The size before the push is the position of the new entry.
        index = script.files.size();
        script.files.push_back(std::move(file));
    });
    if (failing)
        throw core::AppError(media_error("Could not start writing the MP4", kInjectedFailure));
    return std::make_unique<SimMp4Writer>(index, video, audio);
}

}
