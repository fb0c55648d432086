/*
 * Writes a byte string to a file through POSIX calls, creating or emptying it first, and turns a
 * failed open, write, fsync or close into an AppError.
 */
#include "guide_capture/file_writes.h"

#include "core/app_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovrenic::guide_capture {

void write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool flush)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw core::AppError::file(core::os_error_text(errno));
    // The error code comes in as an argument, so it is read before close can change errno.
    auto fail = [fd](int code) {
        ::close(fd);
        throw core::AppError::file(core::os_error_text(code));
    };
    size_t written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the bytes, so the next one continues from there.
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        written += size_t(n);
    }
    if (flush && ::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0)
        throw core::AppError::file(core::os_error_text(errno));
}

}
