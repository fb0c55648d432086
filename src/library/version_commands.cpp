/*
 * Creates, changes and deletes the versions of a recording and picks its default one. Each command
 * changes the project inside the callback it gives to update_project, then answers with a summary
 * of the project that call returns. Main has no entry in project.versions: its name and export
 * settings sit on the project itself, so its id has to be handled before any lookup in the list.
 * Deleting a version also removes its folder, once the record has been updated.
 */
#include "library/version_commands.h"

#include "core/app_error.h"
#include "library/documents.h"
#include "library/edit_state.h"
#include "library/project_summary.h"
#include "library/project_versions.h"
#include "library/titles.h"

#include <algorithm>
#include <limits>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;

namespace {

constexpr std::string_view kMainName = "Main";

bool id_in_use(const std::vector<ProjectVersion>& versions, std::string_view id)
{
    return std::any_of(versions.begin(), versions.end(), [&](auto& version) { return version.id == id; });
}

void check_room(const Project& project, size_t new_count)
{
    auto existing = project.versions.size();
    // The 1 stands for Main, which the list does not hold: 3 stored versions and 2 new ones count
    // as 6.
    if (new_count + existing + 1 > kMaxEditsPerRecording)
        throw AppError("A recording can have up to " + std::to_string(kMaxEditsPerRecording)
            + " versions, Main included (this one has " + std::to_string(existing + 1) + ").");
}

// Builds one version or throws. create_versions appends each result before asking for the next, so
// the duplicate check also catches an id repeated within one request.
ProjectVersion make_version(const Project& project, const NewVersion& item, uint32_t order)
{
    if (item.id == kMainVersionId || !is_valid_version_id(item.id) || id_in_use(project.versions, item.id))
        throw AppError("Invalid or duplicate version id");
    if (item.kind != "version" && item.kind != "clip")
        throw AppError("A version's kind is version or clip");
    if (!item.edit_state.is_object())
        throw AppError("Invalid edit state");
    ProjectVersion version;
    version.created_at = record_time_now();
    // Copied rather than read from the clock again, so a new version starts with two equal times.
    version.updated_at = version.created_at;
    version.id = item.id;
    version.name = clean_version_name(item.name, item.kind == "clip" ? "Clip" : "Version");
    version.kind = item.kind;
    version.source = check_version_settings(item.source);
    version.edit_state = normalize_edit_state(item.edit_state);
    version.zoom_effects = item.zoom_effects;
    version.title = item.title ? clean_version_title(*item.title) : std::nullopt;
    version.caption_style = check_version_settings(item.caption_style);
    version.export_settings = check_version_settings(item.export_settings);
    version.order = order;
    return version;
}

void update_main(Project& project, const Document& patch)
{
    if (auto name = find_member(patch, "name"); name && name->is_string()) {
        auto cleaned = clean_version_name(name->get_ref<const std::string&>(), kMainName);
        // Main's usual name is stored as no name at all, so renaming it back to "Main" clears the
        // field.
        project.main_version_name = cleaned == kMainName ? std::nullopt : std::optional(cleaned);
    }
    if (auto settings = find_member(patch, "exportSettings"))
        project.main_export_settings = check_version_settings(*settings);
}

// A key that is absent leaves its field alone. A value of the wrong type is ignored for name and
// order, but for title it clears the stored one, so null removes a title.
void update_named_version(ProjectVersion& version, const Document& patch)
{
    if (auto name = find_member(patch, "name"); name && name->is_string())
        version.name = clean_version_name(name->get_ref<const std::string&>(), version.name);
    if (auto title = find_member(patch, "title"))
        version.title = title->is_string() ? clean_version_title(title->get_ref<const std::string&>()) : std::nullopt;
    if (auto style = find_member(patch, "captionStyle")) {
        version.caption_style = check_version_settings(*style);
        // Of the changes made here only the caption style raises the revision, and it does so even
        // when the same style is sent again.
        ++version.edit_revision;
    }
    if (auto settings = find_member(patch, "exportSettings"))
        version.export_settings = check_version_settings(*settings);
    // Negative and fractional numbers are ignored. Larger ones are capped before the cast, which
    // would otherwise turn 5000000000 into 705032704.
    if (auto order = find_member(patch, "order"); order && order->is_number_unsigned())
        version.order
            = static_cast<uint32_t>(std::min<uint64_t>(order->get<uint64_t>(), std::numeric_limits<uint32_t>::max()));
    version.updated_at = record_time_now();
}

}

core::Json create_versions(Library& library, std::string_view id, const std::vector<NewVersion>& versions)
{
    return project_summary_reply(library, update_project(library, id, [&](Project& project) {
        if (project.status != "ready")
            throw AppError("This project is not ready to edit yet");
        // Checked for the whole batch before the first is added; later, the versions already
        // appended would be counted twice.
        check_room(project, versions.size());
        // New versions go after the highest order in use: with 2 and 7 stored, two new ones get 8
        // and 9. In an empty list the first gets 1.
        uint32_t order = 0;
        for (auto& version : project.versions)
            order = std::max(order, version.order);
        for (auto& item : versions) {
            // An order at the top of its range stays there: a wrap to 0 would sort the new
            // version before every other.
            if (order < std::numeric_limits<uint32_t>::max())
                ++order;
            project.versions.push_back(make_version(project, item, order));
        }
    }));
}

core::Json update_version(Library& library, std::string_view id, std::string_view version_id, const Document& patch)
{
    return project_summary_reply(library, update_project(library, id, [&](Project& project) {
        if (!patch.is_object())
            throw AppError("Invalid version changes");
        if (version_id == kMainVersionId)
            return update_main(project, patch);
        update_named_version(find_project_version(project.versions, version_id), patch);
    }));
}

core::Json set_default_version(Library& library, std::string_view id, std::string_view version_id)
{
    return project_summary_reply(library, update_project(library, id, [&](Project& project) {
        if (version_id == kMainVersionId) {
            // Main as the default is stored as no id.
            project.default_version_id.reset();
            return;
        }
        project.default_version_id = find_project_version(project.versions, version_id).id;
    }));
}

core::Json delete_version(Library& library, std::string_view id, std::string_view version_id)
{
    if (version_id == kMainVersionId)
        throw AppError("Main is the recording's own edit and cannot be deleted. Delete the recording instead.");
    // The id becomes a folder name further down, so its form is checked before a path is built
    // from it.
    if (!is_valid_version_id(version_id))
        throw AppError(version_not_found_message(version_id));
    auto folder = project_dir(library, id);
    // The folder is touched only after this returns, so a refused or failed update leaves the
    // version's files in place.
    auto project = update_project(library, id, [&](Project& project) {
        // Called only to refuse an unknown id, because erase_if would silently remove nothing.
        find_project_version(project.versions, version_id);
        std::erase_if(project.versions, [&](auto& version) { return version.id == version_id; });
        // A deleted default falls back to Main; otherwise the project would name a version that is
        // gone.
        if (project.default_version_id == version_id)
            project.default_version_id.reset();
    });
    // A versions folder that is a link leads out of the project: nothing is removed through it.
    std::error_code error;
    // symlink_status describes the link itself instead of following it, so a link fails the
    // directory test, as does a missing folder.
    if (fs::is_directory(fs::symlink_status(folder / "versions", error)))
        remove_dir_all_quietly(folder / "versions" / std::string(version_id));
    return project_summary_reply(library, std::move(project));
}

}
