/*
 * Turns the text of a project record into a Project and back. Reading parses the text into a tree
 * of nodes, then walks each object against a table that pairs each key with a reader and says
 * whether the key must be there. Any mismatch throws from deep inside that walk and surfaces as
 * one data error, so a caller gets a whole record or none. Writing is a separate set of
 * hand-written functions, so a key has to be added both to its table and to its writer to survive
 * a load and save. The tables hold no state, and the two directions share only the key names and
 * the record types.
 */
#include "library/project_json.h"

#include "core/app_error.h"
#include "core/strict_json.h"

#include <limits>
#include <span>

namespace tovrenic::library {

namespace {

using core::Json;
using core::JsonNode;
using core::JsonReadError;
using Kind = JsonNode::Kind;

// Marked noreturn so that a reader can end with this call and still satisfy the compiler without a
// return value. It is for a node of the wrong kind, where fail_value is for the right kind with an
// unusable value.
[[noreturn]] void fail_type(const JsonNode& node, std::string_view expected)
{
    core::fail_json_type(node, expected, core::FoundWording::Documents);
}

[[noreturn]] void fail_value(const JsonNode& node, std::string_view expected)
{
    // The error carries the position where the node ends, which parse_project later hands on
    // together with the text to build the message.
    throw JsonReadError("invalid value: " + core::found_value_text(node, core::FoundWording::Documents) + ", expected "
            + std::string(expected),
        node.end);
}

// Null is not accepted here. A field that may be null goes through optional_string instead.
std::string read_string(const JsonNode& node)
{
    if (node.kind != Kind::String)
        fail_type(node, "a string");
    return node.text;
}

bool read_bool(const JsonNode& node)
{
    if (node.kind != Kind::Boolean)
        fail_type(node, "a boolean");
    return node.boolean;
}

// Reads an integer without ever wrapping or truncating it. For 32 bits, 4294967295 is accepted and
// 4294967296 is refused as an invalid value; for 64 bits the range check can never fail.
template<typename Unsigned> Unsigned read_unsigned(const JsonNode& node)
{
    // Chosen at compile time from the width of the target type, so this wording fits only 4-byte
    // and 8-byte types.
    constexpr auto expected = sizeof(Unsigned) == 4 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
    // Tested before the general kind check so that a signed integer is reported as a bad value and
    // not as a wrong type.
    if (node.kind == Kind::Signed)
        fail_value(node, expected);
    if (node.kind != Kind::Unsigned)
        fail_type(node, expected);
    // The check has to come before the cast, which would silently drop the high bits.
    if (node.unsigned_value > std::numeric_limits<Unsigned>::max())
        fail_value(node, expected);
    return static_cast<Unsigned>(node.unsigned_value);
}

uint32_t read_u32(const JsonNode& node)
{
    return read_unsigned<uint32_t>(node);
}
uint64_t read_u64(const JsonNode& node)
{
    return read_unsigned<uint64_t>(node);
}

double read_number(const JsonNode& node)
{
    if (auto number = core::number_value(node))
        return *number;
    // No return follows because fail_type throws.
    fail_type(node, "a number");
}

// Takes the value as it is, whatever its kind. Nothing inside it is checked against a table, so
// its own keys are neither required nor refused by this code.
Document read_document(const JsonNode& node)
{
    return core::to_document(node);
}

// Returns a reference into the node, so the node must outlive its use. Callers that expect a
// special shape pass their own wording for the error.
const std::vector<JsonNode>& array_items(const JsonNode& node, std::string_view expected = "an array")
{
    if (node.kind != Kind::Array)
        fail_type(node, expected);
    return node.items;
}

// Applies one reader to each item in order; the first bad item throws and the items read so far
// are discarded. An empty array gives an empty list, while null is refused, so a list key must be
// left out or hold an array.
template<typename Read> auto read_list(const JsonNode& node, Read read)
{
    // The element type is whatever the reader returns, so the same template serves documents,
    // ranges and versions.
    std::vector<decltype(read(node))> list;
    for (auto& item : array_items(node))
        list.push_back(read(item));
    return list;
}

// Maps null to no value and passes everything else to the reader, which still rejects a wrong
// kind. After reading, a key that holds null and a key that is absent look the same.
template<typename Read> auto read_optional(const JsonNode& node, Read read) -> std::optional<decltype(read(node))>
{
    if (node.kind == Kind::Null)
        return std::nullopt;
    return read(node);
}

std::optional<std::string> optional_string(const JsonNode& node)
{
    return read_optional(node, read_string);
}
std::optional<uint64_t> optional_u64(const JsonNode& node)
{
    return read_optional(node, read_u64);
}
std::optional<Document> optional_document(const JsonNode& node)
{
    return read_optional(node, read_document);
}

// Checks the shape only, not the order: [5000, 3000] is accepted and kept as it stands, so users
// of the range must cope with a start after the end.
PausedRange read_paused_range(const JsonNode& node)
{
    constexpr auto expected = "an array of two unsigned integers";
    auto& items = array_items(node, expected);
    // The length is checked before the two items are indexed. [1000] fails with an invalid length
    // of 1, and a third number is refused and not ignored.
    if (items.size() != 2)
        throw JsonReadError("invalid length " + std::to_string(items.size()) + ", expected " + expected, node.end);
    return { read_u64(items[0]), read_u64(items[1]) };
}

// Says whether a key may be missing, not whether its value may be null. Null is a matter for the
// reader in the same row.
enum class Presence { Required, Optional };

// One row of a table: a key and the code that stores its value. The reader is a plain function
// pointer, so the lambdas in the tables cannot capture anything.
template<typename Record> struct Field {
    const char* key;
    Presence presence;
    void (*read)(Record&, const JsonNode&);
};

// Fills a record by going through the members in the order of the text. Keys that match no row are
// skipped without an error and are not kept, so they are gone after the next write. Callers name
// the record type explicitly, because it cannot be deduced from a table array passed as a span.
template<typename Record> Record read_record(const JsonNode& node, std::span<const Field<Record>> fields)
{
    if (node.kind != Kind::Object)
        fail_type(node, "an object");
    // Fields whose keys are absent keep their initial values from the struct: 0 for counts, empty
    // lists, no value for optionals.
    Record record;
    // One flag for each row, at the same index as the row; it serves both the duplicate check and
    // the check for missing keys.
    std::vector<bool> seen(fields.size());
    for (auto& member : node.members) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (member.key != fields[i].key)
                continue;
            // A repeated key is an error even if both values are equal or the first was null, so
            // neither the first nor the last silently wins. This covers keys in the table only; a
            // repeated unknown key is skipped here like any other unknown key.
            if (seen[i])
                throw JsonReadError("duplicate field `" + member.key + "`", member.key_end);
            seen[i] = true;
            fields[i].read(record, member.value);
            // The first matching row ends the search, so a key must appear only once in a table; a
            // second row for it would never run and, if required, would always count as missing.
            break;
        }
    }
    // Runs after all members were read, so a bad value is reported ahead of a missing key. Of
    // several missing keys, the one that comes first in the table is named.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::Required && !seen[i])
            throw JsonReadError("missing field `" + std::string(fields[i].key) + "`", node.end);
    }
    return record;
}

