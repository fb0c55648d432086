/*
 * Adds the commands for the projects in the library: listing, editing, publishing, exporting,
 * importing, versions and captions. The bodies hold no rules of their own; they convert arguments
 * into the library's types and call one library function with the registered Library. Small values
 * come as named JSON arguments, while files come as a raw body whose details are in the headers.
 * Commands about the export folder also share an ExportState, registered as "state", which lasts
 * between calls. Where the user has to pick a file or folder, the body passes in a chooser, so the
 * library code needs no knowledge of the framework's dialogs.
 */
#include "shell/commands/command_areas.h"

#include "library/captions.h"
#include "library/edit_saving.h"
#include "library/exports.h"
#include "library/library_commands.h"
#include "library/publish_storage.h"
#include "library/render_parts.h"
#include "library/version_commands.h"
#include "library/video_import.h"
#include "shell/commands/command_support.h"

#include "core/encoding.h"
#include "framework/facilities/file_drag.h"
#include "platform/known_folders.h"

namespace tovrenic::shell {

namespace {

using library::Document;
using library::Library;

// Bodies dereference the returned temporary within the call expression, which keeps the library
// owned until the library function returns.
std::shared_ptr<Library> library_of(CommandCall& call)
{
    return call.state<Library>("library");
}

std::shared_ptr<library::ExportState> export_state(CommandCall& call)
{
    return call.state<library::ExportState>("state");
}

// Makes one Document per list element and keeps the order: a list of two effects gives two
// documents, an empty list an empty vector.
std::vector<Document> documents(const core::Json& list)
{
    return std::vector<Document>(list.begin(), list.end());
}

// Turns a missing argument into a null Document. The library function therefore sees null both
// when the page leaves the key out and when the value it receives is itself null.
Document optional_document(const CommandCall& call, std::string_view key)
{
    auto value = call.optional_json(key);
    return value ? Document(*value) : Document(nullptr);
}

// Throws at once when the host has no file dialogs, before the library function that would use the
// chooser is entered. The returned closure refers to the dialogs, so it must not outlive them.
library::FileChooser file_chooser(const CommandCall& call)
{
    return [&dialogs = file_dialogs(call), window = call.window_label()](const library::FileDialogRequest& request) {
        return dialogs.pick_file(dialog_options(request, window));
    };
}

// Same as file_chooser except that the dialog picks a folder; the two must not be swapped, since
// both have the same type and the compiler would not notice.
library::FileChooser folder_chooser(const CommandCall& call)
{
    return [&dialogs = file_dialogs(call), window = call.window_label()](const library::FileDialogRequest& request) {
        return dialogs.pick_folder(dialog_options(request, window));
    };
}

}

void add_library_commands(CommandBodies& bodies)
{
    bodies.add(
        "library_dir", [](CommandCall& call) -> CommandResult { return library::library_dir(*library_of(call)); });
    bodies.add(
        "list_projects", [](CommandCall& call) -> CommandResult { return library::list_projects(*library_of(call)); });
    bodies.add("get_project",
        [](CommandCall& call) -> CommandResult { return library::get_project(*library_of(call), call.text("id")); });
    bodies.add("rename_project", [](CommandCall& call) -> CommandResult {
        return library::rename_project(*library_of(call), call.text("id"), call.text("title"), emit_to_all(call.app()));
    });
    // "overwrite" is passed on as an optional, so the library can tell a missing answer from
    // false. The guide commands settle that choice in their bodies instead.
    bodies.add("save_project_edits", [](CommandCall& call) -> CommandResult {
        return library::save_project_edits(*library_of(call), call.text("id"), Document(call.json("editState")),
            documents(call.list("zoomEffects")), call.optional_u64("baseRevision"), call.optional_boolean("overwrite"));
    });
    // The revision is required, so the page has to say which state of the edits it is publishing.
    // Only "versionId" may be left out.
    bodies.add("begin_publish", [](CommandCall& call) -> CommandResult {
        return library::begin_publish(
            *library_of(call), call.text("id"), call.u64("editRevision"), call.optional_text("versionId"));
    });
    // Takes the same id, revision and optional version as begin_publish, plus the message, so the
    // page has to keep those values until the publish ends.
    bodies.add("fail_publish", [](CommandCall& call) -> CommandResult {
        return library::fail_publish(*library_of(call), call.text("id"), call.u64("editRevision"), call.text("message"),
            call.optional_text("versionId"));
    });
    // Unlike the other two publish commands this one reads no named arguments: the call carries a
    // raw body, so its values have to come from the headers.
    bodies.add("finish_publish", [](CommandCall& call) -> CommandResult {
        return library::finish_publish(*library_of(call), request_body(call), request_headers(call));
    });
    bodies.add("write_project_file", [](CommandCall& call) -> CommandResult {
        return library::write_project_file(*library_of(call), request_body(call), request_headers(call));
    });
    bodies.add("save_export", [](CommandCall& call) -> CommandResult {
        return library::save_export(*library_of(call), request_body(call), request_headers(call));
    });
    bodies.add("write_render_part", [](CommandCall& call) -> CommandResult {
        return library::write_render_part(*library_of(call), request_body(call), request_headers(call));
    });
    // Parts are named by project and upload together, so dropping those of one upload needs both
    // ids.
    bodies.add("drop_render_parts", [](CommandCall& call) -> CommandResult {
        return library::drop_render_parts(*library_of(call), call.text("id"), call.text("uploadId"));
    });
    // Changes the ExportState that the two export folder commands below also receive, so what is
    // set here is visible to them.
    bodies.add("set_export_busy", [](CommandCall& call) -> CommandResult {
        return library::set_export_busy(*export_state(call), call.boolean("busy"));
    });
    // The videos and desktop folders have the same type and are told apart only by their position,
    // so keep this order.
    bodies.add("choose_export_folder", [](CommandCall& call) -> CommandResult {
        return library::choose_export_folder(
            *export_state(call), platform::videos_folder(), platform::desktop_folder(), folder_chooser(call));
    });
    bodies.add("save_export_to_folder", [](CommandCall& call) -> CommandResult {
        // The library goes in as a plain pointer taken from a temporary shared pointer. That owner
        // lasts until the function returns, so the pointer must not be kept beyond the call.
        return library::save_export_to_folder(
            *export_state(call), library_of(call).get(), request_body(call), request_headers(call));
    });
    bodies.add("delete_project",
        [](CommandCall& call) -> CommandResult { return library::delete_project(*library_of(call), call.text("id")); });
    // A call without "script" still reaches the library, with a null document in its place.
    bodies.add("save_project_script", [](CommandCall& call) -> CommandResult {
        return library::save_project_script(*library_of(call), call.text("id"), optional_document(call, "script"));
    });
    // The request is converted to a LocalImport before the import starts, so a record that cannot
    // be converted imports nothing.
    bodies.add("import_video", [](CommandCall& call) -> CommandResult {
        return library::import_video(
            *library_of(call), call.record<library::LocalImport>("request"), emit_to_all(call.app()));
    });
    bodies.add("take_dropped_files", [](CommandCall& call) -> CommandResult {
        auto files = core::Json::array();
        // A host without the drag facility gives an empty array, not an error, so the page can
        // treat it like a drop with no files.
        if (auto* drag = call.app().facility<framework::FileDrag>()) {
            // Takes the files of the calling window only, in the order the facility returns them.
            // Two dropped files give an array of two strings.
            for (const auto& file : drag->take_dropped_files(call.window_label()))
                files.push_back(core::to_valid_utf8(file.string()));
        }
        return files;
    });
    // The title is optional; in dialog_options a request without one gives the dialog an empty
    // title.
    bodies.add("pick_video_file", [](CommandCall& call) -> CommandResult {
        return library::pick_video_file(call.optional_text("title"), platform::videos_folder(), file_chooser(call));
    });
    bodies.add("create_versions", [](CommandCall& call) -> CommandResult {
        // The whole list is converted before create_versions is entered, so one entry that cannot
        // be converted stops the command before any version is made.
        return library::create_versions(
            *library_of(call), call.text("id"), call.record<std::vector<library::NewVersion>>("versions"));
    });
    bodies.add("update_version", [](CommandCall& call) -> CommandResult {
        return library::update_version(
            *library_of(call), call.text("id"), call.text("versionId"), Document(call.json("patch")));
    });
    bodies.add("set_default_version", [](CommandCall& call) -> CommandResult {
        return library::set_default_version(*library_of(call), call.text("id"), call.text("versionId"));
    });
    bodies.add("delete_version", [](CommandCall& call) -> CommandResult {
        return library::delete_version(*library_of(call), call.text("id"), call.text("versionId"));
    });
    // Takes the same edit arguments as save_project_edits, with the version's id added; a change
    // to how edits are sent has to be made in both bodies.
    bodies.add("save_version_edits", [](CommandCall& call) -> CommandResult {
        return library::save_version_edits(*library_of(call), call.text("id"), call.text("versionId"),
            Document(call.json("editState")), documents(call.list("zoomEffects")), call.optional_u64("baseRevision"),
            call.optional_boolean("overwrite"));
    });
    bodies.add("set_project_description", [](CommandCall& call) -> CommandResult {
        return library::set_project_description(*library_of(call), call.text("id"), call.text("description"));
    });
    bodies.add("get_caption_track", [](CommandCall& call) -> CommandResult {
        return library::get_caption_track(*library_of(call), call.text("id"));
    });
    // A missing "track" is passed on as a null document, as with the script above.
    bodies.add("save_caption_track", [](CommandCall& call) -> CommandResult {
        return library::save_caption_track(*library_of(call), call.text("id"), optional_document(call, "track"));
    });
}

}
