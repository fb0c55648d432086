/*
 * Replaces the installed program's files with those of a zip package and starts the program again.
 * An install checks and unpacks each entry into a staging folder, and only when the whole archive
 * has passed does it rename the files into place, so a damaged or refused package leaves the
 * installed files alone. The location should be read with running_program before an install, since
 * the result is then passed to install_update_archive and names the executable to restart. Errors
 * are thrown as AppError, while clean-up failures are ignored.
 */
#include "shell/updater_install.h"

#include "core/app_error.h"
#include "core/file_descriptor.h"

#include <zip.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace tovrenic::shell {

namespace fs = std::filesystem;

namespace {

using core::FileDescriptor;

using core::AppError;

// Discarding frees the archive without writing anything back, which suits one opened only for
// reading.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};


// Removes the staging folder however the install ends.
class StagingFolder {
public:
    // A leftover folder of the same name is cleared first, because create_directory returns false
    // for one that exists and that counts as a failure here.
    explicit StagingFolder(fs::path path)
        : m_path(std::move(path))
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        std::error_code error;
        if (!fs::create_directory(m_path, error))
            throw AppError(
                "the folder " + m_path.parent_path().string() + " can't be written to (" + error.message() + ")");
    }
    ~StagingFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Reads errno, so it must be called before another system call can overwrite it.
std::string system_error_text()
{
    return std::strerror(errno);
}

// A relative name inside the folder, or nothing.
std::optional<fs::path> safe_entry_name(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path path(name);
    // The test runs on the raw parts, before normalising, so "lib/../app" is refused even though
    // it would come out as the harmless-looking "app".
    for (const auto& part : path) {
        if (part == "..")
            return std::nullopt;
    }
    // Normalising gives one spelling per file: "./lib/a.so" becomes "lib/a.so", and "./app" can
    // match the executable's name. A name that comes down to the folder itself is refused.
    auto normal = path.lexically_normal();
    if (normal.empty() || normal == "." || normal.is_absolute())
        return std::nullopt;
    return normal;
}

// A rename is recorded in the folder, so the folder is flushed as well as the file. This is best
// effort: a failure to open or flush it is ignored.
void fsync_folder(const fs::path& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Copies one entry in blocks of up to 64 KiB. The target's parent folder must exist already.
void unpack_file(zip_t* archive, zip_uint64_t index, const fs::path& target, mode_t mode)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        throw AppError(
            "the package's file " + target.filename().string() + " can't be read (" + zip_strerror(archive) + ")");
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0)
        throw AppError("the file " + target.string() + " can't be written (" + system_error_text() + ")");
    char buffer[64 * 1024];
    while (true) {
        zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
        if (got < 0)
            throw AppError("the package's file " + target.filename().string() + " is damaged ("
                + zip_file_strerror(entry.get()) + ")");
        if (got == 0)
            break;
        // write may take fewer bytes than asked, so the loop carries on from where it stopped; a
        // call interrupted by a signal is repeated.
        for (zip_int64_t written = 0; written < got;) {
            ssize_t step = ::write(fd.get(), buffer + written, static_cast<size_t>(got - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0)
                throw AppError("the file " + target.string() + " can't be written (" + system_error_text() + ")");
            written += step;
        }
    }
    // The umask can strip bits from the mode given to open, so fchmod sets it exactly. The
    // descriptor is released into close so that its owner doesn't close it twice, and a close
    // error still counts as a failed write.
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        throw AppError("the file " + target.string() + " can't be written (" + system_error_text() + ")");
}

// Entries without Unix attributes count as plain files with mode 0644. For Unix entries the file
// type and permissions lie in the upper 16 bits, so 0x81ED0000 gives 0100755, a regular file with
// 0755.
mode_t entry_mode(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
        return S_IFREG | 0644;
    return static_cast<mode_t>(attributes >> 16);
}

}

InstalledProgram running_program()
{
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw AppError("the program's own file can't be found (" + error.message() + ")");
    // Once the file has been replaced, the kernel names the running image this way.
    auto name = executable.filename().string();
    // The suffix is cut off so that the path names the file now installed there: "app (deleted)"
    // becomes "app".
    constexpr std::string_view kReplaced = " (deleted)";
    if (name.ends_with(kReplaced))
        name.resize(name.size() - kReplaced.size());
    return { executable.parent_path(), name };
}

void install_update_archive(std::span<const uint8_t> archive_bytes, const InstalledProgram& program)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: the bytes are not copied and must outlive the
    // archive.
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (!source)
        throw AppError("the package can't be opened");
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it still belongs
        // to this function.
        zip_source_free(source);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw AppError("the package is not a zip archive (" + reason + ")");
    }

    // The staging folder lies inside the program's folder so that the later renames stay on one
    // file system. The process id keeps two processes from sharing it.
    StagingFolder staging(program.folder / (".tovrenic-update-" + std::to_string(::getpid())));
    std::vector<fs::path> files;
    bool has_executable = false;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* entry_name = zip_get_name(archive.get(), index, 0);
        std::string raw_name = entry_name ? entry_name : "";
        auto name = safe_entry_name(raw_name);
        if (!name)
            throw AppError("the package holds a file outside the program's folder (" + raw_name + ")");
        mode_t mode = entry_mode(archive.get(), index);
        bool is_folder = raw_name.ends_with('/') || S_ISDIR(mode);
        // Links, devices and the like are refused by the type bits, before anything is created for
        // the entry.
        if (!is_folder && !S_ISREG(mode))
            throw AppError("the package holds a link or a special file (" + raw_name + ")");
        std::error_code fs_error;
        fs::create_directories(staging.path() / (is_folder ? *name : name->parent_path()), fs_error);
        if (fs_error)
            throw AppError("the folder for " + raw_name + " can't be made (" + fs_error.message() + ")");
        if (is_folder)
            continue;
        bool is_executable = *name == fs::path(program.executable_name);
        // Only the execute bits of the package's mode count: 0700 becomes 0755 and 0600 becomes
        // 0644, and set-user-id bits are dropped. The program's own executable gets 0755 whatever
        // its entry says.
        mode_t permissions = is_executable ? 0755 : (mode & 0111 ? 0755 : 0644);
        unpack_file(archive.get(), index, staging.path() / *name, permissions);
        has_executable = has_executable || is_executable;
        if (!is_executable)
            files.push_back(*name);
    }
    if (!has_executable)
        throw AppError("the package doesn't contain " + program.executable_name);
    // The executable was kept out of the list until now so that it is renamed last: if an earlier
    // rename fails, the old executable is still in place.
    files.push_back(program.executable_name);

    for (const auto& name : files) {
        auto target = program.folder / name;
        std::error_code fs_error;
        fs::create_directories(target.parent_path(), fs_error);
        // A rename swaps the folder entry in one step, and a running process keeps the old file it
        // has open.
        fs::rename(staging.path() / name, target, fs_error);
        if (fs_error)
            throw AppError("the file " + target.string() + " can't be replaced (" + fs_error.message() + ")");
        fsync_folder(target.parent_path());
    }
}

void restart_program(const fs::path& executable, const std::vector<std::string>& arguments)
{
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<std::string> texts { executable.string() };
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings, so the list must be complete before they are taken;
    // growing it later could move them.
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    // Reached only when execv fails, since a successful call does not return.
    throw AppError("Tovrenic was updated but couldn't start again (" + system_error_text()
        + "). Open it again to use the new version.");
}

}
