#pragma once

#include "core/json.h"
#include "library/library.h"
#include "library/project.h"
#include "library/raw_request.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::library {

// Absent, empty and "main" select the recording's own edit; any other id names a version.
bool is_main_version(const std::optional<std::string>& version_id);

// At most one leading "+", then one or more digits and nothing else, within 64 bits.
std::optional<uint64_t> parse_edit_revision(std::string_view text);

// A decimal number with optional sign, point and exponent, or "nan" in any letter case, with no
// white space; infinities are refused. Negative values and not-a-number give 0, halves round
// away from zero, and values beyond 64 bits saturate.
std::optional<uint64_t> parse_duration_ms(std::string_view text);

// A JSON array of {startMs, endMs} objects or [start, end] pairs, as sorted separate ranges:
// ranges with a bound that is not finite or shorter than 1 ms are dropped, negative starts
// become 0, and overlapping or touching ranges are merged. Nothing when the text is not such an array.
std::optional<std::vector<SourceRange>> parse_audio_ranges(std::string_view text);

struct PublishedMedia {
    // The header's type up to its first ";", trimmed.
    std::string mime_type;
    // "mov" for exactly "video/quicktime", "webm" for exactly "video/webm", else "mp4".
    std::string extension;
};

PublishedMedia published_media(std::string_view mime_header);

// Each answers the project's summary as saved, or throws the reason nothing was changed.
core::Json begin_publish(
    Library& library, std::string_view id, uint64_t edit_revision, const std::optional<std::string>& version_id);
core::Json fail_publish(Library& library, std::string_view id, uint64_t edit_revision, std::string_view message,
    const std::optional<std::string>& version_id);
// Stores a rendered video from x-project-id, x-edit-revision, x-duration-ms, x-mime-type and the
// optional x-audio-ranges and x-version-id.
core::Json finish_publish(Library& library, const RequestBody& body, const RequestHeaders& headers);
// What an equally named earlier render is kept aside as while a publish replaces it.
inline constexpr std::string_view kReplacedRenderSuffix = ".replaced";

// Settles the renders of a publish that a kill cut short, once at start-up, so that each edit's
// record and its render agree again: a render kept aside goes back in place unless the record
// that names the new render was saved, and a render the record does not name is removed.
void settle_interrupted_publishes(const std::filesystem::path& project_folder, const Project& project);

// Makes a file already in the project folder the project's published file, ready and without an
// error, stamped with the project's editRevision at that moment, in one load-change-save under the
// lock; answers the saved project.
Project record_published_file(Library& library, std::string_view id, PublishedFile file);
// Stores a camera layer or thumbnail named by x-file-name into x-project-id (a version's thumbnail
// with x-version-id).
core::Json write_project_file(Library& library, const RequestBody& body, const RequestHeaders& headers);

}
