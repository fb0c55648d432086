/*
 * Carries out the library commands: listing, reading, renaming, describing, scripting and deleting
 * projects. Edits prepare their input first and then go through update_project, which holds the
 * library lock from load to save; delete_project takes that lock itself. Most commands on one
 * project answer with its summary. Reading can also write: get_project gives a camera file still
 * under its ".part" name its final name and records it.
 */
#include "library/library_commands.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/text.h"
#include "library/documents.h"
#include "library/project_summary.h"
#include "library/titles.h"
#include "platform/trash.h"

#include <cstdio>
#include <mutex>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;

fs::path part_file_path(const fs::path& folder, std::string_view name)
{
    return folder / (std::string(name) + ".part");
}

core::Json library_dir(const Library& library)
{
    // A path can hold bytes that are not UTF-8, which JSON text cannot carry.
    return core::to_valid_utf8(library.root().string());
}

core::Json list_projects(const Library& library)
{
    auto reply = core::Json::array();
    auto listing = list_library(library);
    for (auto& summary : listing.summaries)
        reply.push_back(project_summary_json(summary));
    // After the projects, so that a folder that does not read is seen rather than silently missing.
    for (const auto& damaged : listing.damaged)
        reply.push_back(damaged_project_json(damaged));
    return reply;
}

core::Json get_project(Library& library, std::string_view id)
{
    auto project = load_project(library, id);
    auto folder = project_dir(library, id);
    // A first look without the lock, so that an ordinary read does not rewrite the record.
    // recover_camera_part repeats it under the lock before acting.
    if (!find_camera_part(project, folder))
        return project_summary_reply(library, std::move(project));
    return project_summary_reply(library, recover_camera_part(library, id, folder));
}

std::optional<std::string> find_camera_part(const Project& project, const fs::path& folder)
{
    if (project.mode != "screen_camera" || project.status != "ready" || project.files.camera)
        return std::nullopt;
    for (auto candidate : kCameraFileNames) {
        std::error_code error;
        // A missing file sets the error and an empty one is passed over, so the first name in
        // kCameraFileNames with a non-empty part wins. The name is returned without ".part".
        auto size = fs::file_size(part_file_path(folder, candidate), error);
        if (!error && size > 0)
            return std::string(candidate);
    }
    return std::nullopt;
}

Project recover_camera_part(Library& library, std::string_view id, const fs::path& folder)
{
    return update_project(library, id, [&](Project& project) {
        // Asked again on the freshly loaded record, as another call may have recovered the file in
        // between. Then nothing is moved, though update_project still saves and stamps updatedAt.
        auto candidate = find_camera_part(project, folder);
        if (!candidate)
            return;
        std::error_code error;
        // Moved before the record names it: if the move fails, the exception keeps update_project
        // from saving, and the part stays for a later attempt.
        fs::rename(part_file_path(folder, *candidate), folder / *candidate, error);
        if (error)
            throw AppError::file("could not move " + part_file_path(folder, *candidate).string() + " to "
                + (folder / *candidate).string() + ": " + error.message());
        project.files.camera = *candidate;
    });
}

Project set_project_title(Library& library, std::string_view id, const std::string& title)
{
    return update_project(library, id, [&](Project& project) { project.title = title; });
}

void emit_project_renamed(const EventEmitter& emit, const Project& project)
{
    // Calling an empty std::function would throw, so having no emitter simply means no event.
    if (!emit)
        return;
    // The new title is already on disk, so a failed send is only logged and the rename still
    // answers normally.
    try {
        emit(std::string(kProjectRenamedEvent), core::Json { { "projectId", project.id }, { "title", project.title } });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not send %s: %s\n", kProjectRenamedEvent.data(), error.what());
    }
}

core::Json rename_project(Library& library, std::string_view id, std::string_view title, const EventEmitter& emit)
{
    auto clean = normalize_title(title);
    auto project = set_project_title(library, id, clean);
    // Sent after update_project has returned, so the lock is free again and the event carries the
    // title as stored.
    emit_project_renamed(emit, project);
    return project_summary_reply(library, std::move(project));
}

core::Json set_project_description(Library& library, std::string_view id, std::string_view description)
{
    auto clean = normalize_description(description);
    return project_summary_reply(
        library, update_project(library, id, [&](Project& project) { project.description = clean; }));
}

core::Json save_project_script(Library& library, std::string_view id, const Document& script)
{
    // Stays empty for a null script, which clears the one in the record.
    std::optional<Document> stored;
    if (!script.is_null()) {
        // The limit applies to bytes of the compact text, so whitespace in the request does not
        // count. A script of exactly kMaxScriptBytes is accepted, while an array or string is
        // refused.
        if (!script.is_object() || compact_document_text(script).size() > kMaxScriptBytes)
            throw AppError("Invalid script");
        stored = script;
    }
    return project_summary_reply(
        library, update_project(library, id, [&](Project& project) { project.script = stored; }));
}

core::Json library_changed_payload(std::string_view id, ProjectChange change)
{
    return core::Json { { "projectId", std::string(id) },
        { "change", std::string(change == ProjectChange::removed ? "removed" : "saved") } };
}

core::Json delete_project(Library& library, std::string_view id)
{
    auto folder = project_dir(library, id);
    // Under the lock, so that a publish, thumbnail write or history snapshot that has already
    // loaded the record finishes first and cannot make the folder again after it is gone.
    std::lock_guard guard(library.lock());
    std::error_code error;
    // Tests the entry itself, so even a dangling link counts as present. A folder already gone
    // answers null without a change notice, which lets a repeated delete succeed.
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found)
        return nullptr;
    try {
        platform::move_to_trash(folder);
    } catch (const AppError& failure) {
        throw AppError("Could not move the project to the Trash: " + std::string(failure.what()));
    }
    // Reached only after the move succeeded; a failed one throws above and the listener hears
    // nothing.
    library.changed(id, ProjectChange::removed);
    return nullptr;
}

}
