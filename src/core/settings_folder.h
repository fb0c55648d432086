#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tovrenic::core {

// The suffix a settings file that could not be read is kept under.
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// Sets a file that could not be read aside as "<name>.damaged" (replacing an older one), so that
// the next save does not destroy what it held, and says so on standard error. False when the
// file could not be moved either.
bool keep_damaged_file(const std::filesystem::path& file, std::string_view reason);

// Removes what writes and transfers that a crash cut short left directly in the folder: every
// regular file ending in ".tmp-write" or in one of `suffixes`, except the names in `keep`. Only
// for a folder no running operation writes in. Never throws; a failure is reported on stderr.
void remove_write_leftovers(const std::filesystem::path& folder, std::initializer_list<std::string_view> suffixes = {},
    std::initializer_list<std::string_view> keep = {});

// How the program reads one settings file: `reads` is false for a text its reader would replace
// with the defaults (the wrong shape, a wrong type, a value it does not know).
struct SettingsFileReader {
    std::string_view name;
    bool (*reads)(std::string_view text);
};

// Readies the settings folder before anything reads it: made when missing and private (0700);
// the temporary files of writes a crash cut short removed; every JSON file that does not read,
// and every file of `readers` whose reader would fall back to the defaults, kept aside as damaged;
// and each file named in `secret_files` made readable by its owner only. Never throws: a folder
// that cannot be prepared is reported on standard error.
void prepare_settings_folder(const std::filesystem::path& folder, std::initializer_list<std::string_view> secret_files,
    std::span<const SettingsFileReader> readers = {});

}
