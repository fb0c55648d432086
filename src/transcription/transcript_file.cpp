/*
 * Moves transcripts between memory and transcript.json, and re-times them for an export that keeps
 * only parts of the source. Reading turns the bytes into a JsonNode tree and then into typed
 * fields, while writing builds a core::Json value and dumps it as one line. Re-timing first lays
 * the kept ranges end to end in a table, then places each word or segment in one row of it.
 * Nothing is stored between calls, so each function depends only on its arguments, the project
 * folder and the clock.
 */
#include "transcription/transcript_file.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "library/library.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace tovrenic::transcription {

namespace {

using core::JsonNode;
using core::JsonReadError;

// Carries a field's problem out of the nested readers to parse_transcript_json, which turns it
// into a data AppError. The readers that throw it therefore belong inside that function's try
// block.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const JsonNode& expect(const JsonNode& node, JsonNode::Kind kind, std::string_view what)
{
    if (node.kind != kind)
        throw FieldError(std::string(what));
    return node;
}

uint64_t read_u64(const JsonNode& node, std::string_view name)
{
    if (node.kind != JsonNode::Kind::Unsigned)
        throw FieldError("`" + std::string(name) + "` must be a non-negative whole number");
    return node.unsigned_value;
}

std::string read_text(const JsonNode& node, std::string_view name)
{
    return expect(node, JsonNode::Kind::String, "`" + std::string(name) + "` must be a string").text;
}

// The members of an object by the names the record knows; a repeated member is refused.
template<size_t N>
std::array<const JsonNode*, N> members_of(
    const JsonNode& node, const std::array<std::string_view, N>& names, std::string_view what)
{
    expect(node, JsonNode::Kind::Object, std::string(what) + " must be an object");
    // Value-initialised to null pointers, and a slot that is still null afterwards means the
    // member was absent. Members with unknown names match no slot and are skipped.
    std::array<const JsonNode*, N> found {};
    for (const auto& member : node.members) {
        for (size_t i = 0; i < N; ++i) {
            if (member.key != names[i])
                continue;
            if (found[i])
                throw FieldError("duplicate field `" + member.key + "`");
            // The pointer leads into `node`, so the tree must outlive the returned array.
            found[i] = &member.value;
        }
    }
    return found;
}

// Refuses only an absent member. A member written as JSON null is present, passes here and then
// fails the type check of its reader.
const JsonNode& required(const JsonNode* node, std::string_view name)
{
    if (!node)
        throw FieldError("missing field `" + std::string(name) + "`");
    return *node;
}

TimedText timed_text_from(const JsonNode& node)
{
    static constexpr std::array<std::string_view, 3> names { "start", "end", "text" };
    auto found = members_of(node, names, "a timed text");
    // Braced initialisers run left to right, so with several bad members the first in the order
    // start, end, text is the one reported.
    return TimedText { read_u64(required(found[0], "start"), "start"), read_u64(required(found[1], "end"), "end"),
        read_text(required(found[2], "text"), "text") };
}

std::vector<TimedText> timed_texts_from(const JsonNode& node, std::string_view name)
{
    expect(node, JsonNode::Kind::Array, "`" + std::string(name) + "` must be a list");
    std::vector<TimedText> items;
    items.reserve(node.items.size());
    for (const auto& item : node.items)
        items.push_back(timed_text_from(item));
    return items;
}

core::Json timed_text_list(const std::vector<TimedText>& items)
{
    auto array = core::Json::array();
    for (const auto& item : items)
        timed_text_to_json(item, array);
    return array;
}

// Half away from zero; below zero is 0.
uint64_t round_to_ms(double value)
{
    auto rounded = std::round(value);
    // Written as a negation so that NaN also gives 0, as converting NaN to an integer is
    // undefined.
    if (!(rounded > 0))
        return 0;
    // This is 2^64, the first double past the range of uint64_t; from here on the cast would be
    // undefined, so the result is capped.
    if (rounded >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

// Rebuilds segments from the words that survive. Neighbouring words share a segment while they
// come from the same source segment, lie in the same kept range and have no dropped word between
// them. With 0-1000 kept and one source segment, "a" 0-400, "b" 500-900 and "c" 1000-1400 become
// the single segment "a b" 0-900, and "c" is dropped.
std::optional<MappedTranscript> map_words(const TranscriptFile& file, const std::vector<KeptRange>& table)
{
    struct Group {
        TimedText text;
        size_t segment;
        size_t range;
    };
    MappedTranscript result;
    std::vector<Group> groups;
    size_t segment = 0;
    bool broken = true;
    for (const auto& word : file.words) {
        // The index only moves forward, so words are expected in order of start. A word before the
        // first segment counts as part of segment 0, and an empty segment list leaves the index at
        // 0.
        while (segment + 1 < file.segments.size() && word.start >= file.segments[segment + 1].start)
            ++segment;
        auto mapped = map_time_range_to_output(table, word.start, word.end);
        if (!mapped) {
            // Makes the next surviving word open a new segment, so text is not joined across a
            // removed word.
            broken = true;
            continue;
        }
        result.words.push_back({ mapped->start, mapped->end, word.text });
        if (!broken && !groups.empty() && groups.back().segment == segment && groups.back().range == mapped->range) {
            auto& group = groups.back().text;
            group.text += " " + word.text;
            // A word may end before the one preceding it, and the maximum keeps the group from
            // shrinking.
            group.end = std::max(group.end, mapped->end);
        } else {
            groups.push_back({ { mapped->start, mapped->end, word.text }, segment, mapped->range });
        }
        broken = false;
    }
    if (groups.empty())
        return std::nullopt;
    for (auto& group : groups)
        result.segments.push_back(std::move(group.text));
    return result;
}

}

TranscriptFile new_transcript_file(std::string engine, std::optional<std::string> language, uint64_t duration_ms,
    std::vector<TimedText> segments, std::vector<TimedText> words)
{
    TranscriptFile file;
    file.schema = kTranscriptSchema;
    file.version = 1;
    file.engine = std::move(engine);
    file.language = std::move(language);
    // Has to be decided before `words` is moved from below.
    file.word_timing = words.empty() ? "estimated" : "word";
    file.duration_ms = duration_ms;
    file.segments = std::move(segments);
    file.words = std::move(words);
    file.created_at = library::record_time_now();
    return file;
}

library::TranscriptState transcript_state_done(const TranscriptFile& file)
{
    library::TranscriptState state;
    state.status = "done";
    state.engine = file.engine;
    state.language = file.language;
    state.word_count = file.words.size();
    state.updated_at = library::record_time_now();
    return state;
}

void timed_text_to_json(const TimedText& item, core::Json& array)
{
    core::Json object;
    object["start"] = item.start;
    object["end"] = item.end;
    object["text"] = item.text;
    array.push_back(std::move(object));
}

core::Json transcript_to_json(const TranscriptFile& file)
{
    core::Json object;
    object["schema"] = file.schema;
    object["version"] = file.version;
    object["engine"] = file.engine;
    // The member is written even without a language, as null, which the parser reads the same way
    // as an absent one.
    object["language"] = file.language ? core::Json(*file.language) : core::Json(nullptr);
    object["wordTiming"] = file.word_timing;
    object["durationMs"] = file.duration_ms;
    object["segments"] = timed_text_list(file.segments);
    object["words"] = timed_text_list(file.words);
    object["createdAt"] = file.created_at;
    return object;
}

std::string write_transcript_json(const TranscriptFile& file)
{
    try {
        // Strict handling throws on text that is not valid UTF-8 instead of replacing bytes, and
        // the catch turns that into a data error.
        return transcript_to_json(file).dump(-1, ' ', false, core::Json::error_handler_t::strict);
    } catch (const core::Json::exception& error) {
        throw core::AppError::data(error.what());
    }
}

void write_transcript_file(const std::filesystem::path& project_dir, const TranscriptFile& file)
{
    // The text is complete before the file is touched, so a transcript that cannot be encoded
    // leaves the earlier transcript.json as it was.
    auto text = write_transcript_json(file);
    core::write_file_atomic(project_dir / kTranscriptFileName, text);
}

TranscriptFile parse_transcript_json(std::string_view text)
{
    static constexpr std::array<std::string_view, 9> names { "schema", "version", "engine", "language", "wordTiming",
        "durationMs", "segments", "words", "createdAt" };
    try {
        auto root = core::read_json_node(text);
        auto found = members_of(root, names, "a transcript");
        TranscriptFile file;
        file.schema = read_text(required(found[0], "schema"), "schema");
        auto version = read_u64(required(found[1], "version"), "version");
        // Checked before narrowing, because the cast alone would turn 4294967296 into 0.
        if (version > std::numeric_limits<uint32_t>::max())
            throw FieldError("`version` is too large");
        file.version = static_cast<uint32_t>(version);
        file.engine = read_text(required(found[2], "engine"), "engine");
        if (found[3] && found[3]->kind != JsonNode::Kind::Null)
            file.language = read_text(*found[3], "language");
        file.word_timing = read_text(required(found[4], "wordTiming"), "wordTiming");
        // Language, duration and words may be absent and then keep their defaults: no language, 0
        // and an empty list.
        if (found[5])
            file.duration_ms = read_u64(*found[5], "durationMs");
        file.segments = timed_texts_from(required(found[6], "segments"), "segments");
        if (found[7])
            file.words = timed_texts_from(*found[7], "words");
        file.created_at = read_u64(required(found[8], "createdAt"), "createdAt");
        return file;
    } catch (const JsonReadError& error) {
        throw core::AppError::data(core::describe_json_error(text, error));
    } catch (const FieldError& error) {
        throw core::AppError::data(error.what());
    }
}

std::optional<TranscriptFile> read_transcript_file(const std::filesystem::path& project_dir)
{
    auto path = project_dir / kTranscriptFileName;
    auto read = core::read_regular_file(path, core::kRecordFileLimit);
    if (read.problem == core::FileReadProblem::Missing)
        return std::nullopt;
    // Only a missing file counts as "no transcript"; other read problems throw, so callers can
    // tell the two apart.
    if (!read.bytes)
        throw core::AppError::file("could not read " + path.string() + ": " + read.reason());
    return parse_transcript_json(*read.bytes);
}

// Ranges keep their given order, and each row starts in the output where the previous one ended.
// Ranges 1000-3000 and 5000-6000 give output starts 0 and 2000.
std::vector<KeptRange> kept_range_table(const std::vector<library::SourceRange>& ranges)
{
    std::vector<KeptRange> table;
    double output = 0;
    for (const auto& range : ranges) {
        // The negated test drops NaN bounds as well as empty and reversed ranges, so each row has
        // a positive length.
        if (!(range.start_ms < range.end_ms))
            continue;
        table.push_back({ range.start_ms, range.end_ms, output });
        output += range.end_ms - range.start_ms;
    }
    return table;
}

// Picks the row with the largest overlap, then checks that the overlap is big enough. With rows
// 1000-3000 and 5000-6000, the item 2800-3100 overlaps the first by 200 of its 300 ms and maps to
// 1800-2000. The item 2500-5200 overlaps it by 500, under half of the 2000 ms row, and is refused.
std::optional<MappedTime> map_time_range_to_output(const std::vector<KeptRange>& table, uint64_t start, uint64_t end)
{
    auto s = static_cast<double>(start);
    auto e = static_cast<double>(end);
    std::optional<size_t> best;
    double best_score = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        double overlap = std::min(row.source_end, e) - std::max(row.source_start, s);
        // An item of zero length has no overlap anywhere, so the row containing its start scores
        // 0.5. As its length counts as 1 below, that is exactly half and it is accepted.
        double inside = row.source_start <= s && s < row.source_end ? 0.5 : 0.0;
        double score = std::max(overlap, inside);
        // On equal scores the later row wins.
        if (!best || score >= best_score) {
            best = i;
            best_score = score;
        }
    }
    if (!best || best_score <= 0)
        return std::nullopt;
    const auto& row = table[*best];
    double length = std::max(e - s, 1.0);
    if (std::min(row.source_end - row.source_start, length) > 2 * best_score)
        return std::nullopt;
    auto place = [&row](double time) {
        // Both ends are clamped to the row, so an item running over a cut stops at the cut. The
        // clamp needs start <= end, which kept_range_table ensures.
        return round_to_ms(std::clamp(time, row.source_start, row.source_end) - row.source_start + row.output_start);
    };
    return MappedTime { *best, place(s), place(e) };
}

std::optional<MappedTranscript> map_transcript_to_kept_ranges(
    const TranscriptFile& file, const std::vector<library::SourceRange>& ranges)
{
    auto table = kept_range_table(ranges);
    if (table.empty())
        return std::nullopt;
    // With words present, the source segments serve only as grouping boundaries. Without them,
    // each segment below is kept with its whole text or dropped.
    if (!file.words.empty())
        return map_words(file, table);
    MappedTranscript result;
    for (const auto& segment : file.segments) {
        if (auto mapped = map_time_range_to_output(table, segment.start, segment.end))
            result.segments.push_back({ mapped->start, mapped->end, segment.text });
    }
    if (result.segments.empty())
        return std::nullopt;
    return result;
}

}
