#pragma once

#include <filesystem>
#include <string>

namespace tovrenic::platform {

// Moves a file or a folder with everything in it to the user's trash, from where the file manager
// can put it back. Throws AppError with a sentence saying why not, for example when the drive the
// item lies on has no trash.
void move_to_trash(const std::filesystem::path& path);

// The same for the entry `name` of an opened folder, moved relative to that folder so that no
// link swapped into the path meanwhile is followed; `original` is where it is put back.
void move_entry_to_trash(int folder_fd, const std::string& name, const std::filesystem::path& original);

}
