/*
 * Cuts a recording down to its kept ranges and joins them on a new time line. render_kept_ranges
 * either copies the file whole or decodes and re-encodes it, while write_kept_ranges_audio writes
 * the sound alone from a reader that the caller has set up. Both send decoded audio through
 * write_kept_audio, which relies on map_sample_to_kept_ranges to split each sample at the range
 * borders. Video frames are not split: kept_video_time keeps or drops each one by its start time.
 */
#include "recording/kept_ranges.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "platform/media_writer.h"
#include "recording/video_settings.h"

#include <optional>

namespace tovrenic::recording {

namespace {

using platform::kAudioBytesPerFrame;
using platform::kAudioSampleRate;
using platform::kMediaTicksPerSecond;

int64_t floor_div(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    // Integer division in C++ cuts toward zero, so -7 / 2 gives -3 and is lowered to -4 here. That
    // way frame_of rounds times before zero by the same rule as later ones.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The 48 kHz sample frame nearest to a time, halves up.
int64_t frame_of(int64_t time)
{
    return floor_div(time * kAudioSampleRate + kMediaTicksPerSecond / 2, kMediaTicksPerSecond);
}

std::vector<TickRange> to_ticks(const std::vector<MsRange>& ranges)
{
    std::vector<TickRange> ticks;
    ticks.reserve(ranges.size());
    // A millisecond is 10,000 units of 100 ns, so 1,500 ms becomes 15,000,000.
    for (const MsRange& range : ranges)
        ticks.push_back({ int64_t(range.start_ms) * 10'000, int64_t(range.end_ms) * 10'000 });
    return ticks;
}

void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Through a temporary sibling of its own, so copies made at the same time never share one.
void copy_whole_file(const std::filesystem::path& source, const std::filesystem::path& output)
{
    core::copy_file_atomic(source, output);
}

// Where a video frame at `time` lands on the output's time line, or nothing when it is cut.
std::optional<int64_t> kept_video_time(int64_t time, std::span<const TickRange> ranges)
{
    // Holds the total length of the ranges already passed. With ranges [0, 10) and [20, 30), a
    // frame at 25 lands at 25 - 20 + 10 = 15, and one at 12 is cut.
    int64_t before = 0;
    for (const TickRange& range : ranges) {
        if (range.start <= time && time < range.end)
            return time - range.start + before;
        before += range.end - range.start;
    }
    return std::nullopt;
}

// Writes the kept parts of one decoded audio sample; answers how many parts there were.
size_t write_kept_audio(
    platform::Mp4Writer& writer, const platform::DecodedSample& sample, std::span<const TickRange> ranges)
{
    int64_t frames = int64_t(sample.bytes.size() / kAudioBytesPerFrame);
    auto parts = map_sample_to_kept_ranges(sample.time, frames, ranges);
    for (const KeptAudioPart& part : parts) {
        std::span<const uint8_t> bytes(
            sample.bytes.data() + part.offset * kAudioBytesPerFrame, size_t(part.count) * kAudioBytesPerFrame);
        writer.write_audio_sample(bytes, part.output_time);
    }
    return parts.size();
}

void reencode_kept_ranges(const KeptRangesJob& job, std::span<const TickRange> ranges)
{
    auto reader = platform::open_media_reader(job.source);
    auto video = reader->video_stream();
    if (!video)
        throw core::AppError("The recording has no video");
    reader->select_bgra_video();
    bool sound = reader->has_audio();
    if (sound)
        reader->select_pcm_audio();

    uint32_t fps = whole_fps(video->frame_rate);
    // The last field is the row length in bytes: BGRA takes four bytes a pixel, so a width of
    // 1,920 gives 7,680.
    platform::VideoFormat format { video->width, video->height, fps,
        recording_bitrate(video->width, video->height, fps), int32_t(video->width * 4) };
    auto writer = platform::open_mp4_writer_with_fallback(job.output, format, sound);

    // The sound stream counts as ended from the start when the source has none, as no sample will
    // come from it.
    platform::StreamEnds ends { false, !sound };
    while (auto sample = reader->read_next_sample(ends)) {
        if (!sample->video) {
            write_kept_audio(*writer, *sample, ranges);
            continue;
        }
        if (auto time = kept_video_time(sample->time, ranges))
            writer->write_video_sample(sample->bytes, *time, sample->duration);
    }
    writer->finish();
}

}

std::vector<KeptAudioPart> map_sample_to_kept_ranges(
    int64_t time, int64_t frame_count, std::span<const TickRange> kept_ranges)
{
    std::vector<KeptAudioPart> parts;
    int64_t first = frame_of(time);
    int64_t end = first + frame_count;
    int64_t before = 0;
    for (const TickRange& range : kept_ranges) {
        // Range borders are rounded to whole frames before lengths are added up, so ranges that
        // touch share one border frame and rounding leaves no gap or overlap. A sample of 1,024
        // frames at time 0 and a range from 10 to 20 ms give frames 480 to 960: offset 480, count
        // 480, output time 0.
        int64_t range_first = frame_of(range.start);
        int64_t range_end = frame_of(range.end);
        int64_t low = std::max(first, range_first);
        int64_t high = std::min(end, range_end);
        if (high > low)
            parts.push_back(
                { low - first, high - low, (before + low - range_first) * kMediaTicksPerSecond / kAudioSampleRate });
        before += range_end - range_first;
    }
    return parts;
}

void render_kept_ranges(const KeptRangesJob& job)
{
    if (job.plain_copy)
        return copy_whole_file(job.source, job.output);
    // Checked before the old output is removed, so a job without ranges leaves that file in place.
    if (job.kept_ranges.empty())
        throw core::AppError("Nothing was recorded outside the pauses");
    auto ranges = to_ticks(job.kept_ranges);
    remove_quietly(job.output);
    try {
        reencode_kept_ranges(job, ranges);
    } catch (...) {
        remove_quietly(job.output);
        throw;
    }
}

void write_kept_ranges_audio(
    platform::MediaReader& reader, std::span<const TickRange> kept_ranges, const std::filesystem::path& output)
{
    auto writer = platform::open_mp4_writer_with_fallback(output, std::nullopt, true);
    platform::StreamEnds ends { true, false };
    size_t parts = 0;
    while (auto sample = reader.read_next_sample(ends))
        parts += write_kept_audio(*writer, *sample, kept_ranges);
    // Thrown before finish(), so a file without any sound is not completed as if it were a result.
    if (parts == 0)
        throw core::AppError("The recording has no sound in the kept ranges");
    writer->finish();
}

}
