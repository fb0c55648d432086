#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::library {

// A value the record holds without interpreting it (edit states, zoom effects, scripts, settings).
// Its objects keep their members in ascending byte order of the names.
using Document = nlohmann::json;

inline constexpr const char* kProjectSchema = "tovrenic.desktop.project";

// File names inside the project folder; none means the project has no such file.
struct ProjectFiles {
    std::optional<std::string> screen;
    std::optional<std::string> camera;
    std::optional<std::string> cursor;
    std::optional<std::string> thumbnail;
    std::optional<std::string> audio;
    std::optional<std::string> keys;
};

// Milliseconds on the recording's own timeline.
struct SourceRange {
    double start_ms { 0 };
    double end_ms { 0 };
};

struct CloudCopy {
    std::string video_id;
    std::string share_url;
    std::string server;
    uint64_t edit_revision { 0 };
    uint64_t uploaded_at { 0 };
    std::optional<std::string> org_id;
    std::optional<std::string> org_name;
    std::optional<uint64_t> web_revision;
    std::optional<std::string> audio_key;
};

struct ProjectOrigin {
    std::string kind;
    std::string name;
    std::optional<std::string> video_id;
    std::optional<std::string> server;
    std::optional<uint64_t> web_revision;
    std::optional<uint64_t> synced_revision;
    std::optional<uint64_t> synced_at;
    std::optional<std::string> org_id;
    std::optional<std::string> org_name;
};

struct TranscriptState {
    std::string status;
    std::optional<std::string> engine;
    std::optional<std::string> language;
    std::optional<std::string> error;
    uint64_t word_count { 0 };
    uint64_t updated_at { 0 };
};

// A stored render of the Main edit or of a version; `file` is relative to the project folder.
struct PublishedFile {
    std::string file;
    std::string mime_type;
    uint64_t edit_revision { 0 };
    uint64_t duration_ms { 0 };
    uint64_t size_bytes { 0 };
    uint64_t created_at { 0 };
    // None: the render did not say; empty: it keeps no audio of the recording.
    std::optional<std::vector<SourceRange>> audio_ranges;
};

struct ProjectVersion {
    std::string id;
    std::string name;
    std::string kind;
    uint32_t order { 0 };
    std::optional<Document> source;
    std::optional<Document> edit_state;
    std::vector<Document> zoom_effects;
    uint64_t edit_revision { 0 };
    std::optional<std::string> title;
    std::optional<std::string> thumbnail;
    std::optional<Document> caption_style;
    std::optional<Document> export_settings;
    std::optional<PublishedFile> published;
    std::optional<std::string> publish_status;
    std::optional<std::string> publish_error;
    std::optional<uint64_t> publishing_revision;
    uint64_t created_at { 0 };
    uint64_t updated_at { 0 };
    std::optional<uint64_t> web_revision;
};

// [start, end] in milliseconds; start may lie after end in a hand-edited file.
using PausedRange = std::array<uint64_t, 2>;

// The record stored as project.json. Times are Unix milliseconds.
struct Project {
    std::string schema;
    uint32_t version { 0 };
    std::string id;
    std::string title;
    uint64_t created_at { 0 };
    uint64_t updated_at { 0 };
    std::string mode;
    std::string status;
    uint64_t duration_ms { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };
    ProjectFiles files;
    std::optional<Document> edit_state;
    std::vector<Document> zoom_effects;
    uint64_t edit_revision { 0 };
    std::optional<PublishedFile> published;
    std::optional<std::string> publish_status;
    std::optional<std::string> publish_error;
    std::optional<uint64_t> publishing_revision;
    std::optional<CloudCopy> cloud;
    std::optional<std::string> failure;
    std::optional<std::string> camera_error;
    // What a finished recording lost (pictures left out, a capture that stopped), in sentences.
    std::optional<std::string> recording_warning;
    std::vector<PausedRange> paused_ranges;
    std::optional<Document> script;
    std::optional<ProjectOrigin> origin;
    std::optional<TranscriptState> transcript;
    std::optional<bool> click_highlights;
    std::optional<std::string> description;
    std::vector<ProjectVersion> versions;
    std::optional<std::string> default_version_id;
    std::optional<std::string> main_version_name;
    std::optional<Document> main_export_settings;
};

}
