/*
 * Turns export bytes into files and reads a guide file back in for import. Exports kept with a
 * draft go through write_export, which resolves the id to a folder, requires a capture record
 * there, checks the name and only then writes. A download needs no draft: its name is cleaned, the
 * first existing start folder is picked, a free name is proposed and the bytes go to the path the
 * Save dialog answers. Import runs the other way, narrowing a path to a regular, small enough
 * .json file before its text is read. Refusals are thrown as AppError, while a cancelled dialog is
 * answered with null.
 */
#include "guides/sop_exports.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/read_file.h"
#include "core/text.h"
#include "guide_capture/capture_file.h"
#include "guide_capture/file_writes.h"
#include "guides/sop_store.h"
#include "library/blocking_job.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace tovrenic::guides {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// Counted in UTF-8 bytes with the ending included: 39 letters of three bytes each plus ".md" make
// exactly 120.
constexpr size_t kMaxExportNameBytes = 120;
constexpr size_t kMaxExportTextBytes = 32 * 1024 * 1024;
constexpr size_t kMaxExportFileBytes = 300 * 1024 * 1024;
constexpr size_t kMaxDownloadBytes = 500 * 1024 * 1024;
constexpr size_t kMaxDownloadNameCharacters = 150;
constexpr uintmax_t kMaxImportBytes = 20 * 1024 * 1024;
constexpr std::array<std::string_view, 5> kExportEndings { ".md", ".html", ".json", ".zip", ".docx" };
constexpr std::array<std::string_view, 9> kDownloadExtensions { "docx", "zip", "html", "htm", "xml", "json", "md",
    "txt", "pdf" };
constexpr std::string_view kUnsavable = "Tovrenic can't save that kind of file";

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 letters pass through
// untouched.
std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// Only the part after the last dot counts: "a.docx.zip" is judged as "zip", and a bare "docx"
// without a dot is refused.
bool has_download_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == name.npos)
        return false;
    auto extension = ascii_lower(name.substr(dot + 1));
    return std::find(kDownloadExtensions.begin(), kDownloadExtensions.end(), extension) != kDownloadExtensions.end();
}

bool entry_exists(const fs::path& path)
{
    // The link itself is examined, not its target, so a symbolic link pointing nowhere still
    // counts as a taken name.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool is_folder(const std::optional<fs::path>& path)
{
    std::error_code error;
    return path && fs::is_directory(*path, error);
}

std::string write_export(const fs::path& sops, std::string_view id, std::string_view file_name, std::string_view bytes)
{
    auto dir = sop_dir(sops, id);
    // Called for its exceptions alone: a well-formed id without a draft behind it is refused here,
    // before anything is written under that folder.
    read_capture_file(dir);
    auto name = export_file_name(file_name);
    if (!name)
        throw AppError("Not an export file name");
    auto path = dir / "exports" / *name;
    guide_capture::write_draft_file_atomic(path, bytes);
    return path_text(path);
}

}

// Refuses a name instead of repairing it: if cleaning would change a single character, the answer
// is nothing. Lower case is used just to compare the ending, so "Guide.MD" comes back with its
// capitals.
std::optional<std::string> export_file_name(std::string_view given)
{
    std::string name(core::trim_white_space(given));
    if (name.empty() || name.size() > kMaxExportNameBytes || name.starts_with('.'))
        return std::nullopt;
    // Letters and digits of any script, " ", "-", "." and "_": what the file-name cleaning keeps, less "(" and ")".
    if (core::file_name_characters(name, name.size()) != name || name.find_first_of("()") != name.npos)
        return std::nullopt;
    auto lower = ascii_lower(name);
    if (std::none_of(kExportEndings.begin(), kExportEndings.end(),
            [&](std::string_view ending) { return lower.ends_with(ending); }))
        return std::nullopt;
    return name;
}

std::string write_sop_export(
    const fs::path& sops, std::string_view id, std::string_view file_name, std::string_view contents)
{
    if (contents.size() > kMaxExportTextBytes)
        throw AppError("This export is too large");
    return write_export(sops, id, file_name, contents);
}

std::string write_sop_export_file(
    const fs::path& sops, const library::RequestBody& body, const library::RequestHeaders& headers)
{
    auto [bytes, id, name]
        = read_draft_request(body, headers, "Expected the file bytes", "file-name", "Missing the file name");
    if (bytes.empty() || bytes.size() > kMaxExportFileBytes)
        throw AppError("This export is too large");
    return write_export(sops, id, name, bytes);
}

