/*
 * Saves rendered exports either into the project's own exports folder, replacing a file of the
 * same name, or into a folder the user picked, under the first free name. The second way depends
 * on an earlier choose_export_folder call, which records the canonical folder in ExportState;
 * save_export_to_folder refuses a folder not recorded there. Both ways check the file name and
 * read the body through read_render_body, and a render uploaded in parts is staged in its
 * project's folder before it is moved. The recorded folders are shared between calls behind a
 * mutex.
 */
#include "library/exports.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/encoding.h"
#include "core/text.h"
#include "library/blocking_job.h"
#include "library/render_parts.h"

#include <algorithm>
#include <vector>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;

namespace {

constexpr size_t kMaxExportNameBytes = 160;
constexpr int kMaxNameNumber = 9999;

bool is_export_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The same folder however its separators were written.
fs::path folder_key(const fs::path& folder)
{
    fs::path key;
    // A trailing separator shows up as an empty last component: "/a/b/" splits into "/", "a", "b"
    // and "", and is rebuilt as "/a/b".
    for (const auto& part : folder) {
        if (!part.empty())
            key /= part;
    }
    return key;
}

// Used both when a folder is picked and when it is saved to, so a link and its target lead to the
// same remembered entry. A path that cannot be resolved is returned as given.
fs::path canonical_or_given(const fs::path& folder)
{
    std::error_code error;
    auto canonical = fs::canonical(folder, error);
    return error ? folder : canonical;
}

constexpr std::string_view kEmptyExportText = "The exported file is empty";

std::string checked_export_name(std::string name)
{
    if (!check_export_file_name(name, kExportFileEndings))
        throw AppError("That export file name is not allowed");
    return name;
}

// The name, then "<stem> 2.<ext>" to "<stem> 9999.<ext>"; export names always have an extension.
std::vector<fs::path> numbered_names(const fs::path& folder, const std::string& name)
{
    // The last dot counts: "clip.final.mp4" gives the stem "clip.final" and then "clip.final
    // 2.mp4". The name must have passed checked_export_name, because without a dot the second
    // substr would throw std::out_of_range.
    auto dot = name.rfind('.');
    auto stem = name.substr(0, dot);
    auto extension = name.substr(dot);
    std::vector<fs::path> names { folder / name };
    // The plain name plus the numbers 2 to 9999 make exactly 9999 paths.
    names.reserve(kMaxNameNumber);
    for (int n = 2; n <= kMaxNameNumber; ++n)
        names.push_back(folder / (stem + " " + std::to_string(n) + extension));
    return names;
}

}

void ExportState::remember_folder(const fs::path& folder)
{
    std::lock_guard guard(m_mutex);
    m_chosen_folders.insert(folder_key(folder));
}

bool ExportState::folder_was_chosen(const fs::path& folder) const
{
    std::lock_guard guard(m_mutex);
    return m_chosen_folders.contains(folder_key(folder));
}

bool check_export_file_name(std::string_view name, std::span<const std::string_view> endings)
{
    if (name.empty() || name.size() > kMaxExportNameBytes || name.starts_with('.') || name.find("..") != name.npos)
        return false;
    // No separator passes this test, so together with the dot rules above the name stays a single
    // component directly inside the folder it is joined to.
    if (!std::all_of(name.begin(), name.end(), is_export_name_character))
        return false;
    // Only the comparison is in lower case: "Demo.MP4" passes and keeps its spelling. The endings
    // themselves must be given in lower case.
    auto lower = ascii_lower(name);
    return std::any_of(
        endings.begin(), endings.end(), [&](std::string_view ending) { return lower.ends_with(ending); });
}

core::Json save_export(const Library& library, const RequestBody& body, const RequestHeaders& headers)
{
    auto id = required_header(headers, "x-project-id");
    auto name = checked_export_name(required_header(headers, "x-file-name"));
    auto render = read_render_body(body, headers, kEmptyExportText);
    // Called only for its errors: an unknown project or unreadable record stops the save before a
    // folder is made.
    load_project(library, id);
    auto project_folder = project_dir(library, id);
    auto folder = project_folder / "exports";
    std::error_code error;
    // Only the exports folder itself is made: a project deleted since the load stays deleted.
    fs::create_directory(folder, error);
    // An exports folder that already exists sets no error. This code means the parent is missing,
    // which is told apart from failures such as denied permission.
    if (error == std::errc::no_such_file_or_directory)
        throw AppError("This project no longer exists");
    if (error)
        throw AppError::file("could not create " + folder.string() + ": " + error.message());
    auto target = folder / name;
    stage_render(project_folder, render).move_to(target);
    return core::to_valid_utf8(target.string());
}

core::Json save_export_to_folder(const ExportState& state, const RequestBody& body, const RequestHeaders& headers)
{
    // Without a library the project's folder cannot be found, so a render uploaded in parts is
    // refused.
    return save_export_to_folder(state, nullptr, body, headers);
}

core::Json save_export_to_folder(
    const ExportState& state, const Library* library, const RequestBody& body, const RequestHeaders& headers)
{
    auto folder_text = read_header_text(headers, "x-folder");
    auto name_text = read_header_text(headers, "x-file-name");
    auto render = read_render_body(body, headers, kEmptyExportText);
    auto name = checked_export_name(std::move(name_text));
    // Resolved afresh for each save: if a link on the path has come to lead elsewhere since the
    // folder was picked, the result no longer matches and the user must choose again.
    auto folder = canonical_or_given(folder_text);
    if (!state.folder_was_chosen(folder))
        throw AppError("Choose the folder again before saving to it");
    auto candidates = numbered_names(folder, name);
    std::optional<fs::path> written;
    if (render.upload_id) {
        // The parts were written into the project's folder.
        if (!library)
            throw AppError("Invalid upload");
        auto staged = stage_render(project_dir(*library, required_header(headers, "x-project-id")), render);
        written = staged.move_to_new(candidates);
    } else {
        written = core::write_file_atomic_new(candidates, render.bytes);
    }
    if (!written) {
        throw AppError("The folder already holds " + name + " and every numbered name up to "
            + candidates.back().filename().string() + ". Choose another folder or file name.");
    }
    return core::to_valid_utf8(written->string());
}

core::Json choose_export_folder(ExportState& state, const std::optional<fs::path>& videos_folder,
    const std::optional<fs::path>& desktop_folder, const FileChooser& choose_folder)
{
    FileDialogRequest request {
        .title = "Choose where to save the exports",
        .start_folder = videos_folder ? videos_folder : desktop_folder,
        .filter_name = {},
        .filter_extensions = {},
    };
    // The job borrows the request and the chooser by reference, which holds only because this call
    // waits for the job to end.
    auto picked = wait_for_blocking_job(
        [&] { return choose_folder(request); }, "The folder panel closed unexpectedly: ", JobFailure::AllAbnormal);
    if (!picked)
        return nullptr;
    // A relative path would be resolved against the working directory, so it is refused before
    // that happens.
    if (picked->empty() || !picked->is_absolute())
        throw AppError("Unusable folder: " + picked->string() + " is not a local folder path");
    auto folder = canonical_or_given(*picked);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw AppError("That folder is not available");
    // Remembered only after the folder is known to exist, and in the canonical form that
    // save_export_to_folder looks up.
    state.remember_folder(folder);
    return core::to_valid_utf8(folder.string());
}

core::Json set_export_busy(ExportState& state, bool busy)
{
    state.set_busy(busy);
    return nullptr;
}

}
