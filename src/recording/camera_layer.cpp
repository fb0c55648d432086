#include "recording/camera_layer.h"

#include "core/app_error.h"
#include "core/file_descriptor.h"
#include "core/text.h"
#include "library/library_commands.h"
#include "library/project_summary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrenic::recording {

namespace fs = std::filesystem;
using core::AppError;
using core::FileDescriptor;

namespace {

constexpr size_t kCameraErrorLength = 500;

// Chunks of one file must not interleave: each append cuts the file at its offset and then writes,
// and the finish measures and moves the file. Taken after the library lock, never before it.
std::mutex& camera_files_lock()
{
    static std::mutex lock;
    return lock;
}

AppError os_error(int code)
{
    return AppError::file(core::os_error_text(code));
}

AppError os_error(const std::error_code& error)
{
    return AppError::file(core::os_error_text(error));
}

// The chunk's offset from its header.
uint64_t parse_offset(std::string_view text)
{
    auto offset = core::parse_byte_count(text);
    if (!offset)
        throw AppError("Invalid x-offset");
    return *offset;
}

// Flushes the file's content to disk before it gets its final name.
void flush_existing_file(const fs::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw os_error(errno);
    if (::fsync(fd.get()) != 0)
        throw os_error(errno);
    if (::close(fd.release()) != 0)
        throw os_error(errno);
}

void move_file(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    if (error)
        throw os_error(error);
}

void remove_camera_parts(const fs::path& folder)
{
    std::lock_guard guard(camera_files_lock());
    for (auto name : library::kCameraFileNames) {
        std::error_code ignored;
        fs::remove(library::part_file_path(folder, name), ignored);
    }
}

}

void check_camera_file_name(std::string_view name)
{
    auto& names = library::kCameraFileNames;
    if (std::find(std::begin(names), std::end(names), name) == std::end(names))
        throw AppError("That camera file name is not allowed");
}

uint64_t write_camera_chunk(const fs::path& part, uint64_t offset, std::string_view bytes)
{
    std::lock_guard guard(camera_files_lock());
    FileDescriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throw os_error(errno);
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        throw os_error(errno);
    auto length = static_cast<uint64_t>(info.st_size);
    if (offset > length)
        throw AppError(
            "The camera recording is missing bytes " + std::to_string(length) + " to " + std::to_string(offset));
    if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0)
        throw os_error(errno);
    core::write_all_at(fd.get(), bytes, offset);
    if (::close(fd.release()) != 0)
        throw os_error(errno);
    return offset + bytes.size();
}

library::Project finish_camera_file(
    library::Library& library, std::string_view id, const fs::path& folder, std::string_view name, uint64_t size)
{
    // A long recording takes a while to reach the disk: flushed before the library lock, so that
    // other library commands go on meanwhile. What it holds is measured again under the lock.
    try {
        std::lock_guard files_guard(camera_files_lock());
        flush_existing_file(library::part_file_path(folder, name));
    } catch (const AppError&) {
        // A missing or unreadable part is reported by the measure below.
    }
    std::lock_guard library_guard(library.lock());
    auto project = library::load_project(library, id);
    std::lock_guard files_guard(camera_files_lock());
    auto part = library::part_file_path(folder, name);
    std::error_code unreadable;
    uint64_t length = fs::file_size(part, unreadable);
    if (unreadable)
        length = 0;
    if (size == 0 || length != size)
        throw AppError("The camera recording is incomplete (" + std::to_string(length) + " of " + std::to_string(size)
            + " bytes saved)");
    flush_existing_file(part);
    auto target = folder / name;
    move_file(part, target);
    project.files.camera = std::string(name);
    project.camera_error.reset();
    try {
        library::save_project(library, project);
    } catch (...) {
        // The record still names no camera file: give the recording back its partial name, so a
        // repeated finish or the library's adoption of leftovers still finds it.
        std::error_code ignored;
        fs::rename(target, part, ignored);
        throw;
    }
    return project;
}

core::Json append_camera_chunk(
    library::Library& library, const library::RequestBody& body, const library::RequestHeaders& headers)
{
    auto id = library::required_header(headers, "x-project-id");
    auto name = library::required_header(headers, "x-file-name");
    check_camera_file_name(name);
    auto offset = parse_offset(library::required_header(headers, "x-offset"));
    auto bytes = library::body_bytes(body, "Expected file bytes");
    library::load_project(library, id);
    auto part = library::part_file_path(library::project_dir(library, id), name);
    return write_camera_chunk(part, offset, bytes);
}

core::Json finish_camera_layer(library::Library& library, std::string_view id, std::string_view name, uint64_t size)
{
    check_camera_file_name(name);
    auto folder = library::project_dir(library, id);
    auto project = finish_camera_file(library, id, folder, name, size);
    return library::project_summary_reply(library, std::move(project));
}

core::Json drop_camera_layer(library::Library& library, std::string_view id, const std::optional<std::string>& reason)
{
    auto folder = library::project_dir(library, id);
    auto project = [&] {
        std::lock_guard guard(library.lock());
        auto project = library::load_project(library, id);
        project.files.camera.reset();
        if (project.mode == "screen_camera")
            project.mode = "screen";
        project.edit_state.reset();
        if (reason)
            project.camera_error = core::cut_to_characters(*reason, kCameraErrorLength);
        else
            project.camera_error.reset();
        library::save_project(library, project);
        // Only once the record no longer expects a camera layer: a failed save leaves the partial
        // files for the library to adopt.
        remove_camera_parts(folder);
        return project;
    }();
    return library::project_summary_reply(library, std::move(project));
}

}
