#pragma once

#include "core/json.h"
#include "library/events.h"
#include "library/file_chooser.h"
#include "library/library.h"
#include "library/project.h"
#include "library/project_summary.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::library {

// The request of import_video.
struct LocalImport {
    // The screen video, used unchanged.
    std::string path;
    // Nothing, empty or only white space: no camera layer; any other text is used untrimmed.
    std::optional<std::string> camera_path;
    // Nothing or only white space: the title made from the screen file's name.
    std::optional<std::string> title;
};

// `path` must be a string; `cameraPath` and `title` strings, null or absent; other keys are
// ignored. Throws a JSON type error otherwise.
void from_json(const core::Json& json, LocalImport& request);

// What an import or download is doing, as the payload of "import-progress".
struct ImportProgress {
    std::string project_id;
    // "copying", "downloading" or "done".
    std::string stage;
    // "screen", "camera", "audio", "thumbnail", or nothing for "done".
    std::optional<std::string> file;
    uint64_t received_bytes { 0 };
    // 0 when the sender does not know the size.
    uint64_t total_bytes { 0 };
    std::optional<std::string> message;
};

// All six keys in order; absent values as null.
core::Json import_progress_json(const ImportProgress& progress);

// "mp4" (for .mp4 and .m4v), "mov" or "webm", decided by the name's extension in any letter case;
// the file must be a regular file of at least one byte. Throws the sentence saying why not.
std::string import_video_kind(const std::filesystem::path& path);

// Copies the source to "<name>.part" in the folder, then renames it to the name, so the name
// exists only once the copy is complete. Reads only regular files. Throws "Could not copy ..."
// or a file error; a failed copy leaves its part file.
void copy_into_project(
    const std::filesystem::path& source, const std::filesystem::path& folder, const std::string& name);

// Sends "import-started"; true when sending failed, which callers may ignore.
bool emit_import_started(const EventEmitter& emit, const ProjectSummary& summary);
// Sends "import-progress"; a failure to send is dropped.
void emit_import_progress(const EventEmitter& emit, const ImportProgress& progress);
// A progress of the stage with no byte counts and no message.
void send_import_progress(
    const EventEmitter& emit, std::string_view project_id, std::string_view stage, std::optional<std::string> file);

// The whole import on the calling thread: checks, a new "importing" project, its events, the
// copies, the probe and the "ready" record. After the project exists, a failure marks it "failed"
// with the same text it throws.
Project import_video_blocking(Library& library, const LocalImport& request, const EventEmitter& emit);

// Runs import_video_blocking on the blocking pool and waits; then sends "done" and answers the
// project's summary.
core::Json import_video(Library& library, const LocalImport& request, const EventEmitter& emit);

// Asks for one existing video file, starting in the Videos folder; answers its path, or null when
// the user cancels or picks something that is not a local file. Waits on the blocking pool.
core::Json pick_video_file(const std::optional<std::string>& title,
    const std::optional<std::filesystem::path>& videos_folder, const FileChooser& choose_file);

}
