#pragma once

// A rendered file sent by the page in parts. Each part is written at its offset into
// "<project folder>/<upload id>.render.part"; the command that stores the render (finish_publish,
// save_export) then takes that file whole instead of a body. A file left by a render that never
// finished is removed by the start-up repair with the other ".part" leftovers.

#include "core/json.h"
#include "library/library.h"
#include "library/raw_request.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrenic::library {

// 8 to 64 ASCII letters, digits and "-".
bool is_valid_upload_id(std::string_view upload_id);

// <folder>/<upload id>.render.part
std::filesystem::path render_part_path(const std::filesystem::path& folder, std::string_view upload_id);

// Writes `bytes` at `offset` into the part file, creating it when missing; bytes already there
// outside the written range stay (a file whose header is written last). Answers the file's length.
uint64_t write_render_part_at(const std::filesystem::path& part, uint64_t offset, std::string_view bytes);

// The write_render_part command: headers x-project-id, x-upload-id and x-offset, the part as the
// raw body. Answers the part file's new length. Takes no library lock.
core::Json write_render_part(Library& library, const RequestBody& body, const RequestHeaders& headers);

// The drop_render_parts command: removes the part file of the upload, if any. Answers null.
core::Json drop_render_parts(Library& library, std::string_view id, std::string_view upload_id);

// The finished file of a render, flushed to disk under a temporary name in the project folder,
// ready to be moved into place. Removed when dropped unless taken.
class StagedRender {
public:
    StagedRender(std::filesystem::path path, uint64_t size)
        : m_path(std::move(path))
        , m_size(size)
    {
    }
    StagedRender(StagedRender&& other) noexcept;
    StagedRender& operator=(StagedRender&&) = delete;
    ~StagedRender();

    const std::filesystem::path& path() const { return m_path; }
    uint64_t size() const { return m_size; }
    // Renames the file over the target (flushing the target's folder); the staged name is gone after.
    void move_to(const std::filesystem::path& target);
    // Gives the file the first of the targets that no entry holds (core::move_file_atomic_new);
    // nothing when all are taken, and the file stays staged.
    std::optional<std::filesystem::path> move_to_new(std::span<const std::filesystem::path> targets);

private:
    std::filesystem::path m_path;
    uint64_t m_size;
    bool m_taken { false };
};

// What a storing command was sent as its render: the raw body, or the name and length of an upload
// of parts (headers x-upload-id and x-upload-size, the body then empty).
struct RenderBody {
    std::string_view bytes;
    std::optional<std::string> upload_id;
    uint64_t upload_size { 0 };
};

// Reads the render's body: "Expected file bytes" for JSON; with x-upload-id, "Invalid upload" for a
// malformed id and "Invalid x-upload-size" unless the size is positive decimal digits; without
// one, `empty_text` for an empty body. Checks nothing on disk.
RenderBody read_render_body(const RequestBody& body, const RequestHeaders& headers, std::string_view empty_text);

// Flushes the render to disk in the project folder under a temporary name. An upload's parts must
// come to its size ("The rendered video is incomplete (N of M bytes received)"), and its part file
// is removed when they do not. Slow work: call it before taking the library lock.
StagedRender stage_render(const std::filesystem::path& folder, const RenderBody& render);

}
