#pragma once

#include "framework/facilities/file_drag.h"
#include "framework/hosts/desktop/desktop_host.h"

#include <memory>

#include <webkit2/webkit2.h>

namespace tovrenic::framework {

// GTK drags (XDND on X11) of one file's URI, copy only, from the window's toplevel.
std::unique_ptr<FileDrag> make_gtk_file_drag(DesktopHost::State& state);

// Keeps the file list of each drag that reaches the view from another program (the file URIs of
// its text/uri-list), for take_dropped_files; the web engine goes on handling the drag as before.
void watch_file_drops(WebKitWebView* view);

}
