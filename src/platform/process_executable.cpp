/*
 * Finds a process's program file by reading its exe link under /proc; a link that cannot be read
 * gives none instead of an exception.
 */
#include "platform/process_executable.h"

#include <string>
#include <unistd.h>

namespace tovrenic::platform {

namespace {

std::optional<std::filesystem::path> executable_behind(const std::string& link)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    if (error)
        return std::nullopt;
    auto text = target.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app".
    if (text.ends_with(kDeleted))
        text.resize(text.size() - kDeleted.size());
    return std::filesystem::path(text);
}

}

std::optional<std::filesystem::path> process_executable(int pid)
{
    // Process ids start at 1, so zero and negative values are turned away before a path is built.
    if (pid <= 0)
        return std::nullopt;
    return executable_behind("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::filesystem::path> own_executable()
{
    return executable_behind("/proc/self/exe");
}

}
