/*
 * Brings a local video, with an optional camera layer, into the library as a new project. A name's
 * extension picks the kind, which also becomes the extension of the stored copy. import_video runs
 * import_video_blocking on another thread and waits; that call checks the request, creates an
 * "importing" project, announces it, copies the files into the project's folder, probes the screen
 * copy and turns the record to "ready". Helpers report trouble by throwing AppError, whose text
 * ends up both in the project and with the caller, while failures to send events are dropped.
 */
#include "library/video_import.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/file_descriptor.h"
#include "core/text.h"
#include "library/blocking_job.h"
#include "platform/media_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <vector>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;
using core::FileDescriptor;

namespace {

constexpr size_t kTitleLength = 200;
constexpr std::string_view kDefaultTitle = "Imported video";
// Upper bound for one sendfile call, 1 GiB. Linux moves at most 2,147,479,552 bytes a call in any
// case, so a large file takes several rounds of the copy loop.
constexpr size_t kCopyChunkBytes = size_t(1) << 30;

// Ties a name's extension, without its dot, to the kind the import works with.
struct VideoKind {
    std::string_view extension;
    std::string_view kind;
};

// Extensions must be in lower case here, because kind_of_name lowers only the name it is given. An
// .m4v file has kind "mp4" and is therefore stored as "screen.mp4" or "camera.mp4".
constexpr VideoKind kVideoKinds[] {
    { "mp4", "mp4" },
    { "m4v", "mp4" },
    { "mov", "mov" },
    { "webm", "webm" },
};

// Text counts as valid when the conversion has nothing to change in it.
bool is_valid_utf8(std::string_view text)
{
    return core::to_valid_utf8(text) == text;
}

// The path's last component as bytes; empty when it has none ("/a/", "..").
std::string last_component(const fs::path& path)
{
    // filename() hands back "." and ".." as they stand, though they name folders, so they are
    // turned into "no name" here.
    auto name = path.filename().string();
    return name == "." || name == ".." ? std::string() : name;
}

// The text after the name's last dot, unless that dot starts the name.
std::optional<std::string_view> extension_of(std::string_view name)
{
    // A leading dot marks a hidden file, so ".mp4" has no extension, while "a.b.mp4" has "mp4".
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // "clip." gives an empty extension rather than none: stem_of still cuts it to "clip", and
    // kind_of_name finds no entry for it. The view points into the caller's text.
    return name.substr(dot + 1);
}

// Cuts the extension and its dot: "clip.v2.mp4" has 11 characters, less 3 and 1 leaves 7,
// "clip.v2". A name without an extension comes back whole.
std::string_view stem_of(std::string_view name)
{
    auto extension = extension_of(name);
    return extension ? name.substr(0, name.size() - extension->size() - 1) : name;
}

// The answer is a view into kVideoKinds, not into the local copy, so it stays valid after the
// return.
std::optional<std::string_view> kind_of_name(std::string_view name)
{
    auto extension = extension_of(name);
    if (!extension)
        return std::nullopt;
    std::string lower(*extension);
    // Lowers only A to Z and leaves other bytes alone, so the result does not depend on the
    // locale.
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& entry : kVideoKinds) {
        if (entry.extension == lower)
            return entry.kind;
    }
    return std::nullopt;
}

// For messages only: a Linux path may hold bytes that are not UTF-8, and the converted text may
// then no longer open the file.
std::string shown_path(const fs::path& path)
{
    return core::to_valid_utf8(path.string());
}

// The same path however its separators and "." steps were written; ".." and links stay as given.
std::vector<fs::path> path_steps(const fs::path& path)
{
    // Iterating a path already merges repeated separators and yields an empty part for a trailing
    // one, so "/a//b/./c" and "/a/b/c" both give "/", "a", "b", "c".
    std::vector<fs::path> steps;
    for (const auto& part : path) {
        if (!part.empty() && part != ".")
            steps.push_back(part);
    }
    return steps;
}

