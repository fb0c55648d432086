#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovrenic::library {

// The whole project.json of a project folder, or nothing when it cannot be read for any reason.
std::optional<std::string> read_project_file(const std::filesystem::path& folder);

}
