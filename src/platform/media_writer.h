#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/audio_format.h"
#include "platform/frame_pool.h"

namespace tovrenic::platform {

// Media times and durations are signed counts of 100 ns.
inline constexpr int64_t kMediaTicksPerSecond = 10'000'000;
inline constexpr int kAudioBytesPerFrame = 4; // one stereo s16 sample frame
inline constexpr int64_t kFrameDurationWithoutVideo = 166'666;

// H.264 High at `bitrate` bits/s, fed with BGRA or BGRX frames (the fourth byte is ignored).
struct VideoFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t bitrate = 0;
    // Bytes from one row to the next; negative means the rows are stored bottom-up.
    int32_t stride = 0;
};

struct Mp4WriterOptions {
    // Writes the file as a fragmented MP4 (an empty header, then self-contained fragments),
    // so a file cut off by a killed process still plays up to its last whole fragment. Fragments
    // start at each key frame (every 2 s) or after 2 s of sound; pictures get no B-frames.
    bool fragmented = false;
};

// A picture converted for a writer's encoder ahead of its write (Mp4Writer::prepare_video_frame).
class PreparedFrame {
public:
    virtual ~PreparedFrame() = default;
};

// One open MP4 file with an optional H.264 stream and an optional AAC LC stream
// (48 kHz stereo, 160 kbit/s). Used from one thread. Dropping it without finish()
// leaves an unfinished file; deleting it is the caller's decision.
class Mp4Writer {
public:
    virtual ~Mp4Writer() = default;

    virtual bool has_video() const = 0;
    virtual bool has_audio() const = 0;
    // 1 s / max(fps, 1) with video, kFrameDurationWithoutVideo without.
    virtual int64_t frame_duration() const = 0;

    // `frame` holds height rows of |stride| bytes; it is read once and not kept.
    // A duration of 0 or less means frame_duration(). The caller keeps times increasing.
    virtual void write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t duration) = 0;
    // A captured frame of the video's size, shared rather than copied: a writer that queues frames
    // keeps the reference until the frame is encoded. False when the writer has no room for it now,
    // and the frame is left out; this one encodes it at once.
    virtual bool offer_video_frame(const FrameRef& frame, int64_t time, int64_t duration)
    {
        write_video_sample(frame->pixels(), time, duration);
        return true;
    }
    // Converts `frame` (as write_video_sample reads it) into what the encoder takes, without
    // touching anything the writes use, so that it may run on one other thread while they go on.
    // None when this writer converts as it writes.
    virtual std::unique_ptr<PreparedFrame> prepare_video_frame(std::span<const uint8_t> frame);
    // Writes a frame from prepare_video_frame of this writer as write_video_sample would have.
    virtual void write_prepared_video(std::unique_ptr<PreparedFrame> frame, int64_t time, int64_t duration);
    // `pcm` is interleaved s16 stereo at 48 kHz, a whole number of sample frames, of any length.
    // A chunk that starts after the end of the previous one leaves silence in between.
    virtual void write_audio_sample(std::span<const uint8_t> pcm, int64_t time) = 0;
    // Drains the encoders and writes the trailer. The writer is spent afterwards, also on failure.
    virtual void finish() = 0;
};

// Opens the file once; throws AppError with the failing step's text.
std::unique_ptr<Mp4Writer> open_mp4_writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
    bool audio, const Mp4WriterOptions& options = {});

// The form every caller uses: when the first open fails, the partly written file is deleted and
// the open is tried once more; only the second attempt's error reaches the caller.
std::unique_ptr<Mp4Writer> open_mp4_writer_with_fallback(const std::filesystem::path& path,
    const std::optional<VideoFormat>& video, bool audio, const Mp4WriterOptions& options = {});

// Rewrites a fragmented MP4, finished or cut off by a kill (up to its last whole sample), in its
// place as a plain one (one index of every sample, written after them), which a media player
// streaming the file starts at once: the samples are
// copied untouched into a sibling file, which is flushed to disk and then renamed over the
// original. When any step fails the original stays as it was and the sibling is removed; throws
// AppError with the failing step's text. A file of the test platform is left as it is.
void unfragment_mp4(const std::filesystem::path& path);

// unfragment_mp4 for a recording, whose fragmented file plays and stays whole when the rewrite
// fails or is not begun for lack of disk space: none when the file is plain now, else the
// sentences that tell the person why it is not.
std::optional<std::string> unfragment_recording(const std::filesystem::path& path);

int64_t frame_duration_for(const std::optional<VideoFormat>& video);

// (bytes / 4) * 10,000,000 / 48,000, truncated: 1,920 bytes last 100,000; 4 bytes last 208.
int64_t audio_duration_ticks(size_t byte_count);

// "context: description (0xXXXXXXXX)" for a media library error code; the code alone when it
// has no description.
std::string media_error(std::string_view context, int code);

}
