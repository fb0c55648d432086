/*
 * Changes a project's edit state and zoom effects for an agent and keeps an undo history, newest
 * first. Saving and restoring both go through save_edit, which checks the revision, skips equal
 * content and puts a snapshot at the front; undo takes the front snapshot out and applies it. Both
 * paths work under the library lock and store project and history through save_with_history. The
 * command functions wrap them, send the event after a stored change and build the reply.
 */
#include "agent/agent_edits.h"

#include "core/app_error.h"
#include "library/agent_history.h"
#include "library/edit_state.h"
#include "library/project_summary.h"
#include "library/project_versions.h"

#include <mutex>

namespace tovrenic::agent {

using core::AppError;
using library::AgentSnapshot;
using library::Library;
using library::Project;

namespace {

constexpr std::string_view kEditedEvent = "project-edited";

// An absent id, an empty one and the main id all mean the main edit. checked_version folds them
// into nullopt, so later code has a single form to test.
bool is_main(std::optional<std::string_view> version_id)
{
    return !version_id || version_id->empty() || *version_id == library::kMainVersionId;
}

// Refuses an id that could not be a version's before anything builds a path from it.
std::optional<std::string_view> checked_version(std::optional<std::string_view> version_id)
{
    if (is_main(version_id))
        return std::nullopt;
    if (!library::is_valid_version_id(*version_id))
        throw AppError(library::version_not_found_message(*version_id));
    return version_id;
}

// As many elements on each side, each the same value as its counterpart: for a list of
// documents and for a document's array alike.
template<typename List> bool same_elements(const List& left, const List& right)
{
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (!same_json(left[i], right[i]))
            return false;
    }
    return true;
}

std::string revision_conflict(uint64_t current, uint64_t expected)
{
    return "The project changed since you read it (now at revision " + std::to_string(current) + ", you expected "
        + std::to_string(expected) + "). Read it again with get_video and retry.";
}

// project.json is written between the journal and the history, so that a kill at any moment
// leaves the change and its undo both stored or both not.
void save_with_history(Library& library, Project& project, std::optional<std::string_view> version_id,
    std::vector<AgentSnapshot> history)
{
    auto folder = library::project_dir(library, project.id);
    auto pending = library::stage_agent_history(folder, version_id, std::move(history), project);
    try {
        library::save_project(library, project);
    } catch (const std::exception&) {
        // The change was not stored, so its staged history must not stay behind and list an edit
        // that never took place.
        library::drop_agent_history(pending);
        throw;
    }
    library::commit_agent_history(pending);
}

// The edit's history under the lock, a change a kill interrupted finished or dropped first.
std::vector<AgentSnapshot> settled_history(
    const std::filesystem::path& folder, const Project& project, std::optional<std::string_view> version_id)
{
    // Settling comes first, because it can still change the history that the next line loads.
    library::settle_agent_history(folder, project, version_id);
    return library::load_agent_history(folder, version_id);
}

std::optional<std::string> optional_text(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    return std::string(*text);
}

// Stores the edit given, as save_agent_edits does, but an absent state leaves the edit without one.
AgentSave save_edit(Library& library, std::string_view id, std::optional<std::string_view> version_id,
    uint64_t expected_revision, std::optional<Document> edit_state, std::vector<Document> zoom_effects,
    std::string_view summary)
{
    if (edit_state && !edit_state->is_object())
        throw AppError("Invalid edit state");
    version_id = checked_version(version_id);
    // The normalized form is both the one compared with the stored state and the one saved.
    if (edit_state)
        edit_state = library::normalize_edit_state(std::move(*edit_state));
    auto folder = library::project_dir(library, id);
    std::lock_guard guard(library.lock());
    // Loaded under the lock, so that the revision check and the save below refer to the same
    // stored project.
    auto project = library::load_project(library, id);
    if (project.status != "ready")
        throw AppError("This project is not ready to edit yet");
    auto current = library::current_version_edit_state(project, version_id);
    // If the agent read revision 7 and another save has since made it 8, the edit is refused
    // rather than written over that save.
    if (current.revision != expected_revision)
        throw AppError(revision_conflict(current.revision, expected_revision));
    // An absent state equals only an absent one, not an empty object. State and zoom effects must
    // both match for the early return, which leaves revision and history as they were.
    bool same_state
        = edit_state ? current.edit_state && same_json(*current.edit_state, *edit_state) : !current.edit_state;
    if (same_state && same_elements(current.zoom_effects, zoom_effects))
        return { std::move(project), false };
    auto history = settled_history(folder, project, version_id);
    // Taken before the project is changed, so it holds the content to go back to. With current
    // revision 7 it records 8 as the revision after the change, the number undo later compares
    // with.
    history.insert(history.begin(), library::new_agent_snapshot(project, version_id, current.revision + 1, summary));
    library::apply_version_edit_state(project, version_id, std::move(edit_state), std::move(zoom_effects));
    save_with_history(library, project, version_id, std::move(history));
    return { std::move(project), true };
}

void emit_project_edited(const library::EventEmitter& emit, const Project& project,
    std::optional<std::string_view> version_id, std::string_view summary)
{
    // The change is already stored at this point, so a failing listener must not make the command
    // look failed.
    try {
        emit(std::string(kEditedEvent), project_edited_payload(project, version_id, summary));
    } catch (const std::exception&) {
        // Windows that miss the event read the new revision when they next load the project.
    }
}

// The project is moved in, so callers may afterwards read only the other members of their result.
core::Json with_project(const Library& library, Project project)
{
    core::Json reply = core::Json::object();
    reply["project"] = library::project_summary_reply(library, std::move(project));
    return reply;
}

}

