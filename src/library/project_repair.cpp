/*
 * Brings the library back to a settled state at start-up, after a run that may have ended in the
 * middle of something. repair_projects clears leftover temporary files, then goes over the
 * projects three times: edit histories and published renders first, then statuses that still claim
 * work in progress, then edit states of an older shape. The root is scanned again before each
 * pass, so a pass works from what the one before it saved. An AppError raised by one project is
 * reported on stderr and the pass goes on with the next project.
 */
#include "library/project_repair.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/settings_folder.h"
#include "library/agent_history.h"
#include "library/edit_state.h"
#include "library/project_json.h"
#include "library/project_summary.h"
#include "library/publish_storage.h"
#include "platform/media_reader.h"
#include "platform/media_writer.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>

namespace tovrenic::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImportInterrupted = "Tovrenic closed before this import finished. Import the video again.";
constexpr const char* kTranscriptionInterrupted = "Tovrenic closed before transcription finished.";
constexpr const char* kRecordingInterrupted = "The app closed before this recording was saved.";
constexpr const char* kRenderInterrupted = "Tovrenic closed before this render finished. Publish again.";
constexpr const char* kRecordedScreenFile = "screen.mp4";

void report(const std::string& what, const std::string& id, const std::exception& error)
{
    std::cerr << "tovrenic: could not " << what << " project " << id << ": " << error.what() << '\n';
}

// An absent status compares unequal to the text, so an edit that was never published does not
// count as rendering.
bool is_rendering(const std::optional<std::string>& publish_status)
{
    return publish_status == "rendering";
}

// Tests the same states that settle changes. The two must be kept in step: repair_projects skips a
// project this answers false for, so a state handled only in settle would stay unfinished.
bool needs_settling(const Project& project)
{
    if (project.status == "importing" || project.status == "recording" || is_rendering(project.publish_status))
        return true;
    if (project.transcript && project.transcript->status == "pending")
        return true;
    return std::any_of(project.versions.begin(), project.versions.end(),
        [](const ProjectVersion& version) { return is_rendering(version.publish_status); });
}

// Serves a Project and a ProjectVersion alike, as both carry these publish members. The published
// file is not touched, so the record still names the render it named before the interrupted one.
template<typename Edit> void settle_render(Edit& edit)
{
    if (!is_rendering(edit.publish_status))
        return;
    edit.publish_status = "error";
    edit.publish_error = kRenderInterrupted;
    // With no revision in progress, a fail_publish for the old render no longer matches and
    // changes nothing.
    edit.publishing_revision.reset();
}

// Changes the record in memory; the caller runs it inside update_project. The blocks are
// independent, so one project can have its import, its transcript and several renders settled in
// one go.
void settle(Project& project, const fs::path& folder, const ScreenFileCheck& screen_file_is_playable)
{
    if (project.status == "importing") {
        project.status = "failed";
        project.failure = kImportInterrupted;
    }
    if (project.transcript && project.transcript->status == "pending") {
        project.transcript->status = "error";
        project.transcript->error = kTranscriptionInterrupted;
    }
    if (project.status == "recording") {
        if (screen_file_is_playable(folder / kRecordedScreenFile)) {
            project.status = "ready";
            project.files.screen = kRecordedScreenFile;
            // The recording never reached its end, where these are stored: the file tells them.
            if (auto probe = platform::probe_video_file(folder / kRecordedScreenFile)) {
                // The duration is always taken from the file, while a frame size the record
                // already has is kept. If either side of the size is unset, both come from the
                // file, so width and height never mix two sources.
                project.duration_ms = probe->duration_ms;
                if (!project.width || !project.height) {
                    project.width = probe->width;
                    project.height = probe->height;
                }
            }
        } else {
            project.status = "failed";
            project.failure = kRecordingInterrupted;
        }
    }
    settle_render(project);
    for (auto& version : project.versions)
        settle_render(version);
}

// An absent state, or one that is not an object, does not ask for an upgrade.
bool needs_upgrade(const std::optional<Document>& edit_state)
{
    return edit_state && edit_state->is_object() && !is_current_edit_state(*edit_state);
}

bool needs_upgrade(const Project& project)
{
    return needs_upgrade(project.edit_state)
        || std::any_of(project.versions.begin(), project.versions.end(),
            [](const ProjectVersion& version) { return needs_upgrade(version.edit_state); });
}

// Tells whether the state was replaced, which decides if the record is written at all. When the
// migration gives nothing, the state stays as it is.
bool upgrade(std::optional<Document>& edit_state)
{
    if (!edit_state)
        return false;
    auto migrated = migrate_edit_state(*edit_state);
    if (!migrated)
        return false;
    edit_state = std::move(migrated);
    return true;
}

// Written directly rather than saved, so that an upgrade alone does not count as a change.
void upgrade_edit_states(Library& library, const std::string& id)
{
    // Held from the load to the write, so a change made under the same lock cannot fall in between
    // and be overwritten by this older copy.
    std::lock_guard guard(library.lock());
    auto project = load_project(library, id);
    bool changed = upgrade(project.edit_state);
    // The call stands to the left of || so that it runs for each version. With changed first, the
    // short circuit would skip the versions after the first upgraded one.
    for (auto& version : project.versions)
        changed = upgrade(version.edit_state) || changed;
    if (changed)
        core::write_file_atomic(project_dir(library, id) / kProjectFileName, write_project_json(project));
}

