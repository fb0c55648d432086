#pragma once

#include "core/json.h"
#include "library/project.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::library {

// The id of the recording's own edit, which lives in the project's top-level fields.
inline constexpr std::string_view kMainVersionId = "main";
// Main and the named versions together.
inline constexpr size_t kMaxEditsPerRecording = 50;
// Compact JSON bytes of a version's caption style or export settings.
inline constexpr size_t kMaxVersionSettingsBytes = 16384;

// "main", or "v-" followed by 6 to 24 characters of 0-9 and a-z.
bool is_valid_version_id(std::string_view id);

// White-space runs become one space, ends trimmed, cut to 80 characters; empty gives the fallback.
std::string clean_version_name(std::string_view name, std::string_view fallback);

// "Version not found: <id>. ...", naming the id as it was given.
std::string version_not_found_message(std::string_view id);

// The first version with exactly this id; throws "Version not found: <id>. ..." otherwise.
// Knows nothing of "main": callers route Main to the project's own fields first.
ProjectVersion& find_project_version(std::vector<ProjectVersion>& versions, std::string_view id);
const ProjectVersion& find_project_version(const std::vector<ProjectVersion>& versions, std::string_view id);

// Absent and null give absent; an object of at most 16,384 compact bytes is kept;
// anything else throws "Invalid version settings".
std::optional<Document> check_version_settings(std::optional<Document> value);

// The versions block of a cloud sync, or nothing when the project has no versions and no
// default or Main name of its own.
std::optional<core::Json> build_sync_versions(const Project& project);

}
