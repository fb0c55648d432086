/*
 * Replaces, creates, copies and moves files so that a reader sees either the old entry or the
 * complete new one. Data first goes into a randomly named sibling, which is flushed and closed
 * before it gets its final name by a rename or, for targets that must not be replaced, by a rename
 * or hard link that fails when the name is taken. The folder is then flushed so that the new name
 * reaches the disk too. Callers may also run the two halves separately, writing the sibling early
 * and moving it later.
 */
#include "core/atomic_write.h"

#include "core/app_error.h"
#include "core/file_descriptor.h"
#include "core/random.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovrenic::core {

namespace {

// Reads errno, so it must be called before any other system call can overwrite it.
std::string describe_errno(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

void write_all(int fd, std::string_view content, const std::filesystem::path& path)
{
    const char* data = content.data();
    size_t left = content.size();
    // A write may take only part of the data. If 4 of 10 bytes are accepted, the pointer moves on
    // by 4 and the remaining 6 are offered again. Empty content skips the loop and leaves an empty
    // file.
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
    // A bare file name has an empty parent path, which stands for the current folder. Failures
    // here are not reported, since the file already has its new name by then.
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return;
    ::fsync(fd.get());
}

// Creates "<target>.<random>.tmp-write" beside the target, fills it, then flushes and closes it.
template<typename Fill>
std::filesystem::path write_flushed_sibling(const std::filesystem::path& target, Fill&& fill, mode_t mode = 0644)
{
    // The sibling shares the target's folder so that the later rename stays within one file
    // system, where it is atomic.
    auto temp = target;
    temp += "." + random_hex(8) + std::string(kTempWriteSuffix);
    // O_EXCL makes the open fail if the random name already exists, so another file is never
    // overwritten. The umask can still take bits away from the mode.
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        throw AppError::file(describe_errno("could not create", temp));
    try {
        fill(fd.get(), temp);
        // The data must be on disk before the rename; otherwise a crash could leave the final name
        // pointing at incomplete content.
        if (::fsync(fd.get()) != 0)
            throw AppError::file(describe_errno("could not flush", temp));
        // Released first so that the descriptor's owner does not close it a second time, and
        // closed by hand because close can report a late write error.
        if (::close(fd.release()) != 0)
            throw AppError::file(describe_errno("could not close", temp));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    return temp;
}

// Gives the file the new name unless something already has it: false then, and nothing moved.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The kernel checks for an existing entry and renames in one step, so a file created in
    // between by another process is not replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // EINVAL and ENOSYS mean that the file system or kernel lacks this kind of rename, and only
    // they lead to the hard link below.
    if (errno != EINVAL && errno != ENOSYS)
        throw AppError::file(describe_errno("could not create", to));
    // A file system without the no-replace rename: a hard link cannot replace an entry either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw AppError::file(describe_errno("could not create", to));
    }
    ::unlink(from.c_str());
    return true;
}

std::filesystem::path write_flushed_sibling(
    const std::filesystem::path& target, std::string_view content, mode_t mode = 0644)
{
    return write_flushed_sibling(
        target, [content](int fd, const std::filesystem::path& temp) { write_all(fd, content, temp); }, mode);
}

// "<system message> (os error N)" for the errno of the failed call.
std::string os_error()
{
    return os_error_text(errno);
}

// From the start of the open file, wherever its offset stands.
void copy_contents(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    // Reads at its own position with pread, so the source descriptor's offset is neither used nor
    // changed.
    for (off_t at = 0;;) {
        ssize_t count = ::pread(from, buffer.data(), buffer.size(), at);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw AppError::file(os_error());
        if (count == 0)
            return;
        at += count;
        // Each block is written out in full before the next read, however many partial writes that
        // takes.
        for (ssize_t done = 0; done < count;) {
            ssize_t written = ::write(to, buffer.data() + done, size_t(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throw AppError::file(os_error());
            done += written;
        }
    }
}

// 0600 when the owner asked for it or the target's folder shuts out everyone else, else 0644.
mode_t file_mode(const std::filesystem::path& target, bool owner_only)
{
    if (owner_only)
        return 0600;
    struct stat folder { };
    auto parent = target.parent_path();
    // Any permission bit for group or others in the folder gives 0644: 0700 & 077 is 0, while 0755
    // & 077 is 055. A folder that cannot be examined also gives 0644.
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && (folder.st_mode & 077) == 0)
        return 0600;
    return 0644;
}

void replace_with(const std::filesystem::path& temp, const std::filesystem::path& target)
{
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // The error text is built before the unlink, which could change errno.
        auto error = AppError::file(describe_errno("could not replace", target));
        ::unlink(temp.c_str());
        throw error;
    }
    sync_folder(target.parent_path());
}

}