// Short forms that keep each table row on one line.
constexpr auto R = Presence::Required;
constexpr auto O = Presence::Optional;

// Every key is optional, so an empty object is a valid value and means a project with no files
// yet.
const Field<ProjectFiles> kFilesFields[] = {
    { "screen", O, [](ProjectFiles& f, const JsonNode& n) { f.screen = optional_string(n); } },
    { "camera", O, [](ProjectFiles& f, const JsonNode& n) { f.camera = optional_string(n); } },
    { "cursor", O, [](ProjectFiles& f, const JsonNode& n) { f.cursor = optional_string(n); } },
    { "thumbnail", O, [](ProjectFiles& f, const JsonNode& n) { f.thumbnail = optional_string(n); } },
    { "audio", O, [](ProjectFiles& f, const JsonNode& n) { f.audio = optional_string(n); } },
    { "keys", O, [](ProjectFiles& f, const JsonNode& n) { f.keys = optional_string(n); } },
};

// Both ends are required, so a range is never half filled with a default 0. Their order is not
// checked.
const Field<SourceRange> kSourceRangeFields[] = {
    { "startMs", R, [](SourceRange& r, const JsonNode& n) { r.start_ms = read_number(n); } },
    { "endMs", R, [](SourceRange& r, const JsonNode& n) { r.end_ms = read_number(n); } },
};

