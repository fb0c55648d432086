#pragma once

#include <filesystem>
#include <memory>

namespace tovrenic::platform {

// An exclusive lock on a folder, held by this process until it is dropped or the process ends
// (however it ends: the system releases it). Another process asking for it meanwhile is refused.
class FolderLock {
public:
    // The lock on `folder` (made when missing); none when another process holds it, or when the
    // folder cannot be made or opened.
    static std::unique_ptr<FolderLock> try_take(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
};

}
