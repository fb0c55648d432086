#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::library {

// What a file or folder dialog shows when it opens.
struct FileDialogRequest {
    // Nothing: the dialog's own default title.
    std::optional<std::string> title;
    // Nothing: wherever the dialog starts by itself.
    std::optional<std::filesystem::path> start_folder;
    // One filter of the listed extensions (without dots) under this name; none when empty.
    std::string filter_name;
    std::vector<std::string> filter_extensions;
    // The name a save dialog offers; empty: none.
    std::string file_name {};
};

// Shows a dialog and blocks until the user answers: the chosen path, or nothing when cancelled.
// Called on the blocking pool, never on the main thread.
using FileChooser = std::function<std::optional<std::filesystem::path>(const FileDialogRequest& request)>;

}
