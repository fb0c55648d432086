#include "core/atomic_write.h"

#include "core/app_error.h"
#include "core/random.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tovrenic::core {

namespace {

std::string describe_errno(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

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

void write_all(int fd, std::string_view content, const std::filesystem::path& path)
{
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw AppError::file(describe_errno("could not write", path));
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void sync_folder(const std::filesystem::path& folder)
{
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return;
    ::fsync(fd.get());
}

}

void write_file_atomic(const std::filesystem::path& target, std::string_view content)
{
    auto folder = target.parent_path();
    auto temp = target;
    temp += "." + random_hex(8) + std::string(kTempWriteSuffix);

    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throw AppError::file(describe_errno("could not create", temp));
    try {
        write_all(fd.get(), content, temp);
        if (::fsync(fd.get()) != 0)
            throw AppError::file(describe_errno("could not flush", temp));
        if (::close(fd.release()) != 0)
            throw AppError::file(describe_errno("could not close", temp));
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw AppError::file(describe_errno("could not replace", target));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    sync_folder(folder);
}

}
