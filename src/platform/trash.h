#pragma once

#include <filesystem>

namespace tovrenic::platform {

// Moves a file or a folder with everything in it to the user's trash, from where the file manager
// can put it back. Throws AppError with a sentence saying why not, for example when the drive the
// item lies on has no trash.
void move_to_trash(const std::filesystem::path& path);

}
