#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrenic::framework {

// The folders whose files pages may load through the asset scheme; empty at start.
class AssetScope {
public:
    // Throws AppError::file when the folder cannot be resolved.
    void allow_directory(const std::filesystem::path& folder);
    std::vector<std::filesystem::path> directories() const;

    // The real file behind an absolute path, when it lies inside an allowed folder at any depth.
    // Paths with ".." components, relative paths, and files whose real location (symlinks
    // followed) is outside every folder are refused.
    std::optional<std::filesystem::path> resolve(std::string_view requested) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_directories;
};

}