// A recording cut off by a kill is still in fragments: it becomes the same plain file a stop
// makes, through the stop's own rewrite. When that fails the fragmented file stays, as it plays,
// and the answer is what the recording tells the person about it.
std::optional<std::string> make_recording_plain(
    const fs::path& screen_file, const ScreenFileCheck& screen_file_is_playable)
{
    // Nothing is the answer both for an unplayable file and for a successful rewrite. The caller
    // tells them apart by the status that settle gives the project.
    if (!screen_file_is_playable(screen_file))
        return std::nullopt;
    auto kept_fragmented = platform::unfragment_recording(screen_file);
    if (kept_fragmented)
        std::cerr << "tovrenic: the cut-off recording " << screen_file.string() << " stays fragmented: "
                  << *kept_fragmented << '\n';
    return kept_fragmented;
}

// A root that cannot be listed gives an empty list, so the pass has nothing to do and start-up
// goes on.
std::vector<Project> scan_or_report(const Library& library)
{
    try {
        return scan_projects(library.root());
    } catch (const core::AppError& error) {
        std::cerr << "tovrenic: could not list the library for repair: " << error.what() << '\n';
        return {};
    }
}

}

bool screen_file_is_not_empty(const fs::path& screen_file)
{
    auto head = core::read_file_head(screen_file, 1);
    return head && !head->empty();
}

bool screen_file_has_video(const fs::path& screen_file)
{
    // The one-byte read comes first, so the media reader is not started on a missing or empty
    // file.
    return screen_file_is_not_empty(screen_file) && platform::probe_video_file(screen_file).has_value();
}

namespace {

void remove_project_leftovers(const Library& library)
{
    std::error_code error;
    for (fs::directory_iterator at(library.root(), error), end; !error && at != end; at.increment(error)) {
        // Kept apart from the error the loop tests: an entry whose type cannot be read is skipped
        // instead of ending the walk. Symbolic links are passed over as well, so the clean-up
        // stays inside the library's own folders.
        std::error_code type_error;
        if (!at->is_directory(type_error) || at->is_symlink(type_error)
            || at->path().extension() != kProjectFolderExtension)
            continue;
        // A camera layer's ".part" is finished by the library rather than thrown away.
        core::remove_write_leftovers(at->path(), { ".part" }, { "camera.mp4.part", "camera.webm.part" });
        // A project without a versions folder sets this error at once, and the loop is left
        // without a turn.
        std::error_code versions_error;
        for (fs::directory_iterator version(at->path() / "versions", versions_error), last;
             !versions_error && version != last; version.increment(versions_error)) {
            if (version->is_directory(type_error) && !version->is_symlink(type_error))
                core::remove_write_leftovers(version->path(), { ".part" });
        }
    }
}

}

void repair_projects(Library& library, const ScreenFileCheck& screen_file_is_playable)
{
    remove_project_leftovers(library);
    for (auto& listed : scan_or_report(library)) {
        try {
            std::lock_guard guard(library.lock());
            // Loaded again under the lock, because the listed copy was read without it and may be
            // out of date.
            auto project = load_project(library, listed.id);
            settle_project_agent_histories(project_dir(library, listed.id), project);
            settle_interrupted_publishes(project_dir(library, listed.id), project);
        } catch (const core::AppError& error) {
            report("finish the edit history of", listed.id, error);
        }
    }
    for (auto& listed : scan_or_report(library)) {
        if (!needs_settling(listed))
            continue;
        try {
            auto folder = project_dir(library, listed.id);
            // The screen file is checked once: before its rewrite, which only a playable file gets.
            std::optional<bool> playable;
            // The path matters on the first call alone; later calls get the remembered answer.
            // That holds because both users ask about the same screen.mp4.
            ScreenFileCheck checked_once = [&](const fs::path& screen_file) {
                if (!playable)
                    playable = screen_file_is_playable(screen_file);
                return *playable;
            };
            std::optional<std::string> kept_fragmented;
            // Done before update_project, so that settle probes the duration and size of the file
            // as the rewrite left it.
            if (listed.status == "recording")
                kept_fragmented = make_recording_plain(folder / kRecordedScreenFile, checked_once);
            update_project(library, listed.id, [&](Project& project) {
                settle(project, folder, checked_once);
                // The warning belongs to a recording that was kept, so it is stored only if settle
                // made the project ready.
                if (kept_fragmented && project.status == "ready")
                    project.recording_warning = kept_fragmented;
            });
        } catch (const core::AppError& error) {
            report("repair", listed.id, error);
        }
    }
    for (auto& listed : scan_or_report(library)) {
        if (!needs_upgrade(listed))
            continue;
        try {
            upgrade_edit_states(library, listed.id);
        } catch (const core::AppError& error) {
            report("upgrade the edits of", listed.id, error);
        }
    }
}

}
