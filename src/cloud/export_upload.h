#pragma once

#include "account/cloud.h"
#include "core/json.h"
#include "library/library.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovrenic::cloud {

struct ExportUploadOptions {
    std::string id;
    std::string fileName;
    std::string title;
    std::string aspect;
    uint64_t durationMs { 0 };
    std::string mimeType;
    bool makePublic { false };
};

// Throws std::invalid_argument with what is wrong.
ExportUploadOptions read_export_upload_options(const core::Json& json);

// A plain file name of letters, digits, '-', '.' and '_' (no leading dot, no "..", at most 160
// bytes) that ends, ignoring letter case, in one of the lower-case endings.
bool check_export_file_name(std::string_view name, std::span<const std::string_view> endings);

// "video/quicktime", "video/webm", or "video/mp4" for anything else.
std::string video_content_type(std::string_view mime_type);

// Uploads one saved export of the project as a new cloud video (derived from the project's own
// cloud copy when that is on this site and of this organization); answers {videoId, shareUrl}.
core::Json upload_export(library::Library& library, account::Cloud& cloud, const ExportUploadOptions& options);

}
