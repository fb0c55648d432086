/*
 * Reaches, reads and replaces files through folder descriptors, so that a path checked once is not
 * resolved again by name. A walk from the root yields an open parent folder and a final name, the
 * pair that the functions taking `parent` and `name` work on. Reads and writes loop until all
 * bytes have moved, and system errors there become AppError::file.
 */
#include "core/opened_path.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/random.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace tovrenic::core {

namespace fs = std::filesystem;

namespace {

FileDescriptor open_folder_at(int at, const char* name)
{
    // O_NOFOLLOW covers only the last component, which is why callers pass one name at a time
    // below the root.
    return FileDescriptor(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw AppError::file(os_error_text(errno));
        bytes.remove_prefix(size_t(written));
    }
}

std::optional<OpenedEntry> open_entry_beneath(const fs::path& root, const fs::path& path)
{
    auto inner = path.lexically_relative(root);
    std::vector<std::string> parts;
    for (const auto& part : inner) {
        auto text = part.string();
        // A path outside the root yields "..", and the root itself yields ".", so both end here.
        if (text.empty() || text == "." || text == "..")
            return std::nullopt;
        parts.push_back(std::move(text));
    }
    if (parts.empty())
        return std::nullopt;
    auto top = open_folder_at(AT_FDCWD, root.c_str());
    if (top.get() < 0)
        return std::nullopt;
    // A second descriptor for the root, so `top` and `parent` can each be owned and moved
    // separately.
    auto parent = open_folder_at(top.get(), ".");
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = open_folder_at(parent.get(), parts[i].c_str());
        if (next.get() < 0)
            return std::nullopt;
        parent = std::move(next);
    }
    return OpenedEntry { std::move(top), std::move(parent), parts.back() };
}

FileDescriptor open_regular_file_at(int parent, const std::string& name)
{
    FileDescriptor file(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return file;
    struct stat facts { };
    if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
        errno = S_ISDIR(facts.st_mode) ? EISDIR : EINVAL;
        return FileDescriptor(-1);
    }
    // Opened without waiting (a pipe would block the open); reads of a regular file never wait.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

bool entry_exists_at(int parent, const std::string& name)
{
    struct stat facts { };
    return ::fstatat(parent, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string read_opened_file(int file)
{
    std::string bytes;
    std::array<char, 64 * 1024> buffer;
    for (off_t at = 0;;) {
        // Reading at an explicit offset starts at byte 0 wherever the descriptor's own position
        // stands, and leaves that position unchanged.
        auto got = ::pread(file, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw AppError::file(os_error_text(errno));
        if (got == 0)
            return bytes;
        bytes.append(buffer.data(), size_t(got));
        at += got;
    }
}

void write_entry_atomic(int parent, const std::string& name, std::string_view bytes)
{
    auto temporary = name + "." + random_hex(8) + std::string(kTempWriteSuffix);
    // The temporary file sits in the same folder because a rename cannot cross file systems.
    // O_EXCL makes a name already taken an error instead of overwriting that file.
    FileDescriptor file(::openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throw AppError::file(os_error_text(errno));
    try {
        write_all(file.get(), bytes);
        // Flushed before the rename, so a crash right after it cannot leave an empty file.
        if (::fsync(file.get()) != 0)
            throw AppError::file(os_error_text(errno));
        // Ownership is released before closing, so the descriptor's destructor cannot close the
        // same number twice.
        if (::close(file.release()) != 0)
            throw AppError::file(os_error_text(errno));
        // The rename swaps the entry in one step: someone opening `name` gets either the old
        // content or the complete new one.
        if (::renameat(parent, temporary.c_str(), parent, name.c_str()) != 0)
            throw AppError::file(os_error_text(errno));
    } catch (const AppError&) {
        ::unlinkat(parent, temporary.c_str(), 0);
        throw;
    }
    ::fsync(parent);
}

}
