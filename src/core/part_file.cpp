/*
 * Writes a file through one owned descriptor, where -1 means closed. Writing is possible until the
 * file is closed, and the destructor closes whatever is still open.
 */
#include "core/part_file.h"

#include "core/app_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovrenic::core {

namespace {

[[noreturn]] void fail_file(int code)
{
    throw AppError::file(os_error_text(code));
}

}

PartFile::PartFile(const std::filesystem::path& path)
    : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
{
    if (m_fd < 0)
        fail_file(errno);
}

void PartFile::write(std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail_file(errno);
        }
        // A write may take only part of the bytes; the rest goes round again.
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void PartFile::sync_and_close()
{
    if (::fsync(m_fd) != 0)
        fail_file(errno);
    // Cleared before closing, so even a failed close is not repeated by the destructor.
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail_file(errno);
}

void PartFile::close_quietly()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}
