#pragma once

#include "core/json.h"
#include "library/library.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrenic::library {

// The start of every revision conflict message, by which the page offers to overwrite.
inline constexpr std::string_view kEditConflictPrefix = "This project changed outside the editor";

// Stores the editor's Main edit under the revision guard: a save from `base_revision` (none: any)
// goes ahead only while the stored revision is the same, unless `overwrite`, which first records
// the replaced edit in the agent history. Raises editRevision by one; returns the saved project.
Project save_main_edits(Library& library, std::string_view id, const Document& edit_state,
    std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision, bool overwrite);

core::Json save_project_edits(Library& library, std::string_view id, const Document& edit_state,
    std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision, std::optional<bool> overwrite);

// "main" saves Main; any other id names a version, whose own revision guards and counts the save.
core::Json save_version_edits(Library& library, std::string_view id, std::string_view version_id,
    const Document& edit_state, std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision,
    std::optional<bool> overwrite);

}
