#pragma once

#include <filesystem>

namespace tovrenic::platform {

// The freedesktop trash through GLib: the item goes to the home trash, or to the trash at the top
// of its own drive, with a .trashinfo record beside it.
void glib_move_to_trash(const std::filesystem::path& path);

}
