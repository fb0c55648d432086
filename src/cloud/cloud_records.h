#pragma once

#include "core/json.h"
#include "library/project.h"
#include "transcription/transcript_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::cloud {

// The loose readers of cloud values: an absent member is passed as null. A value that is missing
// or of another type gives the reader's default.

// A string of at least one byte, unchanged; anything else gives none.
std::optional<std::string> json_opt_string(const core::Json& value);

// A number that is not negative, rounded to the nearest whole number (halves away from zero) and
// capped at the largest 64-bit value; anything else gives 0.
uint64_t json_whole_number(const core::Json& value);

// The member's value, or null when the object has no such member (or is no object).
const core::Json& json_member(const core::Json& object, std::string_view key);

// {text, start, end} with the text trimmed; none when the text is missing or blank. An end before
// the start is moved to the start.
std::optional<transcription::TimedText> read_cloud_timed_text(const core::Json& value);

// An array's timed texts in order, those that give none left out; anything else gives none.
std::vector<transcription::TimedText> cloud_segment_words(const core::Json& value);

// The word chunks' timed texts joined in order; an element that is no array adds nothing.
std::vector<transcription::TimedText> cloud_transcript_words(const core::Json& chunks);

struct CloudTranscript {
    std::vector<transcription::TimedText> segments;
    // Empty unless the cloud says the timing is per word.
    std::vector<transcription::TimedText> words;
};

// The `transcript` value of a cloud video; none when it holds no segment.
std::optional<CloudTranscript> read_cloud_transcript(const core::Json& transcript);

// One saved edit of "desktopSync:versions" as a local version stamped `timestamp`; none for "main",
// an invalid id or an edit state that is no object.
std::optional<library::ProjectVersion> read_cloud_version(const core::Json& entry, uint64_t timestamp);

// At most this many versions are taken from the cloud (Main is the fiftieth edit).
inline constexpr size_t kMaxCloudVersions = 49;

// The entries of an array that give a version, in order, up to 49.
std::vector<library::ProjectVersion> read_cloud_versions(const core::Json& value, uint64_t timestamp);

// One item of the cloud video list.
struct CloudVideoSummary {
    std::string id;
    std::string title;
    uint64_t durationMs { 0 };
    std::string mode;
    uint64_t createdAt { 0 };
    std::optional<std::string> thumbnailUrl;
    std::optional<std::string> transcriptStatus;
    // "org", "people", "private" or "workspace".
    std::optional<std::string> audience;

    bool operator==(const CloudVideoSummary&) const = default;
};

// Fields in declared order; none is written as null.
core::Json to_json(const CloudVideoSummary& summary);

// Nothing for an item without a usable `_id`.
std::optional<CloudVideoSummary> read_cloud_video_summary(const core::Json& item);

}
