#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tovrenic::shell {

// Where the running program lies: the folder the package's files replace, and the executable's name.
struct InstalledProgram {
    std::filesystem::path folder;
    std::string executable_name;

    std::filesystem::path executable() const { return folder / executable_name; }
};

// From /proc/self/exe.
InstalledProgram running_program();

// Installs an update package: a zip archive of the program's files, laid out as they lie in the
// installed folder, the executable among them. Everything is unpacked and flushed in a staging
// folder beside the installed files first; then each file is renamed over its old copy (the
// executable last), so no file is ever seen half-written. Links, absolute names and names that
// climb out of the folder are refused. Throws AppError with a clause without a final period.
void install_update_archive(std::span<const uint8_t> archive, const InstalledProgram& program);

// Replaces the process with a fresh start of `executable`, passing `arguments` (those after the
// program path). Open descriptors are not handed on. Returns only by throwing AppError.
[[noreturn]] void restart_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}
