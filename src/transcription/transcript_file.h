#pragma once

#include "core/json.h"
#include "library/project.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::transcription {

inline constexpr const char* kTranscriptSchema = "tovrenic.desktop.transcript";
inline constexpr const char* kTranscriptFileName = "transcript.json";

// One segment or word; times in milliseconds.
struct TimedText {
    uint64_t start { 0 };
    uint64_t end { 0 };
    std::string text;

    bool operator==(const TimedText&) const = default;
};

// The content of transcript.json; the field order is the file's.
struct TranscriptFile {
    std::string schema;
    uint32_t version { 0 };
    std::string engine;
    std::optional<std::string> language;
    std::string word_timing;
    uint64_t duration_ms { 0 };
    std::vector<TimedText> segments;
    std::vector<TimedText> words;
    uint64_t created_at { 0 };
};

// A file of the current schema and version, "word" timing when there are words, stamped now.
TranscriptFile new_transcript_file(std::string engine, std::optional<std::string> language, uint64_t duration_ms,
    std::vector<TimedText> segments, std::vector<TimedText> words);

// The "done" state recorded in project.json for a written transcript.
library::TranscriptState transcript_state_done(const TranscriptFile& file);

// One line without spaces, members in field order; strings escaped as JSON needs and no further.
std::string write_transcript_json(const TranscriptFile& file);
core::Json transcript_to_json(const TranscriptFile& file);
void timed_text_to_json(const TimedText& item, core::Json& array);

// transcript.json in the project folder, replaced through a temporary sibling and a rename.
void write_transcript_file(const std::filesystem::path& project_dir, const TranscriptFile& file);

// Nothing when the folder has no transcript.json; "File error: ..." when it cannot be read;
// "Project data error: ..." when it is not a transcript.
std::optional<TranscriptFile> read_transcript_file(const std::filesystem::path& project_dir);
TranscriptFile parse_transcript_json(std::string_view text);

// Where a transcript falls in an export that kept `ranges` of the source, in output milliseconds.
struct MappedTranscript {
    std::vector<TimedText> segments;
    std::vector<TimedText> words;
};

struct KeptRange {
    double source_start { 0 };
    double source_end { 0 };
    double output_start { 0 };
};

struct MappedTime {
    size_t range { 0 };
    uint64_t start { 0 };
    uint64_t end { 0 };
};

std::vector<KeptRange> kept_range_table(const std::vector<library::SourceRange>& ranges);
// The row that holds at least half of the item (or half of the row, when the row is shorter).
std::optional<MappedTime> map_time_range_to_output(const std::vector<KeptRange>& table, uint64_t start, uint64_t end);
// Nothing when no range is usable or nothing of the transcript lands in one; else at least one segment.
std::optional<MappedTranscript> map_transcript_to_kept_ranges(
    const TranscriptFile& file, const std::vector<library::SourceRange>& ranges);

}
