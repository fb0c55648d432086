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

// A change of an edit and of its history that a kill at any moment leaves either before or after:
// the new history waits in "agent-history.json.pending" beside the history, with the edit it
// belongs to, until project.json holds that edit. Every step is called under the library lock.
struct PendingAgentHistory {
    std::filesystem::path journal;
    std::filesystem::path file;
    std::string history;
    // Folders made for the journal, innermost first.
    std::vector<std::filesystem::path> made_folders;
};

inline constexpr std::string_view kAgentHistoryJournalSuffix = ".pending";

// Writes the journal: the 50 newest snapshots and the addressed edit as `changed` holds it, the
// change already applied. Throws a file error, having changed nothing.
PendingAgentHistory stage_agent_history(const std::filesystem::path& project_folder,
    std::optional<std::string_view> version_id, std::vector<AgentSnapshot> snapshots, const Project& changed);

// After project.json holds the change: writes the history and removes the journal. A failure
// is written to stderr; the journal then stays and the next settle finishes the change.
void commit_agent_history(const PendingAgentHistory& pending);

// After project.json could not be written: removes the journal and the folders made for it.
// Never fails; a failure is written to stderr.
void drop_agent_history(const PendingAgentHistory& pending);

// Finishes a change that a kill interrupted: when the stored edit is the journal's, the journal's
// history is written; either way the journal goes. Throws a file error.
void settle_agent_history(
    const std::filesystem::path& project_folder, const Project& stored, std::optional<std::string_view> version_id);

// The history as settle_agent_history would leave it, read without writing anything.
std::vector<AgentSnapshot> read_agent_history(
    const std::filesystem::path& project_folder, const Project& stored, std::optional<std::string_view> version_id);

// Settles every edit of the project, Main and its versions; for the start-up pass under the lock.
// A failure is written to stderr.
void settle_project_agent_histories(const std::filesystem::path& project_folder, const Project& stored);

// The history with the addressed edit's current state recorded first, for an editor's save that
// replaces a state it had not seen. Throws the lookup's error.
std::vector<AgentSnapshot> history_before_editor_replace(
    const std::filesystem::path& project_folder, const Project& project, std::optional<std::string_view> version_id);

// Stores a new edit on Main or on the named version in memory (the edit state upgraded first),
// raises that edit's revision by one and returns it; a version also gets updatedAt now.
uint64_t apply_version_edit_state(Project& project, std::optional<std::string_view> version_id,
    std::optional<Document> edit_state, std::vector<Document> zoom_effects);

}
