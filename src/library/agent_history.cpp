/*
 * Keeps earlier states of each edit in a history file and ties a new history to the project.json
 * change it belongs to. A paired change runs through stage_agent_history, the caller's save of
 * project.json, then commit_agent_history, or drop_agent_history if that save failed. The journal
 * from the first step holds the finished history text and the edit it goes with, so
 * settle_agent_history can compare that edit with the stored one and finish or discard the change.
 * A damaged history throws instead of counting as empty, because the next write would replace it.
 */
#include "library/agent_history.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/json.h"
#include "core/read_file.h"
#include "core/text.h"
#include "core/uuid.h"
#include "library/documents.h"
#include "library/edit_state.h"
#include "library/library.h"
#include "library/project_versions.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tovrenic::library {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSummaryLength = 500;

bool is_main(std::optional<std::string_view> version_id)
{
    return !version_id || version_id->empty() || *version_id == kMainVersionId;
}

// Nothing when the element breaks the snapshot's rules: the whole file then counts as damaged.
std::optional<AgentSnapshot> read_snapshot(const Document& element)
{
    if (!element.is_object())
        return std::nullopt;
    auto id = find_member(element, "id");
    auto before = find_member(element, "revisionBefore");
    auto summary = find_member(element, "summary");
    auto created = find_member(element, "createdAt");
    // These four members are required. The number test takes only non-negative integers, so 5
    // passes while -1, 5.0 and "5" make the file count as damaged.
    if (!id || !id->is_string() || !before || !before->is_number_unsigned() || !summary || !summary->is_string()
        || !created || !created->is_number_unsigned())
        return std::nullopt;
    AgentSnapshot snapshot;
    snapshot.id = id->get<std::string>();
    snapshot.revision_before = before->get<uint64_t>();
    snapshot.summary = summary->get<std::string>();
    snapshot.created_at = created->get<uint64_t>();
    if (auto after = find_member(element, "revisionAfter"); after && !after->is_null()) {
        if (!after->is_number_unsigned())
            return std::nullopt;
        snapshot.revision_after = after->get<uint64_t>();
    }
    if (auto edit_state = find_member(element, "editState"); edit_state && !edit_state->is_null())
        snapshot.edit_state = *edit_state;
    // A null list is an empty one, as an absent list is.
    if (auto zoom_effects = find_member(element, "zoomEffects"); zoom_effects && !zoom_effects->is_null()) {
        if (!zoom_effects->is_array())
            return std::nullopt;
        snapshot.zoom_effects.assign(zoom_effects->begin(), zoom_effects->end());
    }
    return snapshot;
}

// Writes every member even when it has no value, as null or an empty array; read_snapshot turns
// both back into the same empty fields.
core::Json snapshot_json(const AgentSnapshot& snapshot)
{
    auto zoom_effects = core::Json::array();
    for (auto& effect : snapshot.zoom_effects)
        zoom_effects.push_back(core::Json(effect));
    core::Json object = core::Json::object();
    object["id"] = snapshot.id;
    object["revisionBefore"] = snapshot.revision_before;
    object["revisionAfter"] = snapshot.revision_after ? core::Json(*snapshot.revision_after) : core::Json(nullptr);
    object["summary"] = snapshot.summary;
    object["createdAt"] = snapshot.created_at;
    object["editState"] = snapshot.edit_state ? core::Json(*snapshot.edit_state) : core::Json(nullptr);
    object["zoomEffects"] = std::move(zoom_effects);
    return object;
}

// Climbs from `folder` towards the project folder and stops at the first one that exists. With
// neither versions nor versions/a present it answers versions/a, then versions, the order in which
// they can be removed again. For Main both arguments are the same folder, so the list is empty.
std::vector<fs::path> missing_folders(const fs::path& folder, const fs::path& project_folder)
{
    std::vector<fs::path> missing;
    for (auto at = folder; at != project_folder && at.has_relative_path(); at = at.parent_path()) {
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // present and is not listed for removal.
        if (fs::exists(fs::symlink_status(at, error)))
            break;
        missing.push_back(at);
    }
    return missing;
}

