#pragma once

#include "core/file_descriptor.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrenic::framework {

struct OpenedFile {
    std::shared_ptr<core::FileDescriptor> file;
    // Where the opened file really lies.
    std::filesystem::path real_path;
    uint64_t size { 0 };
};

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

    // The requested file opened for reading, once the opened file itself is known to be a regular
    // file inside an allowed folder: what is checked is what was opened, so a folder swapped for a
    // link between a check and the read serves nothing outside. Nothing when refused.
    std::optional<OpenedFile> open(std::string_view requested) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_directories;
};

}
