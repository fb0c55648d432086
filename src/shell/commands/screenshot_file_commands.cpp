/*
 * Registers the commands that work on saved screenshots: listing, copying, renaming, deleting,
 * editing, text recognition and export. Handlers resolve the screenshot folder from shared state
 * and pass it with the caller's path to a function in screenshots, which does the work. Image data
 * comes in as a request body, and services such as event broadcasting and the save dialog are
 * passed as arguments.
 */
#include "shell/commands/command_areas.h"

#include "framework/facilities/clipboard.h"
#include "library/library.h"
#include "platform/known_folders.h"
#include "screenshots/screenshot_editor.h"
#include "screenshots/screenshot_export.h"
#include "screenshots/screenshot_files.h"
#include "screenshots/screenshot_folder.h"
#include "screenshots/text_recognition_commands.h"
#include "shell/commands/command_support.h"

namespace tovrenic::shell {

namespace {

namespace fs = std::filesystem;

// The key is a parameter because the folder is not registered under one name for every command:
// recognize_text asks for it as "screenshots", the other users here take the default "dir".
fs::path screenshot_folder(const CommandCall& call, std::string_view key = "dir")
{
    return call.state<screenshots::ScreenshotDir>(key)->path;
}

// A save dialog of the calling window.
library::FileChooser save_chooser(const CommandCall& call)
{
    // The label is stored in the closure as its own value, while the dialogs are held by reference
    // and must outlive the chooser. Passing the label is what ties the dialog to the calling
    // window.
    return [&dialogs = file_dialogs(call), window = call.window_label()](const library::FileDialogRequest& request) {
        return dialogs.save_file(dialog_options(request, window));
    };
}

// Copies the string byte by byte, zero bytes included, into the type that stands for binary data,
// so the file's contents are returned as bytes and not as text.
framework::Bytes as_bytes(const std::string& bytes)
{
    return framework::Bytes(bytes.begin(), bytes.end());
}

}

void add_screenshot_file_commands(CommandBodies& bodies)
{
    bodies.add("list_screenshots",
        [](CommandCall& call) -> CommandResult { return screenshots::list_screenshots(screenshot_folder(call)); });
    bodies.add("copy_screenshot", [](CommandCall& call) -> CommandResult {
        return screenshots::copy_screenshot(
            screenshot_folder(call), call.text("path"), call.app().facility<framework::Clipboard>());
    });
    // The title is passed on as given, next to the path of the file to rename. Like the delete
    // command below, this also hands over a broadcaster made from the application, through which a
    // change can be announced to more than the calling window.
    bodies.add("rename_screenshot", [](CommandCall& call) -> CommandResult {
        return screenshots::rename_screenshot(
            screenshot_folder(call), call.text("path"), call.text("title"), emit_to_all(call.app()));
    });
    bodies.add("delete_screenshot", [](CommandCall& call) -> CommandResult {
        return screenshots::delete_screenshot(screenshot_folder(call), call.text("path"), emit_to_all(call.app()));
    });
    bodies.add("open_screenshot_editor", [](CommandCall& call) -> CommandResult {
        return screenshots::open_screenshot_editor(call.app(), screenshot_folder(call), call.text("path"));
    });
    bodies.add("read_screenshot_edit", [](CommandCall& call) -> CommandResult {
        return screenshots::read_screenshot_edit(screenshot_folder(call), call.text("path"));
    });
    bodies.add("read_screenshot_file", [](CommandCall& call) -> CommandResult {
        return as_bytes(screenshots::read_screenshot_file(screenshot_folder(call), call.text("path")));
    });
    // The document is optional, and its absence is passed on as an empty optional, distinct from
    // an empty text.
    bodies.add("write_screenshot_document", [](CommandCall& call) -> CommandResult {
        return screenshots::write_screenshot_document(
            screenshot_folder(call), call.text("path"), call.optional_text("document"));
    });
    // The edit comes as a body with headers, so unlike its neighbours this command reads no path
    // argument here; the application is passed as well.
    bodies.add("write_screenshot_edit", [](CommandCall& call) -> CommandResult {
        return screenshots::write_screenshot_edit(
            call.app(), screenshot_folder(call), request_body(call), request_headers(call));
    });
    // Held in a local so that the library stays alive while its root is in use during the call.
    bodies.add("recognize_text", [](CommandCall& call) -> CommandResult {
        auto library = call.state<library::Library>("library");
        return screenshots::recognize_text(screenshot_folder(call, "screenshots"), library->root(), call.text("path"));
    });
    bodies.add("recognize_text_bytes",
        [](CommandCall& call) -> CommandResult { return screenshots::recognize_text_bytes(request_body(call)); });
    // The picture to export is the request body, not a file in the screenshot folder, which is why
    // no folder is passed. Both the Desktop and the home folder go along as found, without a check
    // here that they exist.
    bodies.add("export_screenshot", [](CommandCall& call) -> CommandResult {
        return screenshots::export_screenshot(request_body(call), request_headers(call), platform::desktop_folder(),
            platform::home_folder(), save_chooser(call));
    });
    // In contrast to the export above, this starts from a screenshot already on disk, named by its
    // path, and is given the Desktop folder only.
    bodies.add("save_screenshot", [](CommandCall& call) -> CommandResult {
        return screenshots::save_screenshot(
            screenshot_folder(call), call.text("path"), platform::desktop_folder(), save_chooser(call));
    });
}

}
