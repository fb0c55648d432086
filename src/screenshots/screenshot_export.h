#pragma once

#include "core/json.h"
#include "library/file_chooser.h"
#include "library/library.h"
#include "library/raw_request.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

// The name an exported picture is saved under: the first 120 characters of the page's name made
// safe, one ".png", ".jpg" or ".jpeg" ending and every leading "." removed ("Tovrenic Screenshot"
// when nothing is left), then "." and the extension.
std::string export_file_name(std::string_view name, std::string_view extension);

// Writes the PNG or JPEG body (x-format, x-file-name) under a free name in the export folder, or,
// with x-dialog "1", where the user picks. `desktop` and `home` are the candidate export folders,
// in that order; `choose_destination` runs on the blocking pool. Answers the written path, or
// null when the user cancels.
core::Json export_screenshot(const library::RequestBody& body, const library::RequestHeaders& headers,
    const std::optional<std::filesystem::path>& desktop, const std::optional<std::filesystem::path>& home,
    const library::FileChooser& choose_destination);

// Copies a screenshot of the folder where the user picks, starting on the Desktop when there is
// one; answers the chosen path, or null when the user cancels.
core::Json save_screenshot(const std::filesystem::path& folder, std::string_view path,
    const std::optional<std::filesystem::path>& desktop, const library::FileChooser& choose_destination);

}
