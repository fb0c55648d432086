#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovrenic::core {

// The file's bytes; none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}
