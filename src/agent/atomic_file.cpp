/*
 * Replaces a file's content by writing a temporary file beside it and renaming that over the
 * target, so readers see either the old bytes or the new.
 */
#include "agent/atomic_file.h"

#include "core/app_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovrenic::agent {

namespace {

[[noreturn]] void fail(int code)
{
    throw core::AppError::file(core::os_error_text(code));
}

}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            throw core::AppError::file(core::os_error_text(error));
    }
    // The same folder keeps the rename within one file system.
    auto temporary = path;
    temporary.replace_extension("tmp-write");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may be partial: after 4 of 10 bytes, the next one starts at offset 4 with 6
        // left.
        auto result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0) {
            // Saved first, as close may overwrite errno.
            int code = errno;
            ::close(fd);
            fail(code);
        }
        written += static_cast<size_t>(result);
    }
    // Flushed before the rename, so the target's name never refers to unwritten data.
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        fail(code);
    }
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        fail(errno);
}

}
