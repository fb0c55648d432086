/*
 * Decides which local files may be read by comparing their real locations with a list of allowed
 * folders. The list holds folders in canonical form, so both lookups compare like with like.
 * resolve judges a path by name and answers with another path, while open opens first and then
 * judges the descriptor it holds. One mutex guards the list, and the file system work is done
 * before it is taken.
 */
#include "framework/asset_scope.h"

#include "core/app_error.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace tovrenic::framework {

namespace {

// Compares whole path components, not characters: folder /a/b holds /a/b/c.txt, but not
// /a/bc/c.txt, since "b" and "bc" differ. The folder itself does not count, because nothing of the
// file path is left over.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& file)
{
    auto folder_end = folder.end();
    auto [folder_mismatch, file_mismatch] = std::mismatch(folder.begin(), folder_end, file.begin(), file.end());
    return folder_mismatch == folder_end && file_mismatch != file.end();
}

bool acceptable_request(std::string_view requested)
{
    // A path handed on as a C string ends at its first NUL, so the name opened would differ from
    // the name checked.
    if (requested.find('\0') != std::string_view::npos)
        return false;
    std::filesystem::path path(requested);
    if (!path.is_absolute())
        return false;
    for (const auto& part : path) {
        if (part == "..")
            return false;
    }
    return true;
}

}

void AssetScope::allow_directory(const std::filesystem::path& folder)
{
    std::error_code error;
    auto real = std::filesystem::canonical(folder, error);
    if (error)
        throw core::AppError::file(folder.string() + ": " + error.message());
    std::lock_guard lock(m_mutex);
    // Compared after links are followed, so a folder allowed again through a symlink adds no
    // second entry.
    if (std::find(m_directories.begin(), m_directories.end(), real) == m_directories.end())
        m_directories.push_back(real);
}

std::vector<std::filesystem::path> AssetScope::directories() const
{
    std::lock_guard lock(m_mutex);
    return m_directories;
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view requested) const
{
    if (!acceptable_request(requested))
        return std::nullopt;
    std::filesystem::path path(requested);
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(real, error))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (const auto& folder : m_directories) {
        if (lies_within(folder, real))
            return real;
    }
    return std::nullopt;
}

std::optional<OpenedFile> AssetScope::open(std::string_view requested) const
{
    if (!acceptable_request(requested))
        return std::nullopt;
    // Not blocking, so that a pipe put in the file's place cannot hold the server's thread.
    auto file = std::make_shared<core::FileDescriptor>(
        ::open(std::string(requested).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file->get() < 0)
        return std::nullopt;
    struct stat facts {};
    if (::fstat(file->get(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return std::nullopt;
    std::error_code error;
    // On Linux this link names the file the descriptor holds, whatever the requested path points
    // to by now.
    auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file->get()), error);
    if (error || !real.is_absolute())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (const auto& folder : m_directories) {
        if (lies_within(folder, real))
            return OpenedFile { std::move(file), std::move(real), static_cast<uint64_t>(facts.st_size) };
    }
    return std::nullopt;
}

}
