#pragma once

#include "account/cloud.h"
#include "core/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrenic::cloud {

inline constexpr std::string_view kUploadProgressEvent = "upload-progress";

// How far one upload has come. A step without byte counts (signing in, creating) carries 0 and 0.
struct UploadProgress {
    std::string projectId;
    std::string stage;
    uint64_t sentBytes { 0 };
    uint64_t totalBytes { 0 };
};

// {projectId, stage, sentBytes, totalBytes}, in that order.
core::Json to_json(const UploadProgress& progress);

// Sends "upload-progress" to every window and to the program's own listeners; a failure to send is
// dropped.
void emit_upload_progress(account::Cloud& cloud, const UploadProgress& progress);

// "upload-progress" for a step without byte counts.
void emit_upload_stage(account::Cloud& cloud, std::string_view project_id, std::string_view stage);

}
