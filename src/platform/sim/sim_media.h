#pragma once

#include "platform/media_writer.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace tovrenic::platform::sim {

struct SimMediaSample {
    bool video = false;
    int64_t time = 0;
    int64_t duration = 0; // as written: a video frame's duration after the frame-duration default
    size_t byte_count = 0;
    uint64_t digest = 0; // FNV-1a of the bytes
    std::vector<uint8_t> bytes; // kept only up to kSimKeptBytes per sample
};

inline constexpr size_t kSimKeptBytes = 64 * 1024;

// One file the sim writer opened; the file on disk only marks that it exists.
struct SimMp4File {
    std::filesystem::path path;
    std::optional<VideoFormat> video;
    bool audio = false;
    Mp4WriterOptions options;
    bool existed_before_open = false;
    bool opened = false; // false when the open was made to fail
    bool finished = false;
    // Rewritten as one plain file (unfragment_mp4).
    bool rewritten = false;
    std::vector<SimMediaSample> samples;
};

// What the sim writer is told to do and what it saw. Shared by every sim writer in the process.
struct SimMediaScript {
    int failing_opens = 0; // the next this many opens create the file, then fail
    std::optional<size_t> failing_video_write; // 0-based index among video writes of one file
    std::optional<size_t> failing_audio_write;
    bool failing_finish = false;
    std::vector<SimMp4File> files;
};

class SimMedia {
public:
    void reset();
    SimMediaScript snapshot();
    template<typename F> void edit(F&& change)
    {
        std::lock_guard lock(m_mutex);
        change(m_script);
    }
    // While held, every video write waits, as behind an encoder that has stalled.
    void hold_video_writes(bool held);
    void wait_while_held();

private:
    std::mutex m_mutex;
    SimMediaScript m_script;
    std::condition_variable m_released;
    bool m_held = false;
};

SimMedia& sim_media();

std::unique_ptr<Mp4Writer> open_mp4_writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
    bool audio, const Mp4WriterOptions& options);

}
