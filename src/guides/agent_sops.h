#pragma once

#include "core/json.h"
#include "guides/sop_store.h"
#include "library/events.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::guides {

// A new empty "done" draft with a fresh lower-case id: {id, dir, assetsDir}.
core::Json agent_create_sop(const std::filesystem::path& sops, std::string_view app_version, uint64_t now_ms);

// Saves for an agent: refuses an expected revision that is not the current one and a document naming
// images that are not on disk; takes the store lock without waiting. Emits "sop-edited"; answers
// the new revision.
uint64_t agent_save_sop(SopStoreLock& store, const std::filesystem::path& sops, std::string_view id,
    const core::Json& document, std::optional<uint64_t> expected_revision, std::string_view summary,
    const library::EventEmitter& emit);

void agent_delete_sop(const std::filesystem::path& sops, std::string_view id, const library::EventEmitter& emit);

// Without control characters (U+0000 to U+001F, U+007F to U+009F), cut to 300 characters.
std::string clean_edit_summary(std::string_view summary);

}
