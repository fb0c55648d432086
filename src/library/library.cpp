/*
 * Keeps the project records, one "<id>.tovrenic" folder each with a project.json inside, and opens
 * library files named by outside paths. create_project, update_project and fail_project take the
 * library lock and end in save_project, which replaces the record and then tells the change
 * listener. load_project takes no lock, since it finds either the old record or the new one.
 * Project paths come from project_dir, which tests the id first. open_library_file instead starts
 * from a whole path and proves that it lies under the root.
 */
#include "library/library.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/clock.h"
#include "core/opened_path.h"
#include "core/read_file.h"
#include "core/text.h"
#include "core/uuid.h"
#include "library/project_file.h"
#include "library/project_json.h"

#include <fstream>
#include <sstream>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;

namespace {

constexpr size_t kFailureLength = 500;

bool is_id_character(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool folder_exists(const fs::path& folder)
{
    std::error_code error;
    return fs::is_directory(folder, error);
}

// Compares whole components: the root "/lib" leads "/lib/a" but not "/library/a", which a plain
// text prefix would accept. The root itself also counts.
bool is_leading_part(const fs::path& root, const fs::path& path)
{
    auto root_part = root.begin();
    auto path_part = path.begin();
    for (; root_part != root.end(); ++root_part, ++path_part) {
        // A root written with a trailing separator ends in an empty component, which has no
        // counterpart in the path and counts as matched.
        if (root_part->empty() && std::next(root_part) == root.end())
            return true;
        if (path_part == path.end() || *root_part != *path_part)
            return false;
    }
    return true;
}

}

std::optional<std::string> read_project_file(const fs::path& folder)
{
    return core::read_whole_file(folder / kProjectFileName, core::kRecordFileLimit);
}

bool is_valid_project_id(std::string_view id)
{
    if (id.size() != 36)
        return false;
    for (char c : id) {
        if (!is_id_character(c))
            return false;
    }
    return true;
}

fs::path project_dir(const Library& library, std::string_view id)
{
    // An id that passes holds no dot or separator, so the result is a direct child of the root.
    if (!is_valid_project_id(id))
        throw AppError("Unknown project");
    return library.root() / (std::string(id) + std::string(kProjectFolderExtension));
}

Project load_project(const Library& library, std::string_view id)
{
    auto text = read_project_file(project_dir(library, id));
    if (!text)
        throw AppError("This project no longer exists");
    return parse_project(*text);
}

void Library::changed(std::string_view id, ProjectChange change) const
{
    if (!m_on_change)
        return;
    try {
        m_on_change(id, change);
    } catch (const std::exception&) {
        // Telling about a change never fails the change.
    }
}

void save_project(const Library& library, Project& project)
{
    project.updated_at = record_time_now();
    auto folder = project_dir(library, project.id);
    if (!folder_exists(folder))
        throw AppError("This project no longer exists");
    auto text = write_project_json(project);
    try {
        core::write_file_atomic(folder / kProjectFileName, text);
    } catch (const AppError&) {
        // The folder can vanish between the test above and the write. Testing again turns that
        // case into the plain message, while other write errors go on unchanged.
        if (!folder_exists(folder))
            throw AppError("This project no longer exists");
        throw;
    }
    library.changed(project.id, ProjectChange::saved);
}

Project create_project(Library& library, std::string_view mode, std::string_view title, std::string_view status)
{
    std::lock_guard guard(library.lock());
    Project project;
    project.schema = kProjectSchema;
    project.version = 1;
    project.id = core::new_uuid_v4();
    project.title = title;
    project.mode = mode;
    project.status = status;
    project.created_at = record_time_now();
    // save_project stamps this again, so the stored updatedAt can be slightly later than
    // createdAt.
    project.updated_at = project.created_at;

    auto folder = project_dir(library, project.id);
    std::error_code error;
    // Must come before save_project, which refuses a missing folder. A missing root is made along
    // with it.
    fs::create_directories(folder, error);
    if (error)
        throw AppError::file("could not create " + folder.string() + ": " + error.message());
    // Called directly because update_project would take the lock already held here.
    save_project(library, project);
    return project;
}

Project update_project(Library& library, std::string_view id, const std::function<void(Project&)>& change)
{
    std::lock_guard guard(library.lock());
    auto project = load_project(library, id);
    // Runs with the lock held, so it must not call anything that takes the lock. If it throws,
    // nothing is saved and the guard releases the lock.
    change(project);
    save_project(library, project);
    return project;
}

void fail_project(Library& library, std::string_view id, std::string_view error_text)
{
    std::lock_guard guard(library.lock());
    try {
        auto project = load_project(library, id);
        project.status = "failed";
        project.failure = core::cut_to_characters(error_text, kFailureLength);
        save_project(library, project);
    } catch (const AppError&) {
        // The project stays as it was; whoever failed has its own error to report.
    }
}

uint64_t folder_size(const fs::path& path)
{
    std::error_code error;
    fs::directory_iterator entries(path, error);
    if (error)
        return 0;
    uint64_t total = 0;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        // Looks at the link itself, not its target, so the recursion cannot leave the folder or
        // circle through a link. An entry that cannot be read is skipped and the count goes on.
        auto status = entries->symlink_status(error);
        if (error || fs::is_symlink(status))
            continue;
        if (fs::is_directory(status)) {
            total += folder_size(entries->path());
            continue;
        }
        auto size = entries->file_size(error);
        if (!error)
            total += size;
    }
    return total;
}

void remove_dir_all_quietly(const fs::path& path)
{
    // With an error code the removal reports failure here instead of throwing, and the result is
    // dropped. A path that is already gone is no error.
    std::error_code error;
    fs::remove_all(path, error);
}

OpenedLibraryFile open_library_file(const Library& library, const fs::path& path)
{
    std::error_code error;
    // Resolves links and "..", so "<root>/../x" is judged by where it really leads. The root is
    // resolved too, or a library reached through a link would never match its own files.
    auto file = fs::canonical(path, error);
    if (error)
        throw AppError("That file no longer exists");
    auto root = fs::canonical(library.root(), error);
    if (error)
        throw AppError("The library folder is missing");
    if (!is_leading_part(root, file))
        throw AppError("Not a Tovrenic recording");
    // Opened from the library folder down without following a link: a folder swapped for a link
    // after the check above leads nowhere, and what is opened is what was checked.
    auto entry = core::open_entry_beneath(root, file);
    if (!entry)
        throw AppError("Not a Tovrenic recording");
    auto opened = core::open_regular_file_at(entry->parent.get(), entry->name);
    if (opened.get() < 0)
        throw AppError("Not a Tovrenic recording");
    return { std::move(file), std::move(opened) };
}

// Performs the whole open and keeps only the path, so it refuses exactly what open_library_file
// refuses.
fs::path resolve_library_file(const Library& library, const fs::path& path)
{
    return open_library_file(library, path).path;
}

std::string required_header(const RequestHeaders& headers, std::string_view name)
{
    // The lookup is case-sensitive, so names must be passed in lower case.
    auto found = headers.find(name);
    if (found == headers.end())
        throw AppError("Missing " + std::string(name));
    // A refused byte gives the same error as an absent header: "é" in UTF-8 is 0xC3 0xA9, both
    // above 0x7E. An empty value passes.
    for (unsigned char c : found->second) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            throw AppError("Missing " + std::string(name));
    }
    return found->second;
}

uint64_t record_time_now()
{
    auto now = core::now_ms();
    // A negative time cast to unsigned would wrap: -1 would become 18446744073709551615.
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

}
