/*
 * Moves one directory entry into a trash folder on its own file system, with an info record of
 * where it came from and when. The entry's device number picks the trash folder, whose subfolders
 * are then made if absent. The info record is claimed before the rename, because the name it gets
 * there is also the entry's name under "files". If the rename fails, the record is removed again,
 * so no record stays for an entry that never moved. Failures reach the caller as AppError.
 */
#include "platform/linux/trash_at.h"

#include "core/app_error.h"
#include "core/file_descriptor.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrenic::platform {

namespace fs = std::filesystem;
using core::AppError;

namespace {

std::string error_text(int error)
{
    return std::strerror(error);
}

struct TrashFolder {
    fs::path top;
    // Where the info file's Path starts: absolute for the home trash, else below `top`'s drive root.
    fs::path relative_to;
};

bool same_device(const fs::path& path, dev_t device)
{
    struct stat facts { };
    return ::stat(path.c_str(), &facts) == 0 && facts.st_dev == device;
}

void make_folder(const fs::path& path, mode_t mode)
{
    // A folder that already exists is accepted, but lstat does not follow links, so a symbolic
    // link in its place is refused.
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
        struct stat facts { };
        if (::lstat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode))
            return;
    }
    throw AppError("this computer could not make the Trash folder " + path.string() + " (" + error_text(errno) + ").");
}

TrashFolder trash_folder_for(const fs::path& original, dev_t device)
{
    fs::path data_home = g_get_user_data_dir();
    std::error_code ignored;
    // The folder must exist before the device check: stat fails on a missing one, which would
    // count as another drive.
    fs::create_directories(data_home, ignored);
    if (same_device(data_home, device))
        return { data_home / "Trash", {} };
    auto top = original.parent_path();
    // Climbs until the parent is on another device or the root is reached. With a drive mounted at
    // /mnt/usb, /mnt/usb/docs/a.txt starts at /mnt/usb/docs and stops at /mnt/usb; user 1000 gets
    // /mnt/usb/.Trash-1000, and the recorded path is docs/a.txt.
    while (top.has_relative_path() && same_device(top.parent_path(), device))
        top = top.parent_path();
    return { top / (".Trash-" + std::to_string(::getuid())), top };
}

std::string deletion_date()
{
    auto now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string escaped_path(const fs::path& path)
{
    // Slashes stay as they are and other reserved bytes become percent codes, so "docs/a b" is
    // recorded as "docs/a%20b".
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(path.c_str(), "/", FALSE), &g_free);
    return escaped.get();
}

// Claims "<name>.trashinfo" (or "<name>.2.trashinfo" and so on) so that no other trashing takes
// the same name; answers the name taken.
std::string claim_info_file(const fs::path& info, const std::string& name, const std::string& record)
{
    for (int attempt = 1; attempt < 1000; ++attempt) {
        auto candidate = attempt == 1 ? name : name + "." + std::to_string(attempt);
        auto file = info / (candidate + ".trashinfo");
        // O_EXCL makes creation itself the test for a free name, so two processes cannot both
        // claim it. A taken "a.txt" leads to "a.txt.2", and so on up to "a.txt.999".
        core::FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0 && errno == EEXIST)
            continue;
        if (out.get() < 0)
            throw AppError("this computer could not write to the Trash (" + error_text(errno) + ").");
        if (::write(out.get(), record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            // Kept because unlink may overwrite errno.
            int saved = errno;
            ::unlink(file.c_str());
            throw AppError("this computer could not write to the Trash (" + error_text(saved) + ").");
        }
        return candidate;
    }
    throw AppError("the Trash holds too many items named " + name + ".");
}

}

void trash_entry_at(int folder_fd, const std::string& name, const fs::path& original)
{
    struct stat facts { };
    // A symbolic link is examined itself, not its target, matching renameat, which moves the link.
    if (::fstatat(folder_fd, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
        throw AppError("There is nothing at " + original.string() + ".");
    auto trash = trash_folder_for(original, facts.st_dev);
    make_folder(trash.top, 0700);
    make_folder(trash.top / "files", 0700);
    make_folder(trash.top / "info", 0700);
    auto recorded = trash.relative_to.empty() ? original : original.lexically_relative(trash.relative_to);
    auto record = "[Trash Info]\nPath=" + escaped_path(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
    auto taken = claim_info_file(trash.top / "info", name, record);
    core::FileDescriptor files(::open((trash.top / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int moved = files.get() < 0 ? -1 : ::renameat(folder_fd, name.c_str(), files.get(), taken.c_str());
    if (moved != 0) {
        int saved = errno;
        ::unlink((trash.top / "info" / (taken + ".trashinfo")).c_str());
        if (saved == EXDEV)
            throw AppError("this computer has no Trash on the drive of " + original.string() + ".");
        throw AppError(error_text(saved) + ".");
    }
}

}
