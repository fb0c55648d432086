#pragma once

#include "core/json.h"
#include "library/file_chooser.h"
#include "library/library.h"
#include "library/raw_request.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tovrenic::library {

// The folders the user picked for exports during this run, and whether an export is running.
// Nothing of it is stored: after a restart every folder must be picked again.
class ExportState {
public:
    void remember_folder(const std::filesystem::path& folder);
    // Compared component by component: repeated or trailing separators do not matter, letter case does.
    bool folder_was_chosen(const std::filesystem::path& folder) const;

    void set_busy(bool busy) { m_busy.store(busy); }
    bool busy() const { return m_busy.load(); }

private:
    mutable std::mutex m_mutex;
    std::set<std::filesystem::path> m_chosen_folders;
    std::atomic<bool> m_busy { false };
};

inline constexpr std::array<std::string_view, 7> kExportFileEndings { ".mp4", ".mov", ".webm", ".gif", ".srt", ".vtt",
    ".md" };

// 1 to 160 bytes of ASCII letters, digits, "-", "." and "_", not starting with "." and without
// "..", whose lower-case form ends with one of the endings.
bool check_export_file_name(std::string_view name, std::span<const std::string_view> endings);

// Writes the body into the project's exports folder under x-file-name, replacing an export of
// that name; answers the written path.
core::Json save_export(const Library& library, const RequestBody& body, const RequestHeaders& headers);

// Writes the body under x-file-name, or the first free "<stem> <n>.<ext>" for n from 2 to 9999,
// into the percent-encoded x-folder, which must have been chosen in this run. Never replaces a
// file, not even one created while saving. Answers the written path.
core::Json save_export_to_folder(const ExportState& state, const RequestBody& body, const RequestHeaders& headers);
// The same with the library, where the render may come as an upload of parts (x-upload-id and
// x-upload-size, with x-project-id naming the project whose folder holds them).
core::Json save_export_to_folder(
    const ExportState& state, const Library* library, const RequestBody& body, const RequestHeaders& headers);

// Asks for a folder starting in the Videos folder, else on the Desktop; answers its path and
// remembers it, or null when the user cancels. Waits for the dialog on the blocking pool.
core::Json choose_export_folder(ExportState& state, const std::optional<std::filesystem::path>& videos_folder,
    const std::optional<std::filesystem::path>& desktop_folder, const FileChooser& choose_folder);

core::Json set_export_busy(ExportState& state, bool busy);

}
