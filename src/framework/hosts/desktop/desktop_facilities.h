#pragma once

#include "framework/facilities/clipboard.h"
#include "framework/facilities/file_dialogs.h"
#include "framework/facilities/global_shortcuts.h"
#include "framework/hosts/desktop/desktop_host.h"

#include <memory>

namespace tovrenic::framework {

// The desktop's clipboard through GTK; every request runs on the main thread.
std::unique_ptr<Clipboard> make_gtk_clipboard(DesktopHost::State& state);

// GtkFileChooserNative pickers shown on the main thread, each belonging to its parent window.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs(DesktopHost::State& state);

// X11 key grabs; presses reach the handler on the main thread.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(DesktopHost::State& state, GlobalShortcuts::Handler handler);

}
