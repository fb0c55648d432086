/*
 * Gathers a rendered video that arrives in parts and hands it over as one finished file. Parts are
 * written at their offsets into a file named after the upload id. When a storing command arrives,
 * read_render_body checks its headers, and stage_render turns the part file or a plain body into a
 * StagedRender, which deletes its file unless it is moved into place. One process-wide lock keeps
 * writing, dropping and staging parts from overlapping.
 */
#include "library/render_parts.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/file_descriptor.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;
using core::FileDescriptor;

namespace {

// Parts of one upload are written one at a time; the staging of a finished upload waits for the
// part being written. Taken after the library lock, never before it.
std::mutex& render_parts_lock()
{
    static std::mutex lock;
    return lock;
}

}

bool is_valid_upload_id(std::string_view upload_id)
{
    // With "." and "/" refused, the id stays a single file name inside the project folder when
    // render_part_path builds on it.
    auto allowed
        = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; };
    return upload_id.size() >= 8 && upload_id.size() <= 64 && std::all_of(upload_id.begin(), upload_id.end(), allowed);
}

fs::path render_part_path(const fs::path& folder, std::string_view upload_id)
{
    return folder / (std::string(upload_id) + ".render.part");
}

uint64_t write_render_part_at(const fs::path& part, uint64_t offset, std::string_view bytes)
{
    // Subtracting on the limit's side avoids the wrap that offset + size could have. The end of
    // the part must still fit in off_t.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - bytes.size())
        throw AppError("Invalid x-offset");
    std::lock_guard guard(render_parts_lock());
    FileDescriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throw AppError::file(core::os_error_text(errno));
    core::write_all_at(fd.get(), bytes, offset);
    // The answer is the file's length, not the part's: 10 bytes at offset 100 of a new file give
    // 110.
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        throw AppError::file(core::os_error_text(errno));
    // Closed by hand because close can report a failed write. release() gives up ownership first,
    // so the descriptor is not closed twice.
    if (::close(fd.release()) != 0)
        throw AppError::file(core::os_error_text(errno));
    return static_cast<uint64_t>(info.st_size);
}

core::Json write_render_part(Library& library, const RequestBody& body, const RequestHeaders& headers)
{
    auto id = required_header(headers, "x-project-id");
    auto upload_id = required_header(headers, "x-upload-id");
    if (!is_valid_upload_id(upload_id))
        throw AppError("Invalid upload");
    auto offset = core::parse_byte_count(required_header(headers, "x-offset"));
    if (!offset)
        throw AppError("Invalid x-offset");
    auto bytes = body_bytes(body, "Expected file bytes");
    auto folder = project_dir(library, id);
    // The result is dropped: only a failure to load matters, and it must come before a part file
    // is created.
    load_project(library, id);
    return write_render_part_at(render_part_path(folder, upload_id), *offset, bytes);
}

core::Json drop_render_parts(Library& library, std::string_view id, std::string_view upload_id)
{
    if (!is_valid_upload_id(upload_id))
        throw AppError("Invalid upload");
    auto part = render_part_path(project_dir(library, id), upload_id);
    std::lock_guard guard(render_parts_lock());
    std::error_code ignored;
    fs::remove(part, ignored);
    return nullptr;
}

StagedRender::StagedRender(StagedRender&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_size(other.m_size)
    , m_taken(other.m_taken)
{
    // Without this the moved-from object's destructor would delete the file that the new object
    // now holds.
    other.m_taken = true;
}

StagedRender::~StagedRender()
{
    if (m_taken)
        return;
    std::error_code ignored;
    fs::remove(m_path, ignored);
}

void StagedRender::move_to(const fs::path& target)
{
    m_taken = true;
    core::move_into_place(m_path, target);
}

std::optional<fs::path> StagedRender::move_to_new(std::span<const fs::path> targets)
{
    auto moved = core::move_file_atomic_new(m_path, targets);
    // Taken only on success, so after a refusal the caller can try other names or let the
    // destructor remove the file.
    if (moved)
        m_taken = true;
    return moved;
}

RenderBody read_render_body(const RequestBody& body, const RequestHeaders& headers, std::string_view empty_text)
{
    RenderBody render { .bytes = body_bytes(body, "Expected file bytes"), .upload_id = {}, .upload_size = 0 };
    render.upload_id = optional_header(headers, "x-upload-id");
    if (!render.upload_id) {
        if (render.bytes.empty())
            throw AppError(std::string(empty_text));
        return render;
    }
    if (!is_valid_upload_id(*render.upload_id))
        throw AppError("Invalid upload");
    auto size = optional_header(headers, "x-upload-size");
    auto parsed = size ? core::parse_byte_count(*size) : std::nullopt;
    if (!parsed || *parsed == 0)
        throw AppError("Invalid x-upload-size");
    render.upload_size = *parsed;
    return render;
}

StagedRender stage_render(const fs::path& folder, const RenderBody& render)
{
    std::error_code missing;
    if (!fs::is_directory(folder, missing))
        throw AppError("This project no longer exists");
    if (!render.upload_id) {
        auto staged = core::write_flushed_sibling_of(folder / "render", render.bytes);
        return StagedRender(std::move(staged), render.bytes.size());
    }
    std::lock_guard guard(render_parts_lock());
    // Owned before the length is checked, so the throw below removes the part file. Being declared
    // after the guard, it is destroyed first, with the lock still held.
    StagedRender staged(render_part_path(folder, *render.upload_id), render.upload_size);
    std::error_code unreadable;
    uint64_t length = fs::file_size(staged.path(), unreadable);
    // On failure file_size gives a huge number. Counting it as 0 makes a missing file read as "0
    // of N bytes received".
    if (unreadable)
        length = 0;
    if (length != render.upload_size)
        throw AppError("The rendered video is incomplete (" + std::to_string(length) + " of "
            + std::to_string(render.upload_size) + " bytes received)");
    // Writing the parts requests no flush, so the whole file is flushed once here.
    core::flush_file(staged.path());
    return staged;
}

}
