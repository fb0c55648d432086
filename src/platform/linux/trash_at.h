#pragma once

#include <filesystem>
#include <string>

namespace tovrenic::platform {

// The freedesktop trash for an entry of an opened folder: the entry moves by rename relative to
// that folder, so no path is resolved again between a caller's check and the move. The home
// trash takes items of its own drive, the drive's ".Trash-<uid>" the others.
void trash_entry_at(int folder_fd, const std::string& name, const std::filesystem::path& original);

}
