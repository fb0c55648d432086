/*
 * Makes short media files with known contents and reads them back, so that tests can compare both
 * ends. write_test_recording builds frames and tones and passes them to the platform's MP4 writer;
 * decode_all turns a file into times, centre pixels and left-channel samples, which tone_frequency
 * and rms then measure. ffprobe and top_level_boxes look at the file without the platform reader.
 * The tests' files can live in a MediaTempDir, which removes them at the end of its scope.
 */
#pragma once

// Small real media files for tests: solid-colour BGRA frames, s16 stereo tones, decoding back
// through the platform reader, and FFmpeg's own probe for a second opinion.

#include "command_output.h"
#include "core/json.h"
#include "platform/media_reader.h"
#include "platform/media_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace tovrenic::test {

class MediaTempDir {
public:
    MediaTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrenic-media-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs a buffer of its own
        // that can be changed.
        m_path = ::mkdtemp(pattern.data());
    }
    ~MediaTempDir()
    {
        std::error_code ignored;
        // The form with an error code does not throw when removal fails, as a destructor must not.
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The fields stand in the order of the bytes in a frame, so decode_all can fill them straight from
// three bytes.
struct Bgr {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
};

inline std::vector<uint8_t> solid_frame(uint32_t width, uint32_t height, Bgr colour, size_t row_bytes = 0)
{
    // 0 means rows without padding. A given value must be at least width x 4; what lies beyond the
    // pixels keeps the filler 0xEE.
    row_bytes = row_bytes ? row_bytes : size_t(width) * 4;
    std::vector<uint8_t> frame(row_bytes * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = frame.data() + y * row_bytes + x * 4;
            pixel[0] = colour.blue;
            pixel[1] = colour.green;
            pixel[2] = colour.red;
            pixel[3] = 0;
        }
    }
    return frame;
}

// Interleaved s16 stereo at 48 kHz: a sine of `hz` starting at absolute sample frame `first`.
inline std::vector<uint8_t> tone_pcm(int64_t first, int64_t frames, double hz, double amplitude = 0.5)
{
    std::vector<uint8_t> bytes(size_t(frames) * 4);
    for (int64_t i = 0; i < frames; ++i) {
        // The phase follows from the absolute position, so chunks of one tone made by separate
        // calls join without a jump.
        double phase = 2 * std::numbers::pi * hz * double(first + i) / platform::kAudioSampleRate;
        // The default amplitude of 0.5 peaks near 16,384. Above 1 the value would no longer fit 16
        // bits.
        auto value = int16_t(std::lround(std::sin(phase) * amplitude * 32767));
        for (int channel = 0; channel < 2; ++channel) {
            // Low byte first, and the same value in both channels.
            bytes[size_t(i) * 4 + channel * 2] = uint8_t(value & 0xFF);
            bytes[size_t(i) * 4 + channel * 2 + 1] = uint8_t((value >> 8) & 0xFF);
        }
    }
    return bytes;
}

struct TestRecording {
    uint32_t width = 160;
    uint32_t height = 90;
    uint32_t fps = 30;
    double seconds = 2;
    bool audio = true;
    std::function<Bgr(int64_t frame)> colour = [](int64_t) { return Bgr { 40, 80, 120 }; };
    // Asked once for each chunk, with the chunk's first sample, so a change of tone takes effect
    // at the next chunk.
    std::function<double(int64_t sample)> tone_hz = [](int64_t) { return 440.0; };
    size_t audio_chunk = 1'000; // sample frames per write, deliberately not a multiple of 1,024
};

inline int64_t frame_time(int64_t index, uint32_t fps)
{
    // Computed from the index and not by adding up durations, so the rounding of one frame does
    // not carry over to the next.
    return index * platform::kMediaTicksPerSecond / fps;
}

// Frames at exact multiples of 1/fps; audio in chunks whose tone may change at chunk starts.
inline void write_test_recording(
    const std::filesystem::path& path, const TestRecording& recording, const platform::Mp4WriterOptions& options = {})
{
    // The last value is the row length in bytes and must match the unpadded rows that solid_frame
    // makes.
    platform::VideoFormat format { recording.width, recording.height, recording.fps, 4'000'000,
        int32_t(recording.width * 4) };
    auto writer = platform::open_mp4_writer(path, format, recording.audio, options);
    auto frames = int64_t(std::llround(recording.seconds * recording.fps));
    auto samples = int64_t(std::llround(recording.seconds * platform::kAudioSampleRate));
    int64_t written = 0;
    for (int64_t i = 0; i < frames; ++i) {
        writer->write_video_sample(
            solid_frame(recording.width, recording.height, recording.colour(i)), frame_time(i, recording.fps), 0);
        // Audio follows the video frame by frame: after frame i it reaches the end of that frame.
        // At 30 fps and 48 kHz that is 1,600 samples after the first frame, written as chunks of
        // 1,000 and 600. Without audio it stays 0 and the loop below does nothing.
        int64_t due = recording.audio ? std::min(samples, (i + 1) * platform::kAudioSampleRate / recording.fps) : 0;
        while (written < due) {
            int64_t count = std::min<int64_t>(int64_t(recording.audio_chunk), due - written);
            writer->write_audio_sample(tone_pcm(written, count, recording.tone_hz(written)),
                written * platform::kMediaTicksPerSecond / platform::kAudioSampleRate);
            written += count;
        }
    }
    writer->finish();
}

