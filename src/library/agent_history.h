#pragma once

#include "library/project.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::library {

inline constexpr std::string_view kAgentHistoryFileName = "agent-history.json";
// Snapshots kept per edit, newest first.
inline constexpr size_t kMaxAgentSnapshots = 50;
inline constexpr std::string_view kEditorReplaceSummary = "Replaced from the editor by a version with unsaved changes";

// An edit's state just before a change replaced it.
struct AgentSnapshot {
    std::string id;
    uint64_t revision_before { 0 };
    // None for the snapshot taken before the editor overwrote a state it had not seen.
    std::optional<uint64_t> revision_after;
    std::string summary;
    uint64_t created_at { 0 };
    std::optional<Document> edit_state;
    std::vector<Document> zoom_effects;
};

// Main (no id, an empty id or "main") keeps its history in the project folder, a version in
// versions/<id>. An id that is not of the version-id form is refused before a path is built.
std::filesystem::path agent_history_path(
    const std::filesystem::path& project_folder, std::optional<std::string_view> version_id);

// Newest first; a missing file is an empty history. A file that cannot be read or does not parse
// throws a file or data error, so that nothing is written over a history that may still be whole.
std::vector<AgentSnapshot> load_agent_history(
    const std::filesystem::path& project_folder, std::optional<std::string_view> version_id);

// Writes the 50 newest, making the folder when missing. Throws a file error.
void save_agent_history(const std::filesystem::path& project_folder, std::optional<std::string_view> version_id,
    std::vector<AgentSnapshot> snapshots);

// Copies of the addressed edit's state, zoom effects and revision; an unknown version throws
// "Version not found: …".
struct EditStateCopy {
    std::optional<Document> edit_state;
    std::vector<Document> zoom_effects;
    uint64_t revision { 0 };
};
EditStateCopy current_version_edit_state(const Project& project, std::optional<std::string_view> version_id);

// A snapshot of the addressed edit as it is now, with a new id, the time and the first 500
// characters of the summary.
AgentSnapshot new_agent_snapshot(const Project& project, std::optional<std::string_view> version_id,
    std::optional<uint64_t> revision_after, std::string_view summary);

// What an overwrite snapshot changed on disk, so that a save which then fails can take it back.
struct AgentHistoryUndo {
    std::filesystem::path file;
    std::optional<std::string> previous_content;
    // Folders made for the file, innermost first.
    std::vector<std::filesystem::path> made_folders;
};

// Writes the history like save_agent_history and tells how to take the write back.
AgentHistoryUndo replace_agent_history(const std::filesystem::path& project_folder,
    std::optional<std::string_view> version_id, std::vector<AgentSnapshot> snapshots);

// Records the addressed edit's current state in its history before the editor's save replaces it.
// Called under the library lock; throws the lookup's or the write's error, which abandons the save.
AgentHistoryUndo snapshot_before_editor_replace(
    const std::filesystem::path& project_folder, const Project& project, std::optional<std::string_view> version_id);

// Puts the history back as it was before the snapshot. Never fails; a failure is written to stderr.
void undo_agent_history(const AgentHistoryUndo& undo);

// Stores a new edit on Main or on the named version in memory (the edit state upgraded first),
// raises that edit's revision by one and returns it; a version also gets updatedAt now.
uint64_t apply_version_edit_state(Project& project, std::optional<std::string_view> version_id,
    std::optional<Document> edit_state, std::vector<Document> zoom_effects);

}