SourceRange read_source_range(const JsonNode& node)
{
    return read_record<SourceRange>(node, kSourceRangeFields);
}

// Everything but the audio ranges is required, so a stored render is either described in full or
// makes the whole record fail to load.
const Field<PublishedFile> kPublishedFields[] = {
    { "file", R, [](PublishedFile& p, const JsonNode& n) { p.file = read_string(n); } },
    { "mimeType", R, [](PublishedFile& p, const JsonNode& n) { p.mime_type = read_string(n); } },
    { "editRevision", R, [](PublishedFile& p, const JsonNode& n) { p.edit_revision = read_u64(n); } },
    { "durationMs", R, [](PublishedFile& p, const JsonNode& n) { p.duration_ms = read_u64(n); } },
    { "sizeBytes", R, [](PublishedFile& p, const JsonNode& n) { p.size_bytes = read_u64(n); } },
    { "createdAt", R, [](PublishedFile& p, const JsonNode& n) { p.created_at = read_u64(n); } },
    { "audioRanges", O,
        [](PublishedFile& p, const JsonNode& n) {
            // Three cases stay apart: absent or null gives no value, [] gives an empty list, and a
            // filled array gives its ranges. The lambda is needed because read_optional passes
            // only the node, while read_list also wants the item reader.
            p.audio_ranges = read_optional(n, [](const JsonNode& list) { return read_list(list, read_source_range); });
        } },
};

PublishedFile read_published(const JsonNode& node)
{
    return read_record<PublishedFile>(node, kPublishedFields);
}

// The keys added as optional may be missing or null; the first five must be there whenever the
// object is.
const Field<CloudCopy> kCloudFields[] = {
    { "videoId", R, [](CloudCopy& c, const JsonNode& n) { c.video_id = read_string(n); } },
    { "shareUrl", R, [](CloudCopy& c, const JsonNode& n) { c.share_url = read_string(n); } },
    { "server", R, [](CloudCopy& c, const JsonNode& n) { c.server = read_string(n); } },
    { "editRevision", R, [](CloudCopy& c, const JsonNode& n) { c.edit_revision = read_u64(n); } },
    { "uploadedAt", R, [](CloudCopy& c, const JsonNode& n) { c.uploaded_at = read_u64(n); } },
    { "orgId", O, [](CloudCopy& c, const JsonNode& n) { c.org_id = optional_string(n); } },
    { "orgName", O, [](CloudCopy& c, const JsonNode& n) { c.org_name = optional_string(n); } },
    { "webRevision", O, [](CloudCopy& c, const JsonNode& n) { c.web_revision = optional_u64(n); } },
    { "audioKey", O, [](CloudCopy& c, const JsonNode& n) { c.audio_key = optional_string(n); } },
};

const Field<ProjectOrigin> kOriginFields[] = {
    { "kind", R, [](ProjectOrigin& o, const JsonNode& n) { o.kind = read_string(n); } },
    { "name", R, [](ProjectOrigin& o, const JsonNode& n) { o.name = read_string(n); } },
    { "videoId", O, [](ProjectOrigin& o, const JsonNode& n) { o.video_id = optional_string(n); } },
    { "server", O, [](ProjectOrigin& o, const JsonNode& n) { o.server = optional_string(n); } },
    { "webRevision", O, [](ProjectOrigin& o, const JsonNode& n) { o.web_revision = optional_u64(n); } },
    { "syncedRevision", O, [](ProjectOrigin& o, const JsonNode& n) { o.synced_revision = optional_u64(n); } },
    { "syncedAt", O, [](ProjectOrigin& o, const JsonNode& n) { o.synced_at = optional_u64(n); } },
    { "orgId", O, [](ProjectOrigin& o, const JsonNode& n) { o.org_id = optional_string(n); } },
    { "orgName", O, [](ProjectOrigin& o, const JsonNode& n) { o.org_name = optional_string(n); } },
};