bool same_json(const Document& left, const Document& right)
{
    using Type = Document::value_t;
    // The same integer can be held signed or unsigned: a 5 set from an int is signed, a parsed 5
    // is unsigned.
    auto integral = [](const Document& value) {
        return value.type() == Type::number_integer || value.type() == Type::number_unsigned;
    };
    if (integral(left) && integral(right)) {
        if (left.is_number_unsigned() == right.is_number_unsigned())
            return left == right;
        // Only a value that fits both forms can be the same number.
        auto& negative_side = left.is_number_unsigned() ? right : left;
        auto& unsigned_side = left.is_number_unsigned() ? left : right;
        // This is the signed side, whatever its sign. The sign is tested before the cast, because
        // -1 would otherwise turn into 18446744073709551615 and equal that unsigned value.
        auto signed_value = negative_side.get<int64_t>();
        return signed_value >= 0 && static_cast<uint64_t>(signed_value) == unsigned_side.get<uint64_t>();
    }
    // Must precede the comparisons below, since the library's own == takes 1 and 1.0 as equal.
    if (left.type() != right.type())
        return false;
    switch (left.type()) {
    case Type::object: {
        // With equal sizes and unique keys, finding each left key on the right also rules out an
        // extra key there. The lookup by key makes the order of members irrelevant.
        if (left.size() != right.size())
            return false;
        for (auto member = left.begin(); member != left.end(); ++member) {
            auto other = right.find(member.key());
            if (other == right.end() || !same_json(member.value(), *other))
                return false;
        }
        return true;
    }
    case Type::array:
        return same_elements(left, right);
    default:
        return left == right;
    }
}

AgentSave save_agent_edits(Library& library, std::string_view id, std::optional<std::string_view> version_id,
    uint64_t expected_revision, const Document& edit_state, std::vector<Document> zoom_effects,
    std::string_view summary)
{
    if (!edit_state.is_object())
        throw AppError("Invalid edit state");
    return save_edit(library, id, version_id, expected_revision, edit_state, std::move(zoom_effects), summary);
}

core::Json agent_history_listing(
    const Library& library, std::string_view id, std::optional<std::string_view> version_id)
{
    version_id = checked_version(version_id);
    auto folder = library::project_dir(library, id);
    auto project = library::load_project(library, id);
    auto current = library::current_version_edit_state(project, version_id);
    // The listing does not hold the library lock, so it reads the history without settling it,
    // which could change what is stored.
    auto history = library::read_agent_history(folder, project, version_id);
    auto snapshots = core::Json::array();
    for (auto& snapshot : history) {
        core::Json entry = core::Json::object();
        entry["snapshotId"] = snapshot.id;
        entry["revisionBefore"] = snapshot.revision_before;
        entry["revisionAfter"] = snapshot.revision_after ? core::Json(*snapshot.revision_after) : core::Json(nullptr);
        entry["summary"] = snapshot.summary;
        entry["createdAt"] = snapshot.created_at;
        snapshots.push_back(std::move(entry));
    }
    core::Json reply = core::Json::object();
    reply["currentRevision"] = current.revision;
    // The same condition as in undo_agent_edit: a newest change from 7 to 8 can be undone while
    // the edit is at 8, but not once another save has made it 9. An absent revision_after never
    // matches.
    reply["canUndo"] = !history.empty() && history.front().revision_after == current.revision;
    reply["snapshots"] = std::move(snapshots);
    return reply;
}

