/*
 * Turns upload progress into an event for the cloud object's emit hook, and does nothing when no
 * hook is set.
 */
#include "cloud/upload_progress.h"

#include <cstdio>

namespace tovrenic::cloud {

core::Json to_json(const UploadProgress& progress)
{
    return { { "projectId", progress.projectId }, { "stage", progress.stage }, { "sentBytes", progress.sentBytes },
        { "totalBytes", progress.totalBytes } };
}

void emit_upload_progress(account::Cloud& cloud, const UploadProgress& progress)
{
    if (!cloud.hooks.emit)
        return;
    // Reporting must not stop an upload, so standard exceptions end here, including those from
    // building the JSON; other thrown types still pass through.
    try {
        cloud.hooks.emit(kUploadProgressEvent, to_json(progress));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not send upload progress: %s\n", error.what());
    }
}

void emit_upload_stage(account::Cloud& cloud, std::string_view project_id, std::string_view stage)
{
    emit_upload_progress(cloud, { std::string(project_id), std::string(stage), 0, 0 });
}

}