// The two counters may be left out and then stay 0, but null in them is an error, unlike in the
// engine, language and error keys.
const Field<TranscriptState> kTranscriptFields[] = {
    { "status", R, [](TranscriptState& t, const JsonNode& n) { t.status = read_string(n); } },
    { "engine", O, [](TranscriptState& t, const JsonNode& n) { t.engine = optional_string(n); } },
    { "language", O, [](TranscriptState& t, const JsonNode& n) { t.language = optional_string(n); } },
    { "error", O, [](TranscriptState& t, const JsonNode& n) { t.error = optional_string(n); } },
    { "wordCount", O, [](TranscriptState& t, const JsonNode& n) { t.word_count = read_u64(n); } },
    { "updatedAt", O, [](TranscriptState& t, const JsonNode& n) { t.updated_at = read_u64(n); } },
};

// Only the id, name and kind are required, so a version made of those three loads with order 0,
// revision 0 and no edit state. Uniqueness of the ids is not checked here.
const Field<ProjectVersion> kVersionFields[] = {
    { "id", R, [](ProjectVersion& v, const JsonNode& n) { v.id = read_string(n); } },
    { "name", R, [](ProjectVersion& v, const JsonNode& n) { v.name = read_string(n); } },
    { "kind", R, [](ProjectVersion& v, const JsonNode& n) { v.kind = read_string(n); } },
    { "order", O, [](ProjectVersion& v, const JsonNode& n) { v.order = read_u32(n); } },
    { "source", O, [](ProjectVersion& v, const JsonNode& n) { v.source = optional_document(n); } },
    { "editState", O, [](ProjectVersion& v, const JsonNode& n) { v.edit_state = optional_document(n); } },
    { "zoomEffects", O, [](ProjectVersion& v, const JsonNode& n) { v.zoom_effects = read_list(n, read_document); } },
    { "editRevision", O, [](ProjectVersion& v, const JsonNode& n) { v.edit_revision = read_u64(n); } },
    { "title", O, [](ProjectVersion& v, const JsonNode& n) { v.title = optional_string(n); } },
    { "thumbnail", O, [](ProjectVersion& v, const JsonNode& n) { v.thumbnail = optional_string(n); } },
    { "captionStyle", O, [](ProjectVersion& v, const JsonNode& n) { v.caption_style = optional_document(n); } },
    { "exportSettings", O, [](ProjectVersion& v, const JsonNode& n) { v.export_settings = optional_document(n); } },
    { "published", O, [](ProjectVersion& v, const JsonNode& n) { v.published = read_optional(n, read_published); } },
    { "publishStatus", O, [](ProjectVersion& v, const JsonNode& n) { v.publish_status = optional_string(n); } },
    { "publishError", O, [](ProjectVersion& v, const JsonNode& n) { v.publish_error = optional_string(n); } },
    { "publishingRevision", O, [](ProjectVersion& v, const JsonNode& n) { v.publishing_revision = optional_u64(n); } },
    { "createdAt", O, [](ProjectVersion& v, const JsonNode& n) { v.created_at = read_u64(n); } },
    { "updatedAt", O, [](ProjectVersion& v, const JsonNode& n) { v.updated_at = read_u64(n); } },
    { "webRevision", O, [](ProjectVersion& v, const JsonNode& n) { v.web_revision = optional_u64(n); } },
};

ProjectVersion read_version(const JsonNode& node)
{
    return read_record<ProjectVersion>(node, kVersionFields);
}