std::string download_file_name(std::string_view given)
{
    // Both separators are cut at, whatever the platform, so "C:\out\guide.docx" and
    // "out/guide.docx" both give "guide.docx".
    auto slash = given.find_last_of("/\\");
    auto last = core::trim_white_space(slash == given.npos ? given : given.substr(slash + 1));
    if (!has_download_extension(last))
        throw AppError(std::string(kUnsavable));
    auto cleaned = core::file_name_characters(last, kMaxDownloadNameCharacters);
    std::string name(core::trim_white_space(cleaned));
    // The cut may shorten the extension ("x.docx" to "x.d"): such a name is refused too.
    if (!has_download_extension(name))
        throw AppError(std::string(kUnsavable));
    return name;
}

std::string free_file_name(const fs::path& folder, const std::string& name)
{
    if (!entry_exists(folder / name))
        return name;
    auto dot = name.rfind('.');
    auto stem = name.substr(0, dot);
    auto extension = dot == name.npos ? std::string() : name.substr(dot + 1);
    for (int n = 2; n <= 9999; ++n) {
        auto candidate = stem + " " + std::to_string(n) + "." + extension;
        if (!entry_exists(folder / candidate))
            return candidate;
    }
    return name;
}

core::Json save_export_file(const library::RequestBody& body, const library::RequestHeaders& headers,
    const DownloadFolders& folders, const library::FileChooser& choose)
{
    auto name = download_file_name(library::read_header_text(headers, "x-file-name"));
    auto bytes = library::body_bytes(body, "Expected image bytes");
    if (bytes.empty())
        throw AppError("The image is empty");
    if (bytes.size() > kMaxDownloadBytes)
        throw AppError("The file is too large to save");
    std::optional<fs::path> folder;
    for (const auto* candidate : { &folders.downloads, &folders.desktop, &folders.home }) {
        if (is_folder(*candidate)) {
            folder = *candidate;
            break;
        }
    }
    if (!folder)
        throw AppError("No Downloads folder");
    library::FileDialogRequest request;
    request.start_folder = folder;
    request.file_name = free_file_name(*folder, name);
    // The dot is certain to be found, because download_file_name throws for a name without an
    // offered extension.
    auto extension = name.substr(name.rfind('.') + 1);
    request.filter_name = extension;
    request.filter_extensions = { extension };
    auto chosen = library::wait_for_blocking_job(
        [&] { return choose(request); }, "The Save dialog failed: ", library::JobFailure::AllAbnormal);
    if (!chosen)
        return nullptr;
    guide_capture::write_whole_file(*chosen, bytes, false);
    return path_text(*chosen);
}

std::string read_sop_import_file(std::string_view given)
{
    fs::path path(std::string(core::trim_white_space(given)));
    // A relative path would depend on the process's working folder, which the user does not see.
    if (!path.is_absolute())
        throw AppError("Give the full path of the file, starting with /");
    std::error_code error;
    // Links are resolved first, so the checks below judge the real file: a "guide.json" that links
    // to "notes.txt" is refused for its ending.
    auto canonical = fs::canonical(path, error);
    if (error)
        throw AppError("That file does not exist");
    if (ascii_lower(canonical.extension().string()) != ".json")
        throw AppError("Import takes a .json guide file (sop.json)");
    auto status = fs::status(canonical, error);
    if (error)
        throw AppError::file(core::os_error_text(error));
    // A folder, a device or a pipe holds no text to import.
    if (!fs::is_regular_file(status))
        throw AppError("That file could not be read as text");
    auto size = fs::file_size(canonical, error);
    if (error)
        throw AppError::file(core::os_error_text(error));
    if (size > kMaxImportBytes)
        throw AppError("This file is too large to import");
    // The limit is passed again because the file can grow after its size was taken.
    auto text = core::read_whole_file(canonical, kMaxImportBytes);
    // Text that differs from its repaired form was not valid UTF-8, and it is refused so that no
    // altered text gets imported.
    if (!text || core::to_valid_utf8(*text) != *text)
        throw AppError("That file could not be read as text");
    return std::move(*text);
}

}
