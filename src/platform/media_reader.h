#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tovrenic::platform {

struct DecodedSample {
    // Video: one BGRA frame, rows top-down at width * 4 bytes. Audio: interleaved s16 stereo at 48 kHz.
    std::vector<uint8_t> bytes;
    int64_t time = 0; // 100 ns units
    // A video frame without its own duration lasts until the next frame (the last one until its
    // stream ends); 0 when neither is known.
    int64_t duration = 0;
    bool video = false;
};

// Kept by the caller across read_next_sample calls; a caller that reads one kind of stream
// sets the other flag before the first call.
struct StreamEnds {
    bool video = false;
    bool audio = false;
};

struct FrameRate {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};

struct VideoStreamInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<FrameRate> frame_rate;
};

struct VideoProbe {
    uint64_t duration_ms = 0;
    uint32_t width = 0; // > 0
    uint32_t height = 0; // > 0
    bool has_audio = false;
};

// A decoder over one file, used from one thread. Nothing is delivered until a stream is selected.
class MediaReader {
public:
    virtual ~MediaReader() = default;

    // The first video stream (cover pictures do not count); nothing when there is none.
    virtual std::optional<VideoStreamInfo> video_stream() const = 0;
    virtual bool has_audio() const = 0;

    virtual void deselect_all() = 0;
    // Decodes the first video stream to BGRA. Throws "The recording has no video" or
    // "Could not decode the video: ...".
    virtual void select_bgra_video() = 0;
    // Decodes the first audio stream to s16 stereo at 48 kHz, resampling when needed.
    // Throws "Could not read the audio: ..." or "Could not decode the audio: ...".
    virtual void select_pcm_audio() = 0;

    // The next decoded sample of a selected stream in file order, or nothing once both flags
    // are set. Sets a flag when its stream has ended. Throws on a read or decode failure.
    virtual std::optional<DecodedSample> read_next_sample(StreamEnds& ends) = 0;
};

// Throws "Could not open the recording: ..." or "Could not read the recording: ...".
std::unique_ptr<MediaReader> open_media_reader(const std::filesystem::path& path);

// Nothing when the duration cannot be read or is 0.
std::optional<uint64_t> media_duration_ms(const std::filesystem::path& path);

// Nothing when the file cannot be opened, has no video stream, or its duration or frame size is 0.
std::optional<VideoProbe> probe_video_file(const std::filesystem::path& path);

// True when FFmpeg opens the file as media with at least one audio or video stream, whether or not
// it can tell its duration or frame size.
bool opens_as_media(const std::filesystem::path& path);

// Whole milliseconds nearest to a count of 100 ns units, halves up: 15,000 -> 2; 14,999 -> 1.
// Nothing for 0 or less.
std::optional<uint64_t> ticks_to_ms(int64_t ticks);

}