// The first eight keys are required and the rest may be missing. The schema and version are stored
// as read and not compared with anything here, so a caller that cares about them must check them
// itself. Any new key should be optional, or records written before it will no longer load.
const Field<Project> kProjectFields[] = {
    { "schema", R, [](Project& p, const JsonNode& n) { p.schema = read_string(n); } },
    { "version", R, [](Project& p, const JsonNode& n) { p.version = read_u32(n); } },
    { "id", R, [](Project& p, const JsonNode& n) { p.id = read_string(n); } },
    { "title", R, [](Project& p, const JsonNode& n) { p.title = read_string(n); } },
    { "createdAt", R, [](Project& p, const JsonNode& n) { p.created_at = read_u64(n); } },
    { "updatedAt", R, [](Project& p, const JsonNode& n) { p.updated_at = read_u64(n); } },
    { "mode", R, [](Project& p, const JsonNode& n) { p.mode = read_string(n); } },
    { "status", R, [](Project& p, const JsonNode& n) { p.status = read_string(n); } },
    { "durationMs", O, [](Project& p, const JsonNode& n) { p.duration_ms = read_u64(n); } },
    { "width", O, [](Project& p, const JsonNode& n) { p.width = read_u32(n); } },
    { "height", O, [](Project& p, const JsonNode& n) { p.height = read_u32(n); } },
    { "files", O, [](Project& p, const JsonNode& n) { p.files = read_record<ProjectFiles>(n, kFilesFields); } },
    { "editState", O, [](Project& p, const JsonNode& n) { p.edit_state = optional_document(n); } },
    { "zoomEffects", O, [](Project& p, const JsonNode& n) { p.zoom_effects = read_list(n, read_document); } },
    { "editRevision", O, [](Project& p, const JsonNode& n) { p.edit_revision = read_u64(n); } },
    { "published", O, [](Project& p, const JsonNode& n) { p.published = read_optional(n, read_published); } },
    { "publishStatus", O, [](Project& p, const JsonNode& n) { p.publish_status = optional_string(n); } },
    { "publishError", O, [](Project& p, const JsonNode& n) { p.publish_error = optional_string(n); } },
    { "publishingRevision", O, [](Project& p, const JsonNode& n) { p.publishing_revision = optional_u64(n); } },
    { "cloud", O,
        [](Project& p, const JsonNode& n) {
            // The lambda ties the record reader to its table, since read_optional calls its reader
            // with the node alone. Null means there is no copy, but an object with one required
            // key missing is an error.
            p.cloud = read_optional(n, [](const JsonNode& c) { return read_record<CloudCopy>(c, kCloudFields); });
        } },
    { "failure", O, [](Project& p, const JsonNode& n) { p.failure = optional_string(n); } },
    { "cameraError", O, [](Project& p, const JsonNode& n) { p.camera_error = optional_string(n); } },
    { "recordingWarning", O, [](Project& p, const JsonNode& n) { p.recording_warning = optional_string(n); } },
    { "pausedRanges", O, [](Project& p, const JsonNode& n) { p.paused_ranges = read_list(n, read_paused_range); } },
    { "script", O, [](Project& p, const JsonNode& n) { p.script = optional_document(n); } },
    { "origin", O,
        [](Project& p, const JsonNode& n) {
            p.origin = read_optional(n, [](const JsonNode& o) { return read_record<ProjectOrigin>(o, kOriginFields); });
        } },
    { "transcript", O,
        [](Project& p, const JsonNode& n) {
            // The whole object may be absent or null; once it is an object, it must have a status.
            p.transcript = read_optional(
                n, [](const JsonNode& t) { return read_record<TranscriptState>(t, kTranscriptFields); });
        } },
    { "clickHighlights", O, [](Project& p, const JsonNode& n) { p.click_highlights = read_optional(n, read_bool); } },
    { "description", O, [](Project& p, const JsonNode& n) { p.description = optional_string(n); } },
    { "versions", O, [](Project& p, const JsonNode& n) { p.versions = read_list(n, read_version); } },
    { "defaultVersionId", O, [](Project& p, const JsonNode& n) { p.default_version_id = optional_string(n); } },
    { "mainVersionName", O, [](Project& p, const JsonNode& n) { p.main_version_name = optional_string(n); } },
    { "mainExportSettings", O, [](Project& p, const JsonNode& n) { p.main_export_settings = optional_document(n); } },
};

