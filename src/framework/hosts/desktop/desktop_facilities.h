#pragma once

#include "framework/facilities/clipboard.h"
#include "framework/facilities/file_dialogs.h"
#include "framework/facilities/global_shortcuts.h"
#include "framework/facilities/tray.h"
#include "framework/hosts/desktop/desktop_host.h"

#include <memory>

namespace tovrenic::framework {

// The desktop's clipboard through GTK; every request runs on the main thread.
std::unique_ptr<Clipboard> make_gtk_clipboard(DesktopHost::State& state);

// GtkFileChooserNative pickers shown on the main thread, each belonging to its parent window.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs(DesktopHost::State& state);

// A StatusNotifierItem icon (Ayatana AppIndicator) with a GTK menu.
std::unique_ptr<Tray> make_indicator_tray(DesktopHost::State& state, Tray::PickHandler on_pick);

// X11 key grabs; presses reach the handler on the main thread.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(DesktopHost::State& state, GlobalShortcuts::Handler handler);

}
