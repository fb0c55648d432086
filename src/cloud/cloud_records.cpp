/*
 * Converts loosely typed cloud JSON into the program's own records. Small readers turn a missing
 * or mistyped value into a default, and the larger ones are built from them, so a bad field rarely
 * costs more than itself. An entry is dropped whole when it lacks what identifies it or gives it
 * content, such as an id, an edit state or a text. Lists keep the order of the entries that
 * remain.
 */
#include "cloud/cloud_records.h"

#include "core/text.h"
#include "library/edit_state.h"
#include "library/project_versions.h"

#include <array>
#include <cmath>
#include <limits>

namespace tovrenic::cloud {

namespace {

constexpr std::array<std::string_view, 4> kAudiences { "org", "people", "private", "workspace" };

std::optional<library::Document> object_document(const core::Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    return library::Document(value);
}

// Stricter than json_whole_number: a value stored as floating point gives 0, so 3 is read as 3 but
// 3.0 as 0. Negative numbers also give 0, and large ones are capped at 4294967295.
uint32_t read_order(const core::Json& value)
{
    if (value.is_number_unsigned())
        return static_cast<uint32_t>(std::min<uint64_t>(value.get<uint64_t>(), std::numeric_limits<uint32_t>::max()));
    if (value.is_number_integer() && value.get<int64_t>() > 0)
        return static_cast<uint32_t>(std::min<int64_t>(value.get<int64_t>(), std::numeric_limits<uint32_t>::max()));
    return 0;
}

}

std::optional<std::string> json_opt_string(const core::Json& value)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return std::nullopt;
    return value.get<std::string>();
}

