#pragma once

#include "core/json.h"
#include "library/file_chooser.h"
#include "library/raw_request.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::guides {

// The trimmed name when it is 1 to 120 bytes of letters, digits, " ", "-", "." and "_", does not
// start with "." and ends in .md, .html, .json, .zip or .docx (any case); nothing otherwise.
std::optional<std::string> export_file_name(std::string_view name);

// Write into the draft's exports folder, replacing an export of that name; answer the written path.
std::string write_sop_export(
    const std::filesystem::path& sops, std::string_view id, std::string_view file_name, std::string_view contents);
std::string write_sop_export_file(
    const std::filesystem::path& sops, const library::RequestBody& body, const library::RequestHeaders& headers);

// The name the Save dialog proposes for a download: the last path part, trimmed, with its first 150
// characters made safe; "Tovrenic can't save that kind of file" unless it ends in an offered extension.
std::string download_file_name(std::string_view given);

// The name itself when the folder holds nothing of that name, else the first free "<stem> <n>.<ext>"
// for n from 2 to 9999, else the name. Creates nothing.
std::string free_file_name(const std::filesystem::path& folder, const std::string& name);

// The folders a download's dialog may start in, best first.
struct DownloadFolders {
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> desktop;
    std::optional<std::filesystem::path> home;
};

// Asks where to save the body (x-file-name, percent-encoded) and writes it there; answers the path,
// or null when the user cancels. `choose` runs on the blocking pool.
core::Json save_export_file(const library::RequestBody& body, const library::RequestHeaders& headers,
    const DownloadFolders& folders, const library::FileChooser& choose);

// The UTF-8 text of a .json file named by its full path, at most 20 MiB.
std::string read_sop_import_file(std::string_view path);

}
