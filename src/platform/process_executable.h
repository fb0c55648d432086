#pragma once

#include <filesystem>
#include <optional>

namespace tovrenic::platform {

// The program file the process `pid` runs (without the " (deleted)" the system adds once the
// file was replaced); none when the process is gone or belongs to another user.
std::optional<std::filesystem::path> process_executable(int pid);

// The program file this process runs.
std::optional<std::filesystem::path> own_executable();

}
