#pragma once

#include "core/json.h"
#include "library/file_chooser.h"
#include "library/library.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::recording {

// Puts one file on the clipboard as a file, not as its contents; throws what failed. Called on
// the blocking pool.
using FileClipboard = std::function<void(const std::filesystem::path& file)>;

// The copy_file command: puts a file of the library on the clipboard; answers null.
core::Json copy_file(const library::Library& library, std::string_view path, const FileClipboard& clipboard);

// The save_file_as command: asks where to save a copy of a file of the library, offering a name
// made from `suggested` (else the file's own name) and starting in `start_folder`, then copies
// it there, replacing only the file the user chose. Answers the chosen path, or null when the
// user cancels.
core::Json save_file_as(const library::Library& library, std::string_view path,
    const std::optional<std::string>& suggested, const std::optional<std::filesystem::path>& start_folder,
    const library::FileChooser& choose_destination);

}