void write_file_atomic(const std::filesystem::path& target, std::string_view content, const AtomicWriteOptions& options)
{
    // Done first because the sibling is created in the same folder, and the mode is chosen by
    // looking at that folder.
    if (options.create_folders && target.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            throw AppError::file("could not create " + target.parent_path().string() + ": " + error.message());
    }
    replace_with(write_flushed_sibling(target, content, file_mode(target, options.owner_only)), target);
}

void copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target)
{
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0)
        throw AppError::file(os_error());
    copy_file_atomic(from.get(), target);
}

void copy_file_atomic(int source, const std::filesystem::path& target)
{
    // The copy's mode comes from the target's folder, not from the source file's permissions.
    replace_with(
        write_flushed_sibling(
            target, [&](int fd, const std::filesystem::path&) { copy_contents(source, fd); }, file_mode(target, false)),
        target);
}

std::optional<std::filesystem::path> write_file_atomic_new(
    std::span<const std::filesystem::path> targets, std::string_view content)
{
    if (targets.empty())
        return std::nullopt;
    // Only one sibling is written, beside the first target, and then offered to each name in turn.
    // This is why all targets must share a folder.
    auto temp = write_flushed_sibling(targets.front(), content, file_mode(targets.front(), false));
    try {
        for (const auto& target : targets) {
            // With the targets "a.txt" and "a-1.txt", an existing "a.txt" gives false here and the
            // same sibling is tried as "a-1.txt".
            if (move_without_replacing(temp, target)) {
                sync_folder(target.parent_path());
                return target;
            }
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    ::unlink(temp.c_str());
    return std::nullopt;
}

// The caller owns the returned file: it stays on disk until it is moved into place or deleted.
std::filesystem::path write_flushed_sibling_of(const std::filesystem::path& target, std::string_view content)
{
    return write_flushed_sibling(target, content, file_mode(target, false));
}

void flush_file(const std::filesystem::path& path)
{
    // Opened for writing without O_TRUNC, so the existing content is kept.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw AppError::file(describe_errno("could not open", path));
    if (::fsync(fd.get()) != 0)
        throw AppError::file(describe_errno("could not flush", path));
    if (::close(fd.release()) != 0)
        throw AppError::file(describe_errno("could not close", path));
}

void move_into_place(const std::filesystem::path& flushed, const std::filesystem::path& target)
{
    replace_with(flushed, target);
}

std::optional<std::filesystem::path> move_file_atomic_new(
    const std::filesystem::path& source, std::span<const std::filesystem::path> targets)
{
    auto from = source;
    // On another file system the file is copied beside the targets once, and the copy is moved.
    std::optional<std::filesystem::path> copy;
    try {
        for (const auto& target : targets) {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno == EEXIST)
                    continue;
                // EXDEV means source and target lie on different file systems. The copy is made at
                // most once, beside the target being tried, and from then on the copy is what gets
                // renamed.
                if (errno == EXDEV && !copy) {
                    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
                    if (input.get() < 0)
                        throw AppError::file(describe_errno("could not open", source));
                    copy = write_flushed_sibling(
                        target, [&](int fd, const std::filesystem::path&) { copy_contents(input.get(), fd); },
                        file_mode(target, false));
                    from = *copy;
                }
                // Reached with the fresh copy, or with the source itself when the first rename
                // failed for another reason. It retries, falls back to a hard link where needed,
                // and throws on real errors.
                if (!move_without_replacing(from, target))
                    continue;
            }
            sync_folder(target.parent_path());
            // After a copy the source still exists, and it is deleted only once the copy has its
            // final name. After a plain rename there is nothing left to delete.
            if (copy)
                ::unlink(source.c_str());
            return target;
        }
    } catch (...) {
        // Only the copy is cleaned up; the source has not been touched at this point.
        if (copy)
            ::unlink(copy->c_str());
        throw;
    }
    // Every name was taken, so the copy is dropped and the caller still has the source.
    if (copy)
        ::unlink(copy->c_str());
    return std::nullopt;
}

}
