#pragma once

#include "core/json.h"
#include "library/events.h"
#include "library/library.h"
#include "library/project.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::agent {

using library::Document;

// Equal as JSON values, types included: objects by keys and values in any order, while an
// integer never equals a number written with a fraction or an exponent (1 and 1.0 differ).
bool same_json(const Document& left, const Document& right);

struct AgentSave {
    library::Project project;
    bool changed { false };
};

// Stores a new edit state and zoom effects for the main edit or a version when the edit is still
// at the expected revision, with an undo snapshot taken first. The same state stores nothing.
AgentSave save_agent_edits(library::Library& library, std::string_view id, std::optional<std::string_view> version_id,
    uint64_t expected_revision, const Document& edit_state, std::vector<Document> zoom_effects,
    std::string_view summary);

// {currentRevision, canUndo, snapshots}: the edit's history without its states; reads only.
core::Json agent_history_listing(
    const library::Library& library, std::string_view id, std::optional<std::string_view> version_id);

struct AgentUndo {
    library::Project project;
    std::string undone;
};

// Takes back the newest agent change while nothing else changed the edit since.
AgentUndo undo_agent_edit(library::Library& library, std::string_view id, std::optional<std::string_view> version_id);

struct AgentRestore {
    library::Project project;
    bool changed { false };
    uint64_t restored_revision { 0 };
};

// Brings back the state held in one of the edit's snapshots, as an agent change of its own.
AgentRestore restore_agent_snapshot(library::Library& library, std::string_view id, std::string_view snapshot_id,
    std::optional<uint64_t> expected_revision, std::optional<std::string_view> version_id);

// The "project-edited" payload: projectId, the edit's stored revision, the summary and, for a
// version only, its versionId.
core::Json project_edited_payload(
    const library::Project& project, std::optional<std::string_view> version_id, std::string_view summary);

// The commands' replies, with the event sent to every window after each stored change.
core::Json agent_save_edits_command(library::Library& library, const library::EventEmitter& emit, std::string_view id,
    uint64_t expected_revision, const Document& edit_state, std::vector<Document> zoom_effects,
    std::string_view summary, std::optional<std::string_view> version_id);
core::Json agent_undo_command(library::Library& library, const library::EventEmitter& emit, std::string_view id,
    std::optional<std::string_view> version_id);
core::Json agent_restore_command(library::Library& library, const library::EventEmitter& emit, std::string_view id,
    std::string_view snapshot_id, std::optional<uint64_t> expected_revision,
    std::optional<std::string_view> version_id);

}
