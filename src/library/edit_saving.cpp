/*
 * Saves an editor's changes to Main or to a version, refusing them when the editor started from an
 * outdated revision. The public functions all end in save_edit, which does the load, check, change
 * and save under one hold of the library lock, so no other holder can alter the project in
 * between. Only a save that replaces an unseen edit goes through the journal of the agent history.
 */
#include "library/edit_saving.h"

#include "core/app_error.h"
#include "library/agent_history.h"
#include "library/project_summary.h"
#include "library/project_versions.h"

namespace tovrenic::library {

using core::AppError;

namespace {

struct EditTarget {
    std::optional<std::string_view> version_id;
    uint64_t stored_revision;
};

void check_edit_state(const Document& edit_state)
{
    if (!edit_state.is_object())
        throw AppError("Invalid edit state");
}

// Passes when the editor started from the stored revision, or was told to replace what it had
// not seen; the replaced edit is then kept in the agent history first.
std::optional<std::vector<AgentSnapshot>> guard_revision(const std::filesystem::path& folder, const Project& project,
    const EditTarget& target, std::optional<uint64_t> base_revision, bool overwrite)
{
    // Without a base revision there is nothing to compare, so the save passes and no snapshot is
    // taken, even with `overwrite`. With 7 stored and 5 sent, `overwrite` decides between a
    // snapshot of 7 and the conflict error.
    if (!base_revision || *base_revision == target.stored_revision)
        return std::nullopt;
    if (overwrite)
        return history_before_editor_replace(folder, project, target.version_id);
    throw AppError(std::string(kEditConflictPrefix) + " (now at revision " + std::to_string(target.stored_revision)
        + ", the editor has " + std::to_string(*base_revision) + ").");
}

// One guarded load-change-save of the addressed edit, its snapshot journalled with it.
Project save_edit(Library& library, std::string_view id, std::optional<std::string_view> version_id,
    const Document& edit_state, std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision,
    bool overwrite)
{
    check_edit_state(edit_state);
    auto folder = project_dir(library, id);
    std::lock_guard guard(library.lock());
    auto project = load_project(library, id);
    auto stored_revision
        = version_id ? find_project_version(project.versions, *version_id).edit_revision : project.edit_revision;
    // Must run before the change is applied, because a journal is matched against the stored edit:
    // one for revision 8 would no longer match once the edit is at 9. It also clears the journal's
    // place before a new one is staged.
    settle_agent_history(folder, project, version_id);
    auto history = guard_revision(folder, project, { version_id, stored_revision }, base_revision, overwrite);
    apply_version_edit_state(project, version_id, edit_state, std::move(zoom_effects));
    if (!history) {
        save_project(library, project);
        return project;
    }
    auto pending = stage_agent_history(folder, version_id, std::move(*history), project);
    try {
        // The journal is already on disk here, so a kill during the save can be settled later from
        // whichever edit project.json then holds.
        save_project(library, project);
    } catch (const AppError&) {
        drop_agent_history(pending);
        throw;
    }
    commit_agent_history(pending);
    return project;
}

}

Project save_main_edits(Library& library, std::string_view id, const Document& edit_state,
    std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision, bool overwrite)
{
    return save_edit(library, id, std::nullopt, edit_state, std::move(zoom_effects), base_revision, overwrite);
}

core::Json save_project_edits(Library& library, std::string_view id, const Document& edit_state,
    std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision, std::optional<bool> overwrite)
{
    return project_summary_reply(library,
        save_main_edits(library, id, edit_state, std::move(zoom_effects), base_revision, overwrite.value_or(false)));
}

core::Json save_version_edits(Library& library, std::string_view id, std::string_view version_id,
    const Document& edit_state, std::vector<Document> zoom_effects, std::optional<uint64_t> base_revision,
    std::optional<bool> overwrite)
{
    // Main's edit lies in the project itself and not among its versions, so a lookup by this id is
    // avoided.
    if (version_id == kMainVersionId)
        return save_project_edits(library, id, edit_state, std::move(zoom_effects), base_revision, overwrite);
    return project_summary_reply(library,
        save_edit(
            library, id, version_id, edit_state, std::move(zoom_effects), base_revision, overwrite.value_or(false)));
}

}