// Keeps the key in the output with null in it when there is no value. Use it for keys that are
// always written and put_present for keys that appear only with a value; reading treats both forms
// alike.
template<typename T> Json or_null(const std::optional<T>& value)
{
    if (!value)
        return nullptr;
    return Json(*value);
}

// Leaves the object untouched when there is no value, so the key does not appear at all. A value
// that is present but empty or false is still written.
template<typename T> void put_present(Json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = Json(*value);
}

// An empty list becomes [], never null, because the reader of these keys accepts only an array.
Json document_list(const std::vector<Document>& list)
{
    auto array = Json::array();
    for (auto& item : list)
        array.push_back(Json(item));
    return array;
}

// The first four keys are always written, with null for a file the project lacks; audio and keys
// appear only when they are set.
Json files_json(const ProjectFiles& files)
{
    Json object = Json::object();
    object["screen"] = or_null(files.screen);
    object["camera"] = or_null(files.camera);
    object["cursor"] = or_null(files.cursor);
    object["thumbnail"] = or_null(files.thumbnail);
    put_present(object, "audio", files.audio);
    put_present(object, "keys", files.keys);
    return object;
}

Json published_json(const PublishedFile& published)
{
    Json object = Json::object();
    object["file"] = published.file;
    object["mimeType"] = published.mime_type;
    object["editRevision"] = published.edit_revision;
    object["durationMs"] = published.duration_ms;
    object["sizeBytes"] = published.size_bytes;
    object["createdAt"] = published.created_at;
    // Tests for a value, not for a non-empty list, so an empty list is written as [] and keeps its
    // meaning apart from an absent one when read back.
    if (published.audio_ranges) {
        auto ranges = Json::array();
        for (auto& range : *published.audio_ranges)
            ranges.push_back(Json { { "startMs", range.start_ms }, { "endMs", range.end_ms } });
        object["audioRanges"] = ranges;
    }
    return object;
}

// For the project's own render, whose key is always written. A version leaves the key out instead.
Json optional_published_json(const std::optional<PublishedFile>& published)
{
    if (!published)
        return nullptr;
    return published_json(*published);
}

// Takes the optional itself and gives null without a copy, so the caller can assign the result
// unconditionally. Inside the object, the optional keys are left out when unset.
Json cloud_json(const std::optional<CloudCopy>& cloud)
{
    if (!cloud)
        return nullptr;
    Json object = Json::object();
    object["videoId"] = cloud->video_id;
    object["shareUrl"] = cloud->share_url;
    object["server"] = cloud->server;
    object["editRevision"] = cloud->edit_revision;
    object["uploadedAt"] = cloud->uploaded_at;
    put_present(object, "orgId", cloud->org_id);
    put_present(object, "orgName", cloud->org_name);
    put_present(object, "webRevision", cloud->web_revision);
    put_present(object, "audioKey", cloud->audio_key);
    return object;
}

// Expects an existing origin; the caller decides whether the key is written.
Json origin_json(const ProjectOrigin& origin)
{
    Json object = Json::object();
    object["kind"] = origin.kind;
    object["name"] = origin.name;
    put_present(object, "videoId", origin.video_id);
    put_present(object, "server", origin.server);
    put_present(object, "webRevision", origin.web_revision);
    put_present(object, "syncedRevision", origin.synced_revision);
    put_present(object, "syncedAt", origin.synced_at);
    put_present(object, "orgId", origin.org_id);
    put_present(object, "orgName", origin.org_name);
    return object;
}

// The three optional strings are written as null when unset, not left out, so the object has the
// same six keys each time.
Json transcript_json(const TranscriptState& transcript)
{
    Json object = Json::object();
    object["status"] = transcript.status;
    object["engine"] = or_null(transcript.engine);
    object["language"] = or_null(transcript.language);
    object["error"] = or_null(transcript.error);
    object["wordCount"] = transcript.word_count;
    object["updatedAt"] = transcript.updated_at;
    return object;
}

