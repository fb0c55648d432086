#pragma once

#include "core/json.h"
#include "library/events.h"
#include "library/library.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::library {

inline constexpr std::string_view kProjectRenamedEvent = "project-renamed";
// Sent to every window once a project's record is written or its folder left the library;
// payload {projectId, change: "saved" | "removed"}.
inline constexpr std::string_view kLibraryChangedEvent = "library-changed";
// Compact JSON bytes of a teleprompter script.
inline constexpr size_t kMaxScriptBytes = 524288;

// The names a camera layer may take, in the order a leftover ".part" file is looked for; the
// camera-layer commands accept these names only and clean up the partial files of both.
inline constexpr std::string_view kCameraFileNames[] = { "camera.mp4", "camera.webm" };

// <folder>/<name>.part: where a camera layer's chunks land until it is finished.
std::filesystem::path part_file_path(const std::filesystem::path& folder, std::string_view name);

// The library root as a string, with anything that is not valid UTF-8 replaced.
core::Json library_dir(const Library& library);

// Summaries of every readable project, newest first.
core::Json list_projects(const Library& library);

// The project's summary, after adopting a camera layer whose finish was interrupted.
core::Json get_project(Library& library, std::string_view id);

// The candidate whose non-empty ".part" file a ready screen-and-camera recording without a camera
// file should adopt; nothing otherwise.
std::optional<std::string> find_camera_part(const Project& project, const std::filesystem::path& folder);

// Under the lock: looks again, moves the ".part" file to its final name, records it and saves.
Project recover_camera_part(Library& library, std::string_view id, const std::filesystem::path& folder);

Project set_project_title(Library& library, std::string_view id, const std::string& title);

// The payload of "library-changed".
core::Json library_changed_payload(std::string_view id, ProjectChange change);

// Tells every window the stored title; a failing emitter is reported and passed over.
void emit_project_renamed(const EventEmitter& emit, const Project& project);

core::Json rename_project(Library& library, std::string_view id, std::string_view title, const EventEmitter& emit);

core::Json set_project_description(Library& library, std::string_view id, std::string_view description);

// `script` null removes the stored script; an object of at most 512 KiB of compact JSON is stored.
core::Json save_project_script(Library& library, std::string_view id, const Document& script);

// Moves the project folder to the trash; a project that is already gone is not an error. Null.
core::Json delete_project(Library& library, std::string_view id);

}