fs::path journal_path(const fs::path& history_file)
{
    return history_file.parent_path() / (history_file.filename().string() + std::string(kAgentHistoryJournalSuffix));
}

// Cuts from the end, which drops the oldest because the newest come first: of 51 snapshots the
// last one goes.
std::string history_text(std::vector<AgentSnapshot> snapshots)
{
    if (snapshots.size() > kMaxAgentSnapshots)
        snapshots.resize(kMaxAgentSnapshots);
    auto array = core::Json::array();
    for (auto& snapshot : snapshots)
        array.push_back(snapshot_json(snapshot));
    return core::to_compact_json(core::Json { { "snapshots", std::move(array) } });
}

// The parsed file, or nothing when there is none; throws when it cannot be read or parsed.
std::optional<Document> read_history_file(const fs::path& path)
{
    std::error_code error;
    auto status = fs::status(path, error);
    // Only a file known to be absent means no history. A status that could not be determined falls
    // through to the error below, as does a folder of that name.
    if (status.type() == fs::file_type::not_found)
        return std::nullopt;
    auto text = status.type() == fs::file_type::regular ? core::read_whole_file(path, core::kRecordFileLimit) : std::nullopt;
    if (!text)
        throw core::AppError::file("could not read " + path.string());
    auto file = read_document(*text);
    if (!file)
        throw core::AppError::data(path.string() + " is damaged; it was left as it is.");
    return file;
}

// `path` serves only the error text. An object without "snapshots" is an empty history, while a
// single bad element rejects the whole list, so a later save cannot silently lose it.
std::vector<AgentSnapshot> history_of(const Document& file, const fs::path& path)
{
    auto damaged = [&] { return core::AppError::data(path.string() + " is damaged; it was left as it is."); };
    if (!file.is_object())
        throw damaged();
    auto snapshots = find_member(file, "snapshots");
    if (!snapshots)
        return {};
    if (!snapshots->is_array())
        throw damaged();
    std::vector<AgentSnapshot> history;
    for (auto& element : *snapshots) {
        auto snapshot = read_snapshot(element);
        if (!snapshot)
            throw damaged();
        history.push_back(std::move(*snapshot));
    }
    return history;
}

// Holds the edit as it is after the change, used to recognise it in project.json, and the complete
// text of the history file, kept as one string so that settling can write it unchanged.
struct Journal {
    uint64_t revision { 0 };
    Document edit_state;
    Document zoom_effects;
    std::string history;
};

// Nothing when there is no journal or a kill left it unreadable: no change stands behind it then.
std::optional<Journal> read_journal(const fs::path& path)
{
    auto text = core::read_whole_file(path, core::kRecordFileLimit);
    if (!text)
        return std::nullopt;
    auto document = read_document(*text);
    if (!document || !document->is_object())
        return std::nullopt;
    auto revision = find_member(*document, "revision");
    auto edit_state = find_member(*document, "editState");
    auto zoom_effects = find_member(*document, "zoomEffects");
    auto history = find_member(*document, "history");
    if (!revision || !revision->is_number_unsigned() || !edit_state || !zoom_effects || !zoom_effects->is_array()
        || !history || !history->is_string())
        return std::nullopt;
    return Journal { revision->get<uint64_t>(), *edit_state, *zoom_effects, history->get<std::string>() };
}

// The stored edit is the one the journal was written for: its change reached project.json.
bool journal_matches(const Journal& journal, const Project& stored, std::optional<std::string_view> version_id)
{
    EditStateCopy edit;
    // The version may have been deleted since the journal was written; the failed lookup then
    // counts as no match.
    try {
        edit = current_version_edit_state(stored, version_id);
    } catch (const core::AppError&) {
        return false;
    }
    // A number alone does not identify an edit, since two different changes can both lead from 7
    // to 8, so the contents are compared too.
    if (edit.revision != journal.revision)
        return false;
    auto state = edit.edit_state ? Document(*edit.edit_state) : Document(nullptr);
    auto zoom_effects = Document::array();
    for (auto& effect : edit.zoom_effects)
        zoom_effects.push_back(effect);
    return state == journal.edit_state && zoom_effects == journal.zoom_effects;
}