Json version_json(const ProjectVersion& version)
{
    Json object = Json::object();
    object["id"] = version.id;
    object["name"] = version.name;
    object["kind"] = version.kind;
    object["order"] = version.order;
    put_present(object, "source", version.source);
    // Written even when unset, while the neighbouring optional keys of a version are left out.
    object["editState"] = or_null(version.edit_state);
    object["zoomEffects"] = document_list(version.zoom_effects);
    object["editRevision"] = version.edit_revision;
    put_present(object, "title", version.title);
    put_present(object, "thumbnail", version.thumbnail);
    put_present(object, "captionStyle", version.caption_style);
    put_present(object, "exportSettings", version.export_settings);
    // An unset render is left out here, so this key cannot be relied on by anything that reads the
    // written version directly.
    if (version.published)
        object["published"] = published_json(*version.published);
    put_present(object, "publishStatus", version.publish_status);
    put_present(object, "publishError", version.publish_error);
    put_present(object, "publishingRevision", version.publishing_revision);
    object["createdAt"] = version.created_at;
    object["updatedAt"] = version.updated_at;
    put_present(object, "webRevision", version.web_revision);
    return object;
}

}

// Throws on the first problem and never returns a partly filled record.
Project parse_project(std::string_view text)
{
    try {
        // The node tree is a temporary that lives until the end of this statement. The readers may
        // hold references into it while they work, and everything they store in the project is
        // their own copy.
        return read_record<Project>(core::read_json_node(text), kProjectFields);
    } catch (const JsonReadError& error) {
        // The text is passed along because the error itself holds only a message and a position in
        // it. Only read errors are translated; any other exception goes through unchanged.
        throw core::AppError::data(describe_json_error(text, error));
    }
}

// Builds the full record in the form that parse_project accepts. It checks nothing: the eight
// required keys are always written, even when their strings are empty.
core::Json project_json(const Project& project)
{
    Json object = Json::object();
    object["schema"] = project.schema;
    object["version"] = project.version;
    object["id"] = project.id;
    object["title"] = project.title;
    object["createdAt"] = project.created_at;
    object["updatedAt"] = project.updated_at;
    object["mode"] = project.mode;
    object["status"] = project.status;
    object["durationMs"] = project.duration_ms;
    object["width"] = project.width;
    object["height"] = project.height;
    // Always an object, even if no file is set, because the reader refuses null for this key.
    object["files"] = files_json(project.files);
    object["editState"] = or_null(project.edit_state);
    object["zoomEffects"] = document_list(project.zoom_effects);
    object["editRevision"] = project.edit_revision;
    object["published"] = optional_published_json(project.published);
    object["publishStatus"] = or_null(project.publish_status);
    object["publishError"] = or_null(project.publish_error);
    object["publishingRevision"] = or_null(project.publishing_revision);
    object["cloud"] = cloud_json(project.cloud);
    object["failure"] = or_null(project.failure);
    put_present(object, "cameraError", project.camera_error);
    put_present(object, "recordingWarning", project.recording_warning);
    // Written even when empty, and each range as a pair of numbers, the only shape
    // read_paused_range takes.
    auto paused = Json::array();
    for (auto& range : project.paused_ranges)
        paused.push_back(Json::array({ range[0], range[1] }));
    object["pausedRanges"] = paused;
    put_present(object, "script", project.script);
    // Left out when unset, unlike the cloud copy above, which is written as null.
    if (project.origin)
        object["origin"] = origin_json(*project.origin);
    if (project.transcript)
        object["transcript"] = transcript_json(*project.transcript);
    put_present(object, "clickHighlights", project.click_highlights);
    put_present(object, "description", project.description);
    // A project without versions gets no key at all, and reading that back gives the same empty
    // list. The versions keep their order in the list; their order numbers are not used for
    // sorting here.
    if (!project.versions.empty()) {
        auto versions = Json::array();
        for (auto& version : project.versions)
            versions.push_back(version_json(version));
        object["versions"] = versions;
    }
    put_present(object, "defaultVersionId", project.default_version_id);
    put_present(object, "mainVersionName", project.main_version_name);
    put_present(object, "mainExportSettings", project.main_export_settings);
    return object;
}

// Gives only the text; storing it is up to the caller.
std::string write_project_json(const Project& project)
{
    return core::to_pretty_json(project_json(project));
}

}
