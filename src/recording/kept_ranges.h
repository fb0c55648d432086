#pragma once

#include "platform/media_reader.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tovrenic::recording {

// A stretch of the source's time line in 100 ns units, start inclusive, end exclusive.
struct TickRange {
    int64_t start = 0;
    int64_t end = 0;
};

// Whole milliseconds, as the project keeps them.
struct MsRange {
    uint64_t start_ms = 0;
    uint64_t end_ms = 0;
};

// The piece of one decoded audio sample that falls inside one kept range.
struct KeptAudioPart {
    int64_t offset = 0; // 48 kHz sample frames from the start of the sample
    int64_t count = 0; // sample frames, > 0
    int64_t output_time = 0; // 100 ns units on the output's time line
    bool operator==(const KeptAudioPart&) const = default;
};

// Kept ranges are ordered and do not overlap; the output time line is their concatenation.
std::vector<KeptAudioPart> map_sample_to_kept_ranges(
    int64_t time, int64_t frame_count, std::span<const TickRange> kept_ranges);

struct KeptRangesJob {
    std::filesystem::path source;
    std::filesystem::path output;
    std::vector<MsRange> kept_ranges;
    bool plain_copy = false; // the only kept range is the whole recording
};

// Writes the kept ranges of the source back to back into a new MP4 (or copies the file whole).
// On failure a re-encoded output is deleted and a copied one is left as it was before.
void render_kept_ranges(const KeptRangesJob& job);

// Writes the audio of the kept ranges as the only stream of an MP4. The reader must deliver
// exactly one audio stream as PCM (deselect_all, then select_pcm_audio). The caller deletes the
// output when this fails.
void write_kept_ranges_audio(
    platform::MediaReader& reader, std::span<const TickRange> kept_ranges, const std::filesystem::path& output);

}