void remove_journal(const fs::path& path)
{
    std::error_code error;
    fs::remove(path, error);
    if (error)
        throw core::AppError::file("could not remove " + path.string() + ": " + error.message());
}

// Relies on the innermost-first order, because fs::remove deletes a folder only when it is empty.
// A folder that has gained other content stays, and the error is ignored.
void remove_made_folders(const std::vector<fs::path>& folders)
{
    std::error_code error;
    for (auto& folder : folders)
        fs::remove(folder, error);
}

}

EditStateCopy current_version_edit_state(const Project& project, std::optional<std::string_view> version_id)
{
    if (is_main(version_id))
        return { project.edit_state, project.zoom_effects, project.edit_revision };
    auto& version = find_project_version(project.versions, *version_id);
    return { version.edit_state, version.zoom_effects, version.edit_revision };
}

AgentSnapshot new_agent_snapshot(const Project& project, std::optional<std::string_view> version_id,
    std::optional<uint64_t> revision_after, std::string_view summary)
{
    auto current = current_version_edit_state(project, version_id);
    AgentSnapshot snapshot;
    snapshot.id = core::new_uuid_v4();
    snapshot.revision_before = current.revision;
    snapshot.revision_after = revision_after;
    snapshot.summary = core::cut_to_characters(summary, kMaxSummaryLength);
    snapshot.created_at = record_time_now();
    snapshot.edit_state = std::move(current.edit_state);
    snapshot.zoom_effects = std::move(current.zoom_effects);
    return snapshot;
}

fs::path agent_history_path(const fs::path& project_folder, std::optional<std::string_view> version_id)
{
    if (is_main(version_id))
        return project_folder / kAgentHistoryFileName;
    if (!is_valid_version_id(*version_id))
        throw core::AppError(version_not_found_message(*version_id));
    return project_folder / "versions" / std::string(*version_id) / kAgentHistoryFileName;
}

std::vector<AgentSnapshot> load_agent_history(
    const fs::path& project_folder, std::optional<std::string_view> version_id)
{
    auto path = agent_history_path(project_folder, version_id);
    auto file = read_history_file(path);
    if (!file)
        return {};
    return history_of(*file, path);
}

void save_agent_history(
    const fs::path& project_folder, std::optional<std::string_view> version_id, std::vector<AgentSnapshot> snapshots)
{
    auto path = agent_history_path(project_folder, version_id);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        throw core::AppError::file("could not create " + path.parent_path().string() + ": " + error.message());
    core::write_file_atomic(path, history_text(std::move(snapshots)));
}

PendingAgentHistory stage_agent_history(const fs::path& project_folder, std::optional<std::string_view> version_id,
    std::vector<AgentSnapshot> snapshots, const Project& changed)
{
    auto file = agent_history_path(project_folder, version_id);
    // The missing folders have to be listed before the journal is written, because that write
    // creates them and they would then look as if they had been there before.
    PendingAgentHistory pending { .journal = journal_path(file),
        .file = file,
        .history = {},
        .made_folders = missing_folders(file.parent_path(), project_folder) };
    auto edit = current_version_edit_state(changed, version_id);
    auto zoom_effects = core::Json::array();
    for (auto& effect : edit.zoom_effects)
        zoom_effects.push_back(core::Json(effect));
    core::Json journal = core::Json::object();
    journal["revision"] = edit.revision;
    journal["editState"] = edit.edit_state ? core::Json(*edit.edit_state) : core::Json(nullptr);
    journal["zoomEffects"] = std::move(zoom_effects);
    // One text serves both ways of finishing: commit_agent_history writes it from memory,
    // settle_agent_history from the journal, so the file comes out the same.
    pending.history = history_text(std::move(snapshots));
    journal["history"] = pending.history;
    try {
        core::write_file_atomic(pending.journal, core::to_compact_json(journal), { .create_folders = true });
    } catch (const core::AppError&) {
        remove_made_folders(pending.made_folders);
        throw;
    }
    return pending;
}

