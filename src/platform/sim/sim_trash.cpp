/*
 * Moves items into a plain folder by renaming them and keeps their original paths in a list. That
 * list also numbers the next item, so the check for a refusal, the rename and the new list entry
 * happen under one lock. An item is listed only after its rename succeeded; a failed move throws
 * and leaves the list as it was.
 */
#include "platform/sim/sim_trash.h"

#include "core/app_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>

namespace tovrenic::platform {

namespace fs = std::filesystem;

namespace {

fs::path sim_trash_folder()
{
    const char* data_home = std::getenv("XDG_DATA_HOME");
    fs::path base = data_home && *data_home ? fs::path(data_home) : fs::temp_directory_path();
    return base / "tovrenic-sim-trash";
}

}

void SimTrash::move_to_trash(const fs::path& path)
{
    std::lock_guard guard(m_mutex);
    if (m_refusal)
        throw core::AppError(*m_refusal);
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is gone still counts as
    // something to move.
    if (!fs::exists(fs::symlink_status(path, error)))
        throw core::AppError("There is nothing at " + path.string() + ".");
    auto folder = sim_trash_folder();
    fs::create_directories(folder, error);
    // The number keeps items of the same name apart within a run: two files "a.txt" become
    // "1-a.txt" and "2-a.txt".
    auto target = folder / (std::to_string(m_trashed.size() + 1) + "-" + path.filename().string());
    fs::rename(path, target, error);
    if (error)
        throw core::AppError("Could not move " + path.string() + ": " + error.message() + ".");
    m_trashed.push_back(path);
}

void SimTrash::move_entry_to_trash(int folder_fd, const std::string& name, const fs::path& original)
{
    std::lock_guard guard(m_mutex);
    if (m_refusal)
        throw core::AppError(*m_refusal);
    auto folder = sim_trash_folder();
    std::error_code error;
    fs::create_directories(folder, error);
    auto target = folder / (std::to_string(m_trashed.size() + 1) + "-" + name);
    // The name is looked up in the opened folder, while the target is an ordinary path.
    if (::renameat(folder_fd, name.c_str(), AT_FDCWD, target.c_str()) != 0)
        throw core::AppError("Could not move " + original.string() + ": " + std::strerror(errno) + ".");
    m_trashed.push_back(original);
}

void SimTrash::refuse_with(std::optional<std::string> description)
{
    std::lock_guard guard(m_mutex);
    m_refusal = std::move(description);
}

std::vector<fs::path> SimTrash::trashed() const
{
    std::lock_guard guard(m_mutex);
    return m_trashed;
}

SimTrash& sim_trash()
{
    static SimTrash trash;
    return trash;
}

}
