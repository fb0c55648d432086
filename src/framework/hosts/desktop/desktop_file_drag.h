#pragma once

#include "framework/facilities/file_drag.h"
#include "framework/hosts/desktop/desktop_host.h"

#include <memory>

namespace tovrenic::framework {

// GTK drags (XDND on X11) of one file's URI, copy only, from the window's toplevel.
std::unique_ptr<FileDrag> make_gtk_file_drag(DesktopHost::State& state);

}