AgentUndo undo_agent_edit(Library& library, std::string_view id, std::optional<std::string_view> version_id)
{
    version_id = checked_version(version_id);
    auto folder = library::project_dir(library, id);
    std::lock_guard guard(library.lock());
    auto project = library::load_project(library, id);
    auto history = settled_history(folder, project, version_id);
    if (history.empty()) {
        throw AppError(version_id ? "There is no MCP edit to undo on this version"
                                  : "There is no MCP edit to undo on this project");
    }
    auto current = library::current_version_edit_state(project, version_id);
    // A copy, because the entry is erased below while its content is still needed.
    auto newest = history.front();
    // An absent revision_after is unequal too and is refused here, so the later dereference has a
    // value.
    if (newest.revision_after != current.revision) {
        throw AppError("The project was saved after the last MCP edit (now at revision "
            + std::to_string(current.revision)
            + "). Undo would discard those changes; use list_edit_history and restore_edit_snapshot to choose a "
              "state explicitly.");
    }
    // Example: the history holds 6 to 7 in front of 5 to 6, and the edit is at 7. Undo removes the
    // first entry and stores its content as revision 8, so the other entry's end moves from 6 to 8
    // and it can be undone next. An entry from 4 to 5 in that place would keep its 5, since
    // another save lay between, and could not be undone.
    history.erase(history.begin());
    // The change before it led straight to it: after this undo that one is the newest, undoable change.
    if (!history.empty() && history.front().revision_after == newest.revision_before)
        history.front().revision_after = *newest.revision_after + 1;
    // The old content is stored as a further revision. No snapshot is taken of the undone state,
    // so the history offers no way to redo it.
    library::apply_version_edit_state(project, version_id, newest.edit_state, newest.zoom_effects);
    save_with_history(library, project, version_id, std::move(history));
    return { std::move(project), newest.summary };
}

AgentRestore restore_agent_snapshot(Library& library, std::string_view id, std::string_view snapshot_id,
    std::optional<uint64_t> expected_revision, std::optional<std::string_view> version_id)
{
    version_id = checked_version(version_id);
    auto folder = library::project_dir(library, id);
    // Read without the lock, which save_edit takes itself. It loads the project again there and
    // compares revisions.
    auto project = library::load_project(library, id);
    auto history = library::read_agent_history(folder, project, version_id);
    const AgentSnapshot* found = nullptr;
    for (auto& snapshot : history) {
        if (snapshot.id == snapshot_id) {
            found = &snapshot;
            break;
        }
    }
    if (!found)
        throw AppError("Snapshot not found: " + std::string(snapshot_id));
    // When the caller expects no particular revision, the one read here is used, so a save that
    // slips in before save_edit takes the lock ends in a conflict and is not overwritten.
    auto current = library::current_version_edit_state(project, version_id);
    auto revision = found->revision_before;
    // A snapshot of an edit that had no state yet restores an empty one.
    auto saved = save_edit(library, id, version_id, expected_revision.value_or(current.revision),
        found->edit_state.value_or(Document::object()), found->zoom_effects, "MCP: restored the state from revision " + std::to_string(revision));
    // Reports the revision the content came from, not the new one: restoring the state of 5 while
    // at 9 stores revision 10 and returns 5.
    return { std::move(saved.project), saved.changed, revision };
}

core::Json project_edited_payload(
    const Project& project, std::optional<std::string_view> version_id, std::string_view summary)
{
    auto version = is_main(version_id) ? std::nullopt : optional_text(version_id);
    core::Json payload = core::Json::object();
    payload["projectId"] = project.id;
    // Read from the project passed in, so callers must pass it after the change has been applied.
    payload["editRevision"] = library::current_version_edit_state(project, version).revision;
    payload["summary"] = std::string(summary);
    if (version)
        payload["versionId"] = *version;
    return payload;
}

core::Json agent_save_edits_command(Library& library, const library::EventEmitter& emit, std::string_view id,
    uint64_t expected_revision, const Document& edit_state, std::vector<Document> zoom_effects,
    std::string_view summary, std::optional<std::string_view> version_id)
{
    auto saved
        = save_agent_edits(library, id, version_id, expected_revision, edit_state, std::move(zoom_effects), summary);
    // An unchanged save sends no event but still gets a full reply. The event goes first, because
    // the project is moved into the reply afterwards.
    if (saved.changed)
        emit_project_edited(emit, saved.project, version_id, summary);
    auto reply = with_project(library, std::move(saved.project));
    reply["changed"] = saved.changed;
    return reply;
}

core::Json agent_undo_command(Library& library, const library::EventEmitter& emit, std::string_view id,
    std::optional<std::string_view> version_id)
{
    auto undone = undo_agent_edit(library, id, version_id);
    // No test for a change is needed: undo_agent_edit either stores one or throws.
    emit_project_edited(emit, undone.project, version_id, "Undid: " + undone.undone);
    auto reply = with_project(library, std::move(undone.project));
    reply["undone"] = undone.undone;
    return reply;
}

core::Json agent_restore_command(Library& library, const library::EventEmitter& emit, std::string_view id,
    std::string_view snapshot_id, std::optional<uint64_t> expected_revision, std::optional<std::string_view> version_id)
{
    auto restored = restore_agent_snapshot(library, id, snapshot_id, expected_revision, version_id);
    // Restoring content that equals the current state stores nothing, so no window is told, yet
    // the reply still names the revision asked for.
    if (restored.changed)
        emit_project_edited(
            emit, restored.project, version_id, "Restored revision " + std::to_string(restored.restored_revision));
    auto reply = with_project(library, std::move(restored.project));
    reply["changed"] = restored.changed;
    reply["restoredRevision"] = restored.restored_revision;
    return reply;
}

}