// The history is written before the journal is removed. In the reverse order a kill between the
// two steps would lose the new history; in this order it leaves a journal from which settling
// writes the same text again. Errors are not passed on, because project.json already holds the
// change.
void commit_agent_history(const PendingAgentHistory& pending)
{
    try {
        core::write_file_atomic(pending.file, pending.history);
        remove_journal(pending.journal);
    } catch (const core::AppError& error) {
        std::fprintf(stderr, "tovrenic: the edit history is finished at the next change: %s\n", error.what());
    }
}

// The journal goes first, because its folder can be removed only once empty. If it cannot be
// deleted, the folders stay as well, and the next settle discards the journal when the stored edit
// is not the one it holds.
void drop_agent_history(const PendingAgentHistory& pending)
{
    try {
        remove_journal(pending.journal);
        remove_made_folders(pending.made_folders);
    } catch (const core::AppError& error) {
        std::fprintf(stderr, "tovrenic: could not take back the edit history change: %s\n", error.what());
    }
}

void settle_agent_history(const fs::path& project_folder, const Project& stored, std::optional<std::string_view> version_id)
{
    auto file = agent_history_path(project_folder, version_id);
    auto journal_file = journal_path(file);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(journal_file, error)))
        return;
    auto journal = read_journal(journal_file);
    // A journal for revision 8 is discarded while the stored edit is still at 7, and finished when
    // the stored edit is at 8 with equal contents. When this write throws, the journal survives
    // for another attempt.
    if (journal && journal_matches(*journal, stored, version_id))
        core::write_file_atomic(file, journal->history);
    remove_journal(journal_file);
}

std::vector<AgentSnapshot> read_agent_history(
    const fs::path& project_folder, const Project& stored, std::optional<std::string_view> version_id)
{
    auto file = agent_history_path(project_folder, version_id);
    auto journal = read_journal(journal_path(file));
    if (journal && journal_matches(*journal, stored, version_id)) {
        // A journal text that does not parse is passed over in favour of the history file.
        if (auto document = read_document(journal->history))
            return history_of(*document, file);
    }
    return load_agent_history(project_folder, version_id);
}

void settle_project_agent_histories(const fs::path& project_folder, const Project& stored)
{
    std::vector<std::optional<std::string>> edits { std::nullopt };
    for (auto& version : stored.versions) {
        // agent_history_path throws for an id of another form, so such versions are left out
        // instead of being reported as failures.
        if (is_valid_version_id(version.id))
            edits.push_back(version.id);
    }
    for (auto& edit : edits) {
        // Caught per edit, so that one failure does not keep the remaining edits from being
        // settled.
        try {
            settle_agent_history(project_folder, stored, edit);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: could not finish an interrupted edit history change in %s: %s\n",
                project_folder.string().c_str(), error.what());
        }
    }
}

// Only builds the list, possibly 51 long; history_text trims it at staging. It reads the history
// file and not a waiting journal, so settle_agent_history has to run first, or the journal's
// newest snapshot would be missing.
std::vector<AgentSnapshot> history_before_editor_replace(
    const fs::path& project_folder, const Project& project, std::optional<std::string_view> version_id)
{
    auto snapshot = new_agent_snapshot(project, version_id, std::nullopt, kEditorReplaceSummary);
    auto history = load_agent_history(project_folder, version_id);
    history.insert(history.begin(), std::move(snapshot));
    return history;
}

// The upgrade and the version lookup both come before the first assignment, so when either throws
// the project is unchanged. Only the addressed edit is counted up: Main going from 7 to 8 leaves
// the versions' numbers as they were.
uint64_t apply_version_edit_state(Project& project, std::optional<std::string_view> version_id,
    std::optional<Document> edit_state, std::vector<Document> zoom_effects)
{
    if (edit_state)
        edit_state = normalize_edit_state(std::move(*edit_state));
    if (is_main(version_id)) {
        project.edit_state = std::move(edit_state);
        project.zoom_effects = std::move(zoom_effects);
        return ++project.edit_revision;
    }
    auto& version = find_project_version(project.versions, *version_id);
    version.edit_state = std::move(edit_state);
    version.zoom_effects = std::move(zoom_effects);
    version.updated_at = record_time_now();
    return ++version.edit_revision;
}

}
