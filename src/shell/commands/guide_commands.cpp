/*
 * Adds the commands for written guides: local drafts and their assets, edits made by an agent,
 * exports, and the copies kept in the cloud. Drafts live in the "sops" folder under the library
 * root, and each body works out that path anew from the registered library. Text and records come
 * as named arguments, while files come as a raw body with headers. The two commands that save a
 * whole document take the same store lock, so the page and an agent cannot be given different
 * locks for one store.
 */
#include "shell/commands/command_areas.h"

#include "config/build_values.h"
#include "core/app_error.h"
#include "framework/facilities/clipboard.h"
#include "guides/agent_sops.h"
#include "guides/sop_cloud.h"
#include "guides/sop_exports.h"
#include "guides/sop_store.h"
#include "platform/known_folders.h"
#include "shell/command_helpers.h"
#include "shell/commands/command_support.h"

namespace tovrenic::shell {

namespace {

account::Cloud& cloud_of(const CommandCall& call)
{
    return *call.state<account::Cloud>("cloud");
}

// Only builds the path; nothing here creates the folder or checks that it exists. With a library
// root of /data/lib the result is /data/lib/sops.
std::filesystem::path sops_folder(const CommandCall& call)
{
    return call.state<library::Library>("library")->root() / "sops";
}

// Copies the string byte for byte, zeros included, since the length comes from the iterators and
// not from a terminator. The Bytes type makes the reply binary instead of JSON text.
framework::Bytes as_bytes(const std::string& bytes)
{
    return framework::Bytes(bytes.begin(), bytes.end());
}

// The save dialog of the main window, the only one that may ask for it.
library::FileChooser save_chooser(const CommandCall& call)
{
    // The dialogs are looked up while the chooser is being made, so a host without them fails here
    // and not when the chooser is first used. The closure keeps a reference to the dialogs and its
    // own copy of the window label.
    return [&dialogs = file_dialogs(call), window = call.window_label()](const library::FileDialogRequest& request) {
        return dialogs.save_file(dialog_options(request, window));
    };
}

}

void add_guide_commands(CommandBodies& bodies)
{
    bodies.add("list_sop_drafts",
        [](CommandCall& call) -> CommandResult { return guides::list_sop_drafts(sops_folder(call)); });
    bodies.add("get_sop_draft",
        [](CommandCall& call) -> CommandResult { return guides::get_sop_draft(sops_folder(call), call.text("id")); });
    // The page may leave out "overwrite", which then counts as false, so overwriting has to be
    // asked for. A missing "baseRevision" stays an empty optional.
    bodies.add("save_sop_document", [](CommandCall& call) -> CommandResult {
        return guides::save_sop_document(guides::sop_store_lock(), sops_folder(call), call.text("id"),
            call.json("document"), call.optional_u64("baseRevision"),
            call.optional_boolean("overwrite").value_or(false));
    });
    // The asset's bytes are the body of the call, so its details can only come from the headers.
    bodies.add("write_sop_asset", [](CommandCall& call) -> CommandResult {
        return guides::write_sop_asset(sops_folder(call), request_body(call), request_headers(call));
    });
    bodies.add("read_sop_asset", [](CommandCall& call) -> CommandResult {
        return as_bytes(guides::read_sop_asset(sops_folder(call), call.text("id"), call.text("assetId")));
    });
    bodies.add("delete_sop_draft", [](CommandCall& call) -> CommandResult {
        guides::delete_sop_draft(sops_folder(call), call.text("id"));
        return nullptr;
    });
    // The version and the current time are supplied here, so the caller cannot choose them.
    bodies.add("agent_create_sop", [](CommandCall& call) -> CommandResult {
        return guides::agent_create_sop(sops_folder(call), config::kVersion, now_ms());
    });
    // Differs from save_sop_document in three ways: there is no overwrite choice, a summary is
    // required, and the emitter lets open windows hear of the change.
    bodies.add("agent_save_sop", [](CommandCall& call) -> CommandResult {
        return guides::agent_save_sop(guides::sop_store_lock(), sops_folder(call), call.text("id"),
            call.json("document"), call.optional_u64("expectedRevision"), call.text("summary"),
            emit_to_all(call.app()));
    });
    bodies.add("agent_delete_sop", [](CommandCall& call) -> CommandResult {
        guides::agent_delete_sop(sops_folder(call), call.text("id"), emit_to_all(call.app()));
        return nullptr;
    });
    bodies.add("write_sop_export", [](CommandCall& call) -> CommandResult {
        return guides::write_sop_export(
            sops_folder(call), call.text("id"), call.text("fileName"), call.text("contents"));
    });
    bodies.add("write_sop_export_file", [](CommandCall& call) -> CommandResult {
        return guides::write_sop_export_file(sops_folder(call), request_body(call), request_headers(call));
    });
    bodies.add("copy_rich_text", [](CommandCall& call) -> CommandResult {
        auto* clipboard = call.app().facility<framework::Clipboard>();
        // Copying is the whole purpose of this command, so a missing clipboard is an error here,
        // unlike in upload_screenshot, where the copy is an extra.
        if (!clipboard)
            throw core::AppError("Could not copy: this program has no clipboard here");
        try {
            clipboard->write_rich_text(call.text("html"), call.text("text"));
        } catch (const std::exception& error) {
            // Puts the failure into one sentence for the page: a clipboard error "busy" becomes
            // "Could not copy: busy".
            throw core::AppError(std::string("Could not copy: ") + error.what());
        }
        return nullptr;
    });
    bodies.add("save_export_file", [](CommandCall& call) -> CommandResult {
        // The folders are filled in by position, so their order must match the fields of
        // DownloadFolders.
        guides::DownloadFolders folders { platform::downloads_folder(), platform::desktop_folder(),
            platform::home_folder() };
        // save_chooser runs as an argument, before the save begins. The command therefore needs
        // file dialogs on the host even when the save never opens one.
        return guides::save_export_file(request_body(call), request_headers(call), folders, save_chooser(call));
    });
    bodies.add("read_sop_import_file",
        [](CommandCall& call) -> CommandResult { return guides::read_sop_import_file(call.text("path")); });
    bodies.add("sop_cloud_link", [](CommandCall& call) -> CommandResult {
        return guides::sop_cloud_link(cloud_of(call), sops_folder(call), call.text("id"));
    });
    bodies.add("sop_cloud_begin", [](CommandCall& call) -> CommandResult {
        return guides::sop_cloud_begin(cloud_of(call), sops_folder(call), call.text("id"), call.text("title"));
    });
    bodies.add("sop_cloud_asset", [](CommandCall& call) -> CommandResult {
        return guides::sop_cloud_asset(cloud_of(call), sops_folder(call), call.text("id"), call.text("assetId"));
    });
    // "force" counts as false when it is missing, while a missing "fingerprint" is passed on as an
    // empty optional. The time is taken at the call and handed over, so the function need not read
    // the clock for it.
    bodies.add("sop_cloud_save", [](CommandCall& call) -> CommandResult {
        return guides::sop_cloud_save(cloud_of(call), sops_folder(call), call.text("id"), call.json("document"),
            call.optional_boolean("force").value_or(false), call.optional_text("fingerprint"), now_ms());
    });
    bodies.add("sop_site_status",
        [](CommandCall& call) -> CommandResult { return guides::sop_site_status(cloud_of(call)); });
    bodies.add("editor_sop_call", [](CommandCall& call) -> CommandResult {
        try {
            return guides::editor_sop_call(cloud_of(call), call.text("call"), call.optional_json("args"));
        } catch (const guides::UnknownCallName& error) {
            // Only an unknown name is the fault of the "call" argument. Other errors from the call
            // keep their own type and message, so the page does not mistake them for a wrong name.
            throw call.argument_error("call", error.what());
        }
    });
    bodies.add("editor_sop_frame", [](CommandCall& call) -> CommandResult {
        return guides::editor_sop_frame(cloud_of(call), request_body(call), request_headers(call));
    });
    // The image comes back as a string of bytes and leaves as a binary reply, like read_sop_asset.
    bodies.add("cloud_sop_image", [](CommandCall& call) -> CommandResult {
        return as_bytes(guides::cloud_sop_image(cloud_of(call), call.text("sopId"), call.text("url")));
    });
}

}
