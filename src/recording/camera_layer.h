#pragma once

// The camera layer of a recording: the camera window records the camera itself and streams the
// recording into the project folder in chunks, then finishes or drops the layer.

#include "core/json.h"
#include "library/library.h"
#include "library/raw_request.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::recording {

// "camera.mp4" or "camera.webm"; any other name throws "That camera file name is not allowed".
void check_camera_file_name(std::string_view name);

// Writes `bytes` at `offset` into the partial file, creating it empty when missing and cutting off
// whatever lay at or after the offset. An offset beyond the file's end throws "The camera recording
// is missing bytes <length> to <offset>" and leaves the file as it was. Returns offset + bytes.
uint64_t write_camera_chunk(const std::filesystem::path& part, uint64_t offset, std::string_view bytes);

// Under the library lock: checks that the partial file of `name` holds exactly `size` (> 0) bytes,
// flushes it, moves it to `name` and records it as the project's camera file. Returns the saved
// project; on failure the record on disk is as it was.
library::Project finish_camera_file(library::Library& library, std::string_view id,
    const std::filesystem::path& folder, std::string_view name, uint64_t size);

// The append_camera_chunk command: headers x-project-id, x-file-name and x-offset, the chunk as the
// raw body. Answers the partial file's new length. Takes no library lock.
core::Json append_camera_chunk(
    library::Library& library, const library::RequestBody& body, const library::RequestHeaders& headers);

// The finish_camera_layer command; answers the project's summary.
core::Json finish_camera_layer(library::Library& library, std::string_view id, std::string_view name, uint64_t size);

// The drop_camera_layer command: no camera file, mode "screen" for a "screen_camera" project, no edit
// state, the reason (cut to 500 characters) as cameraError; both partial files are removed once the
// record is saved. Finished camera files stay on disk. Answers the project's summary.
core::Json drop_camera_layer(
    library::Library& library, std::string_view id, const std::optional<std::string>& reason);

}
