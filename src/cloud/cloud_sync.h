#pragma once

#include "account/cloud.h"
#include "core/json.h"
#include "library/library.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrenic::cloud {

// The options of a sync: the project, whether to send over a web edit, and the video's pixel size.
struct SyncOptions {
    std::string id;
    bool overwrite { false };
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
};

// An object, or an array in the order id, overwrite, width, height. Throws std::invalid_argument.
SyncOptions read_sync_options(const core::Json& json);

// A revision number of the cloud as a whole count: negative gives 0, halves round away from zero,
// too large saturates.
uint64_t web_revision_of(double value);

// Sends the project's published edit to the cloud video it came from or was shared as. Answers
// {status, project, webRevision, videoUrl}: "synced" after the update, or "conflict" when the video
// changed on the web since the last sync (nothing is uploaded and project.json stays as it was).
core::Json sync_published_video(library::Library& library, account::Cloud& cloud, const SyncOptions& options);

}
