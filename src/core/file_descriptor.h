#pragma once

#include <cstdint>
#include <string_view>
#include <unistd.h>

namespace tovrenic::core {

// Owns an open file descriptor (negative: none) and closes it when dropped.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }

    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Writes all of `bytes` to `fd` from `offset` on, going on after an interrupted or short write.
// Failures throw AppError::file with the system's text.
void write_all_at(int fd, std::string_view bytes, uint64_t offset);

}
