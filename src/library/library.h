#pragma once

#include "core/file_descriptor.h"
#include "library/project.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tovrenic::library {

// What became of a project folder: its project.json was written (a new project or a change), or
// the folder left the library.
enum class ProjectChange { saved, removed };

// The one library state: the root folder and the lock that every load-change-save of any
// project.json holds from the load to the rename of the new file. Reading needs no lock.
class Library {
public:
    using ChangeListener = std::function<void(std::string_view id, ProjectChange change)>;

    explicit Library(std::filesystem::path root)
        : m_root(std::move(root))
    {
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    // Not re-entrant: create_project, fail_project and update_project take it themselves.
    std::mutex& lock() { return m_lock; }

    // Hears every change of a project as soon as it is on disk, on the thread that made it (often
    // with the lock held, so it must not call back into the library). Set once, before the library
    // is shared; a throwing listener is passed over.
    void on_change(ChangeListener listener) { m_on_change = std::move(listener); }
    void changed(std::string_view id, ProjectChange change) const;

private:
    std::filesystem::path m_root;
    std::mutex m_lock;
    ChangeListener m_on_change;
};

inline constexpr std::string_view kProjectFolderExtension = ".tovrenic";
inline constexpr std::string_view kProjectFileName = "project.json";

// 36 bytes of hyphens, digits and a-f or A-F; hyphen positions and letter case are not tested.
bool is_valid_project_id(std::string_view id);

// <root>/<id>.tovrenic. Throws "Unknown project" for an invalid id; touches nothing on disk.
std::filesystem::path project_dir(const Library& library, std::string_view id);

// Reads the project's project.json without the lock. Throws "This project no longer exists"
// when it cannot be read, or a project data error when it is not a valid project.
Project load_project(const Library& library, std::string_view id);

// Stamps updatedAt (also when the save then fails) and replaces project.json atomically. The
// caller holds the lock. A project whose folder is gone is not brought back: "This project no
// longer exists".
void save_project(const Library& library, Project& project);

// Makes a new project folder with its first project.json; takes the lock.
Project create_project(Library& library, std::string_view mode, std::string_view title, std::string_view status);

// One load-change-save under the lock; returns the saved record.
Project update_project(Library& library, std::string_view id, const std::function<void(Project&)>& change);

// Sets status "failed" and the failure text (cut to 500 characters); takes the lock and reports nothing.
void fail_project(Library& library, std::string_view id, std::string_view error_text);

// Total size of the files under a folder; links count nothing and are not followed. Never fails.
uint64_t folder_size(const std::filesystem::path& path);

void remove_dir_all_quietly(const std::filesystem::path& path);

// An existing regular file inside the library, for paths the page sends back: its canonical path
// and the file opened for reading, reached from the library folder without following a link.
struct OpenedLibraryFile {
    std::filesystem::path path;
    core::FileDescriptor file;
};
OpenedLibraryFile open_library_file(const Library& library, const std::filesystem::path& path);
// Only its canonical path.
std::filesystem::path resolve_library_file(const Library& library, const std::filesystem::path& path);

// Request headers by lower-case name.
using RequestHeaders = std::map<std::string, std::string, std::less<>>;

// The header's value unchanged; "Missing <name>" when absent or not visible ASCII or tab.
std::string required_header(const RequestHeaders& headers, std::string_view name);

// Milliseconds since 1970 as stored in records; 0 for a clock before 1970.
uint64_t record_time_now();

}