// Empty when the whole file was copied, else the system's description of what failed.
std::string copy_regular_file(const fs::path& source, const fs::path& target)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check below
    // then refuses the pipe.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return std::strerror(errno);
    struct stat status { };
    // Asks about the open descriptor, not the path, so the file judged is the one that will be
    // read, even if the path was replaced after import_video_kind looked at it.
    if (::fstat(in.get(), &status) != 0)
        return std::strerror(errno);
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    // Clears a part file left by an earlier failed copy. Finding none is the normal case.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return std::strerror(errno);
    // O_EXCL makes the open fail if anything, a link included, has taken the name since the
    // unlink, so the copy goes into a file created here.
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
        return std::strerror(errno);
    while (true) {
        // With a null offset the call advances the descriptor's own position, so each round goes
        // on where the last one ended, also after a short one. 0 means the end of the source.
        ssize_t copied = ::sendfile(out.get(), in.get(), nullptr, kCopyChunkBytes);
        if (copied == 0)
            break;
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            return std::strerror(errno);
        }
    }
    // The data must reach the disk before the caller renames the file, or a crash could leave the
    // final name on incomplete contents. release() gives up ownership so that the descriptor is
    // not closed twice and an error from close can still be reported.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0)
        return std::strerror(errno);
    return {};
}

// A blank title counts as none: "  " with "/v/Talk.mp4" gives "Talk". The default serves when the
// name is not valid UTF-8 or its stem is blank. Trimming comes before cutting, so outer spaces do
// not use up the length.
std::string import_title(const std::optional<std::string>& title, const fs::path& screen_path)
{
    if (title) {
        auto given = core::cut_to_characters(core::trim_white_space(*title), kTitleLength);
        if (!given.empty())
            return given;
    }
    auto name = last_component(screen_path);
    auto stem = is_valid_utf8(name) ? stem_of(name) : std::string_view();
    auto fallback = core::cut_to_characters(core::trim_white_space(stem), kTitleLength);
    return fallback.empty() ? std::string(kDefaultTitle) : fallback;
}

std::optional<std::string> optional_text(const core::Json& json, const char* key)
{
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

// Neither an AppError from the summary nor a failed send stops the import; the result of
// emit_import_started is deliberately left unread.
void announce_import(const Library& library, const Project& project, const EventEmitter& emit)
{
    try {
        emit_import_started(emit, project_summary(library, project));
    } catch (const AppError&) {
        // Without a summary the windows learn of the project from the import's answer.
    }
}

}

void from_json(const core::Json& json, LocalImport& request)
{
    request.path = json.at("path").get<std::string>();
    request.camera_path = optional_text(json, "cameraPath");
    request.title = optional_text(json, "title");
}

core::Json import_progress_json(const ImportProgress& progress)
{
    core::Json json = core::Json::object();
    json["projectId"] = progress.project_id;
    json["stage"] = progress.stage;
    json["file"] = progress.file ? core::Json(*progress.file) : core::Json(nullptr);
    json["receivedBytes"] = progress.received_bytes;
    json["totalBytes"] = progress.total_bytes;
    json["message"] = progress.message ? core::Json(*progress.message) : core::Json(nullptr);
    return json;
}

// Looks at the name before the disk, so "notes.txt" gets the format message even when no such file
// exists.
std::string import_video_kind(const fs::path& path)
{
    auto name = last_component(path);
    auto kind = kind_of_name(name);
    if (!kind) {
        auto shown = name.empty() || !is_valid_utf8(name) ? std::string("This file") : name;
        throw AppError(shown + " is not a supported video. Import an MP4, MOV or WebM file.");
    }
    struct stat status { };
    // stat follows links, so a link to a regular video file is accepted.
    if (::stat(path.c_str(), &status) != 0)
        throw AppError(shown_path(path) + " could not be found");
    if (!S_ISREG(status.st_mode) || status.st_size == 0)
        throw AppError(shown_path(path) + " is not a video file");
    return std::string(*kind);
}

void copy_into_project(const fs::path& source, const fs::path& folder, const std::string& name)
{
    // Both names lie in the same folder, which keeps the rename within one file system. There it
    // is a single step that replaces an existing target.
    auto target = folder / name;
    auto part = folder / (name + ".part");
    auto failure = copy_regular_file(source, part);
    if (!failure.empty())
        throw AppError("Could not copy " + shown_path(source) + ": " + failure);
    std::error_code error;
    fs::rename(part, target, error);
    if (error)
        throw AppError::file("could not rename " + shown_path(part) + ": " + error.message());
}

// Catches everything, since the emitter is the caller's own function and may throw any type.
bool emit_import_started(const EventEmitter& emit, const ProjectSummary& summary)
{
    try {
        emit("import-started", project_summary_json(summary));
        return false;
    } catch (...) {
        return true;
    }
}