uint64_t json_whole_number(const core::Json& value)
{
    if (!value.is_number())
        return 0;
    // Going through double accepts whole and fractional numbers alike, but whole numbers above
    // 2^53 may lose their last digits.
    double number = value.get<double>();
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also
    // gives 0.
    if (!(number >= 0))
        return 0;
    double rounded = std::round(number);
    // The constant is 2^64, the first value that does not fit. Converting it or anything larger,
    // infinity included, would be undefined behaviour, so it is capped first.
    if (rounded >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(rounded);
}

const core::Json& json_member(const core::Json& object, std::string_view key)
{
    // Static so that the returned reference stays valid after the call. A found member lives only
    // as long as `object`, so callers must not keep the result of a call on a temporary.
    static const core::Json kAbsent;
    if (!object.is_object())
        return kAbsent;
    auto found = object.find(key);
    return found == object.end() ? kAbsent : *found;
}

std::optional<transcription::TimedText> read_cloud_timed_text(const core::Json& value)
{
    const auto& text = json_member(value, "text");
    if (!text.is_string())
        return std::nullopt;
    auto trimmed = core::trim_white_space(text.get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    auto start = json_whole_number(json_member(value, "start"));
    // A start of 900 with an end of 400 gives 900 to 900. A missing end reads as 0 and so also
    // becomes the start, which keeps end from falling below start.
    auto end = std::max(start, json_whole_number(json_member(value, "end")));
    return transcription::TimedText { start, end, std::string(trimmed) };
}

// Serves both the transcript's segments and each single word chunk, as the two have the same
// shape.
std::vector<transcription::TimedText> cloud_segment_words(const core::Json& value)
{
    std::vector<transcription::TimedText> list;
    if (!value.is_array())
        return list;
    for (const auto& item : value) {
        if (auto timed = read_cloud_timed_text(item))
            list.push_back(std::move(*timed));
    }
    return list;
}

// Flattens one level: chunks of [a, b], null and [c] give a, b, c.
std::vector<transcription::TimedText> cloud_transcript_words(const core::Json& chunks)
{
    std::vector<transcription::TimedText> words;
    if (!chunks.is_array())
        return words;
    for (const auto& chunk : chunks) {
        auto chunk_words = cloud_segment_words(chunk);
        words.insert(words.end(), chunk_words.begin(), chunk_words.end());
    }
    return words;
}

std::optional<CloudTranscript> read_cloud_transcript(const core::Json& transcript)
{
    CloudTranscript result;
    result.segments = cloud_segment_words(json_member(transcript, "segments"));
    // Segments decide whether there is a transcript at all: words without a segment are dropped
    // with it.
    if (result.segments.empty())
        return std::nullopt;
    const auto& timing = json_member(transcript, "wordTiming");
    if (timing.is_string() && timing.get_ref<const std::string&>() == "word")
        result.words = cloud_transcript_words(json_member(transcript, "wordChunks"));
    return result;
}

std::optional<library::ProjectVersion> read_cloud_version(const core::Json& entry, uint64_t timestamp)
{
    const auto& id = json_member(entry, "versionId");
    if (!id.is_string())
        return std::nullopt;
    const auto& id_text = id.get_ref<const std::string&>();
    // The main id is refused because it is reserved for the project's own main edit; a cloud entry
    // using it would clash with that.
    if (id_text == library::kMainVersionId || !library::is_valid_version_id(id_text))
        return std::nullopt;
    auto edit_state = object_document(json_member(entry, "editState"));
    if (!edit_state)
        return std::nullopt;

    library::ProjectVersion version;
    version.id = id_text;
    version.edit_state = library::normalize_edit_state(std::move(*edit_state));
    const auto& kind = json_member(entry, "kind");
    // Any other kind, or none, is taken as "version" and not rejected. The choice also sets the
    // fallback name below.
    bool clip = kind.is_string() && kind.get_ref<const std::string&>() == "clip";
    version.kind = clip ? "clip" : "version";
    const auto& name = json_member(entry, "name");
    version.name = library::clean_version_name(
        name.is_string() ? name.get_ref<const std::string&>() : std::string(), clip ? "Clip" : "Version");
    version.order = read_order(json_member(entry, "order"));
    const auto& zoom = json_member(entry, "zoomEffects");
    if (zoom.is_array()) {
        for (const auto& effect : zoom)
            version.zoom_effects.emplace_back(effect);
    }
    // Unlike json_opt_string, this keeps an empty title, so a title that is set but empty stays
    // distinct from none.
    const auto& title = json_member(entry, "title");
    if (title.is_string())
        version.title = title.get<std::string>();
    version.caption_style = object_document(json_member(entry, "captionStyle"));
    version.export_settings = object_document(json_member(entry, "exportSettings"));
    const auto& revision = json_member(entry, "editRevision");
    // Checked first because json_whole_number would turn a missing revision into 0, which could
    // not be told from a real revision 0.
    if (revision.is_number())
        version.web_revision = json_whole_number(revision);
    version.created_at = timestamp;
    version.updated_at = timestamp;
    return version;
}

std::vector<library::ProjectVersion> read_cloud_versions(const core::Json& value, uint64_t timestamp)
{
    std::vector<library::ProjectVersion> versions;
    if (!value.is_array())
        return versions;
    for (const auto& entry : value) {
        // The limit counts accepted versions, not entries read. With 60 entries of which the first
        // 10 are invalid, entries 11 to 59 are taken and the last is left out.
        if (versions.size() == kMaxCloudVersions)
            break;
        if (auto version = read_cloud_version(entry, timestamp))
            versions.push_back(std::move(*version));
    }
    return versions;
}

core::Json to_json(const CloudVideoSummary& summary)
{
    auto optional = [](const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(); };
    // Each inner pair begins with a string, which is what makes the JSON library build an object
    // here and not an array.
    return { { "id", summary.id }, { "title", summary.title }, { "durationMs", summary.durationMs },
        { "mode", summary.mode }, { "createdAt", summary.createdAt },
        { "thumbnailUrl", optional(summary.thumbnailUrl) }, { "transcriptStatus", optional(summary.transcriptStatus) },
        { "audience", optional(summary.audience) } };
}

std::optional<CloudVideoSummary> read_cloud_video_summary(const core::Json& item)
{
    auto id = json_opt_string(json_member(item, "_id"));
    if (!id)
        return std::nullopt;
    CloudVideoSummary summary;
    summary.id = std::move(*id);
    summary.title = json_opt_string(json_member(item, "title")).value_or("Untitled recording");
    summary.durationMs = json_whole_number(json_member(item, "durationMs"));
    summary.mode = json_opt_string(json_member(item, "mode")).value_or("screen");
    summary.createdAt = json_whole_number(json_member(item, "createdAt"));
    summary.thumbnailUrl = json_opt_string(json_member(item, "thumbnailUrl"));
    summary.transcriptStatus = json_opt_string(json_member(item, "transcriptStatus"));
    auto audience = json_opt_string(json_member(item, "audience"));
    // An unknown audience is left unset and the video stays in the list. `mode` and
    // `transcriptStatus` are passed through without such a check.
    if (audience && std::find(kAudiences.begin(), kAudiences.end(), *audience) != kAudiences.end())
        summary.audience = std::move(audience);
    return summary;
}

}