// The three video lists run in parallel, one entry for each frame. A first_audio_time of -1 means
// that no audio sample was read.
struct DecodedMedia {
    std::vector<int64_t> video_times;
    std::vector<int64_t> video_durations;
    std::vector<Bgr> centre_pixels;
    int64_t first_audio_time = -1;
    std::vector<int16_t> left; // the left channel, from the first audio sample on
};

inline DecodedMedia decode_all(const std::filesystem::path& path)
{
    DecodedMedia media;
    auto reader = platform::open_media_reader(path);
    // Both streams start as ended, and only those that exist and have been selected are opened, so
    // the loop does not wait for a stream the file lacks.
    platform::StreamEnds ends { true, true };
    if (auto video = reader->video_stream()) {
        reader->select_bgra_video();
        ends.video = false;
    }
    if (reader->has_audio()) {
        reader->select_pcm_audio();
        ends.audio = false;
    }
    auto info = reader->video_stream();
    while (auto sample = reader->read_next_sample(ends)) {
        if (sample->video) {
            media.video_times.push_back(sample->time);
            media.video_durations.push_back(sample->duration);
            // Takes the rows as unpadded. For 160 x 90 it is row 45, column 80: (45 x 160 + 80) x
            // 4 = 29,120.
            size_t centre = (size_t(info->height / 2) * info->width + info->width / 2) * 4;
            media.centre_pixels.push_back(
                { sample->bytes[centre], sample->bytes[centre + 1], sample->bytes[centre + 2] });
            continue;
        }
        if (media.first_audio_time < 0)
            media.first_audio_time = sample->time;
        // Four bytes make one stereo frame and the first two are the left channel. The bound
        // leaves out an incomplete frame at the end.
        for (size_t i = 0; i + 3 < sample->bytes.size(); i += 4)
            media.left.push_back(int16_t(sample->bytes[i] | (sample->bytes[i + 1] << 8)));
    }
    return media;
}

// Frequency of a tone from its rising zero crossings over [from, to) seconds of `left`.
inline double tone_frequency(const std::vector<int16_t>& left, double from, double to)
{
    auto begin = size_t(from * platform::kAudioSampleRate);
    // A range that goes past the end is cut to the samples there are; if nothing is left of it,
    // the result is 0.
    auto end = std::min(left.size(), size_t(to * platform::kAudioSampleRate));
    int crossings = 0;
    // Starts one later because each sample is compared with the one before it.
    for (size_t i = begin + 1; i < end; ++i) {
        if (left[i - 1] < 0 && left[i] >= 0)
            ++crossings;
    }
    // Only whole crossings count, so the result moves in steps of one over the length of the
    // range: 220 crossings in half a second give 440 Hz, and one more or less shifts that by 2 Hz.
    return end > begin ? crossings / (double(end - begin) / platform::kAudioSampleRate) : 0;
}

inline double rms(const std::vector<int16_t>& left, double from, double to)
{
    auto begin = size_t(from * platform::kAudioSampleRate);
    auto end = std::min(left.size(), size_t(to * platform::kAudioSampleRate));
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(left[i]) * left[i];
    // The result is in sample units: a sine that peaks at 16,384 gives about 11,585.
    return end > begin ? std::sqrt(sum / double(end - begin)) : 0;
}

// FFmpeg's own reading of a file: streams and format as JSON.
inline core::Json ffprobe(const std::filesystem::path& path)
{
    std::string command = "ffprobe -v error -show_entries "
                          "stream=codec_type,codec_name,profile,sample_rate,channels,width,height:format=duration "
                          "-of json '"
        + path.string() + "'";
    // Parsing does not throw here: output that is not JSON gives a discarded value, which the test
    // can check for.
    return core::Json::parse(test_support::command_output(command), nullptr, false);
}

// The names of a file's top-level boxes, in order.
inline std::vector<std::string> top_level_boxes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> names;
    // Eight bytes for the length and the name, and eight more for the long form of the length.
    uint8_t header[16];
    uint64_t at = 0;
    auto size = std::filesystem::file_size(path);
    while (at + 8 <= size && in.seekg(std::streamoff(at)) && in.read(reinterpret_cast<char*>(header), 8)) {
        uint64_t length = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) | (uint64_t(header[2]) << 8) | header[3];
        // A length of 1 says that the real one follows in the next eight bytes, as in boxes too
        // large for 32 bits.
        if (length == 1 && in.read(reinterpret_cast<char*>(header + 8), 8)) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | header[i];
        }
        names.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // A length shorter than the header cannot lead to a next box, and 0 would keep the loop in
        // place. The name is already in the list by then.
        if (length < 8)
            break;
        at += length;
    }
    return names;
}

}