void emit_import_progress(const EventEmitter& emit, const ImportProgress& progress)
{
    try {
        emit("import-progress", import_progress_json(progress));
    } catch (...) {
        // Progress is a courtesy; the import's answer reports how it ended.
    }
}

void send_import_progress(
    const EventEmitter& emit, std::string_view project_id, std::string_view stage, std::optional<std::string> file)
{
    emit_import_progress(emit,
        ImportProgress {
            .project_id = std::string(project_id),
            .stage = std::string(stage),
            .file = std::move(file),
            .received_bytes = 0,
            .total_bytes = 0,
            .message = std::nullopt,
        });
}

// Everything that can be wrong with the request is checked before create_project, so a bad choice
// throws without leaving a project behind.
Project import_video_blocking(Library& library, const LocalImport& request, const EventEmitter& emit)
{
    fs::path screen_path = request.path;
    auto screen_kind = import_video_kind(screen_path);
    std::optional<fs::path> camera_path;
    std::string camera_kind;
    if (request.camera_path && !core::trim_white_space(*request.camera_path).empty()) {
        camera_path = fs::path(*request.camera_path);
        // Catches "/v/a.mp4" against "/v//./a.mp4". The comparison is of text alone, so a link to
        // the same file counts as a different one.
        if (path_steps(*camera_path) == path_steps(screen_path))
            throw AppError("Choose a different file for the camera layer");
        camera_kind = import_video_kind(*camera_path);
    }
    auto project = create_project(
        library, camera_path ? "screen_camera" : "screen", import_title(request.title, screen_path), "importing");
    // Sent ahead of the first progress event, so that listeners can know the project before
    // progress arrives under its id.
    announce_import(library, project, emit);
    send_import_progress(emit, project.id, "copying", "screen");

    // From here on the project exists, so an AppError must be written to its record before it goes
    // on to the caller.
    try {
        auto folder = project_dir(library, project.id);
        auto screen_name = "screen." + screen_kind;
        auto camera_name = "camera." + camera_kind;
        copy_into_project(screen_path, folder, screen_name);
        if (camera_path)
            copy_into_project(*camera_path, folder, camera_name);
        // Reads the copy, not the source. A probe without a result does not fail the import;
        // duration and size are then recorded as 0.
        auto probe = platform::probe_video_file(folder / screen_name);
        auto origin_name = last_component(screen_path);
        // Status and file names change in one update after the copies, so the record does not say
        // "ready" while a file is still being copied.
        return update_project(library, project.id, [&](Project& imported) {
            imported.status = "ready";
            imported.files.screen = screen_name;
            if (camera_path)
                imported.files.camera = camera_name;
            imported.duration_ms = probe ? probe->duration_ms : 0;
            imported.width = probe ? probe->width : 0;
            imported.height = probe ? probe->height : 0;
            ProjectOrigin origin;
            origin.kind = "file";
            origin.name = is_valid_utf8(origin_name) ? origin_name : "";
            imported.origin = std::move(origin);
        });
    } catch (const AppError& error) {
        fail_project(library, project.id, error.what());
        throw;
    }
}

core::Json import_video(Library& library, const LocalImport& request, const EventEmitter& emit)
{
    // Capturing by reference works because this call waits for the job. If the import throws, the
    // "done" event below is not sent.
    auto project = wait_for_blocking_job([&] { return import_video_blocking(library, request, emit); },
        "The import stopped: ", JobFailure::AnswerAppErrors);
    send_import_progress(emit, project.id, "done", std::nullopt);
    return project_summary_json(project_summary(library, std::move(project)));
}

core::Json pick_video_file(const std::optional<std::string>& title, const std::optional<fs::path>& videos_folder,
    const FileChooser& choose_file)
{
    // Keep these extensions in step with kVideoKinds, or the dialog offers files the import
    // refuses or hides ones it accepts.
    FileDialogRequest request {
        .title = title,
        .start_folder = videos_folder,
        .filter_name = "Video",
        .filter_extensions = { "mp4", "mov", "m4v", "webm" },
    };
    auto picked = wait_for_blocking_job(
        [&] { return choose_file(request); }, "The file picker closed unexpectedly: ", JobFailure::AllAbnormal);
    // A relative path is treated like a cancelled dialog, so the page gets either null or an
    // absolute path.
    if (!picked || picked->empty() || !picked->is_absolute())
        return nullptr;
    return core::to_valid_utf8(picked->string());
}

}
