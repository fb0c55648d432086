/*
 * Registers three commands for finished recordings, each of which reads its arguments from the
 * call and forwards them, with the library, to a function in recording. Desktop services are
 * passed along as callables, one that writes a file to the clipboard and one that opens a save
 * dialog, so the application object itself is not handed over.
 */
#include "shell/commands/command_areas.h"

#include "framework/facilities/clipboard.h"
#include "library/library.h"
#include "platform/known_folders.h"
#include "recording/finished_files.h"
#include "recording/quick_recording.h"
#include "shell/commands/command_support.h"

#include <system_error>

namespace tovrenic::shell {

namespace {

library::Library& library_of(const CommandCall& call)
{
    return *call.state<library::Library>("library");
}

recording::FileClipboard file_clipboard(const CommandCall& call)
{
    // The lookup happens while the callable is being built, so a missing clipboard fails the
    // command before copy_file is entered.
    auto* clipboard = call.app().facility<framework::Clipboard>();
    if (!clipboard)
        throw core::AppError("This program cannot use the clipboard.");
    return [clipboard](const std::filesystem::path& file) { clipboard->write_file(file); };
}

// The save dialog has no title and belongs to no window.
library::FileChooser save_chooser(const CommandCall& call)
{
    // Only a reference to the dialogs is captured, so the chooser must not outlive them.
    return [&dialogs = file_dialogs(call)](const library::FileDialogRequest& request) {
        return dialogs.save_file(dialog_options(request, ""));
    };
}

// The user's Desktop folder when it exists; otherwise the dialog starts where it likes.
std::optional<std::filesystem::path> existing_desktop_folder()
{
    auto desktop = platform::desktop_folder();
    std::error_code error;
    // The error_code overload makes a folder that cannot be examined count as missing instead of
    // throwing, and the test of desktop has to come first because the path is dereferenced right
    // after it.
    if (!desktop || !std::filesystem::is_directory(*desktop, error))
        return std::nullopt;
    return desktop;
}

}

void add_quick_recording_commands(CommandBodies& bodies)
{
    bodies.add("finish_quick_recording", [](CommandCall& call) -> CommandResult {
        return recording::finish_quick_recording(library_of(call), call.text("id"), call.text("name"));
    });
    bodies.add("copy_file", [](CommandCall& call) -> CommandResult {
        return recording::copy_file(library_of(call), call.text("path"), file_clipboard(call));
    });
    bodies.add("save_file_as", [](CommandCall& call) -> CommandResult {
        return recording::save_file_as(library_of(call), call.text("path"), call.optional_text("suggested"),
            existing_desktop_folder(), save_chooser(call));
    });
}

}
