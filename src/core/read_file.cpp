/*
 * Reads regular files, either whole up to a caller's limit or just their first bytes. Both ways go
 * through open_regular, which hands over an open descriptor with its status, or a result naming
 * the problem. The whole read checks the reported size first and then each chunk, because a file
 * can grow while it is read. A failure comes back as a FileRead without bytes, or as an empty
 * optional where the caller asked for bytes alone.
 */
#include "core/read_file.h"

#include "core/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrenic::core {

namespace {

// Uses MiB just for exact multiples, so the limit in a message is not rounded: 4194304 gives "4
// MiB", 4194305 gives "4194305 bytes".
std::string size_text(uint64_t bytes)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

FileRead problem(FileReadProblem kind, std::string detail = {})
{
    FileRead read;
    read.problem = kind;
    read.detail = std::move(detail);
    return read;
}

FileRead failed(int error)
{
    // ENOTDIR means that something on the way is not a folder, so nothing can exist under that
    // path.
    if (error == ENOENT || error == ENOTDIR)
        return problem(FileReadProblem::Missing);
    return problem(FileReadProblem::Unreadable, std::strerror(error));
}

// Opens the file for reading when it is a regular one. The type is looked at before the file is
// opened (so that no device is ever opened) and again on what was opened (it may have been swapped
// meanwhile); a FIFO put in its place between the two is opened without waiting for a writer.
FileRead open_regular(const std::filesystem::path& path, FileDescriptor& opened, struct stat& status)
{
    if (::stat(path.c_str(), &status) != 0)
        return failed(errno);
    if (!S_ISREG(status.st_mode))
        return problem(FileReadProblem::NotRegular);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return failed(errno);
    if (::fstat(file.get(), &status) != 0)
        return failed(errno);
    if (!S_ISREG(status.st_mode))
        return problem(FileReadProblem::NotRegular);
    // On a refusal `opened` keeps the -1 its caller gave it.
    opened = std::move(file);
    return {};
}

}

std::string FileRead::reason() const
{
    switch (problem) {
    case FileReadProblem::NoProblem:
        return {};
    case FileReadProblem::Missing:
        return "it does not exist";
    case FileReadProblem::NotRegular:
        return "it is not a regular file";
    case FileReadProblem::TooLarge:
        return "it is larger than " + detail;
    case FileReadProblem::Unreadable:
        return "it cannot be read: " + detail;
    }
    return {};
}

FileRead read_regular_file(const std::filesystem::path& path, uint64_t limit)
{
    FileDescriptor file(-1);
    struct stat status {};
    if (auto refused = open_regular(path, file, status); refused.problem != FileReadProblem::NoProblem)
        return refused;
    // Refuses early by the size fstat gave, which also keeps the reserve below within the limit.
    if (uint64_t(status.st_size) > limit)
        return problem(FileReadProblem::TooLarge, size_text(limit));
    std::string bytes;
    bytes.reserve(size_t(status.st_size));
    char chunk[65536];
    while (true) {
        auto got = ::read(file.get(), chunk, sizeof chunk);
        // A signal came before any byte was read, so asking again loses nothing.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return problem(FileReadProblem::Unreadable, std::strerror(errno));
        if (got == 0)
            break;
        // The size held never passes the limit, so this difference cannot wrap. With a limit of
        // 100 and 90 bytes held, a chunk of 10 passes and one of 11 is refused.
        if (uint64_t(got) > limit - bytes.size())
            return problem(FileReadProblem::TooLarge, size_text(limit));
        bytes.append(chunk, size_t(got));
    }
    FileRead read;
    read.bytes = std::move(bytes);
    return read;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, uint64_t limit)
{
    return read_regular_file(path, limit).bytes;
}

std::optional<std::string> read_file_head(const std::filesystem::path& path, size_t count)
{
    FileDescriptor file(-1);
    struct stat status {};
    if (open_regular(path, file, status).problem != FileReadProblem::NoProblem)
        return std::nullopt;
    // Sized first so that read can fill it in place; the resize at the end cuts off what a shorter
    // file left unfilled. One read may give fewer bytes than asked, hence the loop.
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        auto got = ::read(file.get(), bytes.data() + filled, count - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += size_t(got);
    }
    bytes.resize(filled);
    return bytes;
}

}
