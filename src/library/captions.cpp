/*
 * Reads and writes the caption track that lies as a JSON file in the project's folder. Both
 * directions apply the same shape test, so an unfit stored file reads as no track and an unfit new
 * one is refused. A file that exists but cannot be read throws instead.
 */
#include "library/captions.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "library/documents.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// Looks only at the list and its length, not at the cues themselves: 2000 pass, 2001 do not.
bool is_caption_track(const Document& value)
{
    if (!value.is_object())
        return false;
    auto cues = value.find("cues");
    return cues != value.end() && cues->is_array() && cues->size() <= kMaxCaptionCues;
}

// The file's bytes, or nothing when it does not exist.
std::optional<std::string> read_captions_file(const fs::path& path)
{
    std::error_code folder_error;
    if (fs::is_directory(path, folder_error))
        throw AppError::file("could not read " + path.string() + ": it is a folder");
    auto read = core::read_regular_file(path, core::kRecordFileLimit);
    if (read.problem == core::FileReadProblem::Missing)
        return std::nullopt;
    if (!read.bytes)
        throw AppError::file("could not read " + path.string() + ": " + read.reason());
    return std::move(read.bytes);
}

}

core::Json get_caption_track(const Library& library, std::string_view id)
{
    auto text = read_captions_file(project_dir(library, id) / kCaptionsFileName);
    if (!text)
        return nullptr;
    auto track = read_document(*text);
    if (!track || !is_caption_track(*track))
        return nullptr;
    return core::Json(*track);
}

core::Json save_caption_track(const Library& library, std::string_view id, const Document& track)
{
    // The record itself is not used; loading it makes the save fail for a project that cannot be
    // loaded.
    load_project(library, id);
    auto path = project_dir(library, id) / kCaptionsFileName;
    // Has to come before the shape test, which would refuse null because it is no object.
    if (track.is_null()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return nullptr;
    }
    if (!is_caption_track(track))
        throw AppError("That caption track could not be read");
    auto text = compact_document_text(track);
    if (text.size() > kMaxCaptionTrackBytes)
        throw AppError("The caption track is too large");
    core::write_file_atomic(path, text);
    return nullptr;
}

}
