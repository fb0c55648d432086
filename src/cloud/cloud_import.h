#pragma once

#include "account/cloud.h"
#include "core/json.h"
#include "library/events.h"
#include "library/library.h"
#include "library/project.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::cloud {

// 1 to 64 ASCII letters, digits or underscores.
bool is_valid_cloud_video_id(std::string_view id);

// What a cloud import found and downloaded, handed to finish_cloud_import.
struct CloudImportFinish {
    std::optional<std::string> screen;
    std::optional<std::string> camera;
    std::optional<std::string> audio;
    std::optional<std::string> thumbnail;
    std::string site;
    std::optional<library::TranscriptState> transcript;
    std::optional<std::string> org_id;
    std::optional<std::string> org_name;
    // 0 when the downloaded screen file gave nothing.
    uint64_t probed_duration_ms { 0 };
    uint32_t probed_width { 0 };
    uint32_t probed_height { 0 };
    std::string cloud_title;
    uint64_t cloud_duration_ms { 0 };
    uint32_t cloud_width { 0 };
    uint32_t cloud_height { 0 };
    std::optional<library::Document> edit_state;
    std::vector<library::Document> zoom_effects;
    std::vector<library::ProjectVersion> versions;
    std::optional<std::string> default_version_id;
    std::optional<std::string> main_version_name;
    std::string video_id;
    uint64_t web_revision { 0 };
};

// Under the library lock: loads the project, records the downloaded files, the cloud's edits and
// versions, the origin linking it to the video and the status "ready", and saves it. Throws the
// load's or the save's error; the project is not marked failed here.
library::Project finish_cloud_import(library::Library& library, std::string_view project_id,
    const CloudImportFinish& finish);

// The signed-in account's cloud videos, in the backend's order, as a JSON array of summaries.
core::Json list_cloud_videos(account::Cloud& cloud);

// Makes a local project of a cloud video: reads its record and saved versions, creates an
// "importing" project, downloads its files into it, writes its transcript and completes it as a
// copy linked to the video. Answers the project's summary. Once the project exists, a failure
// marks it "failed" with the text it throws.
core::Json import_cloud_video(library::Library& library, account::Cloud& cloud, const std::string& video_id,
    const library::EventEmitter& emit);

}
