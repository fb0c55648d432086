/*
 * Readies a settings folder at the start: makes it private, clears the leftovers of interrupted
 * writes, sets unreadable JSON files aside and restricts the secret ones. Nothing inside is
 * touched until the folder's chmod has succeeded. A JSON file is then tested from the coarsest
 * question to the finest: file type and size, emptiness, syntax, and last its own reader. Failures
 * are reported on standard error and the work goes on, except after that first chmod, which ends
 * it.
 */
#include "core/settings_folder.h"

#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>

namespace tovrenic::core {

namespace fs = std::filesystem;

namespace {

// Lenient on purpose: only a file no reader could make sense of is set aside here; each reader
// still checks the shape of what it reads.
constexpr JsonReadOptions kSettingsReading {
    .max_depth = 128, .duplicates = DuplicateKeys::Keep, .allow_byte_order_mark = true
};

// A reader that throws reads nothing either.
bool accepts(const SettingsFileReader& reader, std::string_view text)
{
    try {
        return reader.reads(text);
    } catch (const std::exception&) {
        return false;
    }
}

void report(const std::string& line)
{
    std::fprintf(stderr, "tovrenic: %s\n", line.c_str());
}

}

bool keep_damaged_file(const fs::path& file, std::string_view reason)
{
    auto name = file.filename().string();
    auto aside = file;
    // `+=` joins the suffix without a separator: settings.json becomes settings.json.damaged. That
    // name no longer ends in ".json", so the walk in prepare_settings_folder passes over it if it
    // meets it.
    aside += std::string(kDamagedSuffix);
    std::error_code error;
    fs::rename(file, aside, error);
    if (error) {
        report("the settings file " + name + " could not be read (" + std::string(reason)
            + ") and could not be kept aside: " + error.message() + ".");
        return false;
    }
    report("the settings file " + name + " could not be read (" + std::string(reason) + "); it is kept as "
        + aside.filename().string() + ".");
    return true;
}

void remove_write_leftovers(
    const fs::path& folder, std::initializer_list<std::string_view> suffixes, std::initializer_list<std::string_view> keep)
{
    std::error_code error;
    for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        std::error_code type_error;
        // is_regular_file follows links, so the second test is what spares a link to a regular
        // file.
        if (!at->is_regular_file(type_error) || at->is_symlink(type_error))
            continue;
        auto name = at->path().filename().string();
        bool leftover = name.ends_with(kTempWriteSuffix)
            || std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view end) { return name.ends_with(end); });
        // `keep` is compared with the whole name, while the suffixes match its ending only.
        if (!leftover || std::find(keep.begin(), keep.end(), name) != keep.end())
            continue;
        std::error_code removed;
        fs::remove(at->path(), removed);
        if (removed)
            report("the leftover " + at->path().string() + " could not be removed: " + removed.message() + ".");
    }
    // A folder that does not exist has no leftovers, so that case is not reported.
    if (error && error != std::errc::no_such_file_or_directory)
        report("the folder " + folder.string() + " could not be looked through: " + error.message() + ".");
}

void prepare_settings_folder(const fs::path& folder, std::initializer_list<std::string_view> secret_files,
    std::span<const SettingsFileReader> readers)
{
    std::error_code error;
    // The error is not looked at here: if the folder is still missing, the chmod below fails and
    // reports it.
    fs::create_directories(folder, error);
    if (::chmod(folder.c_str(), 0700) != 0) {
        report("the settings folder " + folder.string() + " could not be made private: " + std::strerror(errno) + ".");
        return;
    }
    remove_write_leftovers(folder);
    for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        const auto& path = at->path();
        auto name = path.filename().string();
        std::error_code type_error;
        if (!name.ends_with(".json") || at->is_directory(type_error))
            continue;
        // A FIFO, a device or a file too large to be settings (also behind a link) is never read
        // by the program: it is set aside so that the next save writes a real file there.
        auto read = read_regular_file(path, kSettingsFileLimit);
        if (read.problem == FileReadProblem::NotRegular || read.problem == FileReadProblem::TooLarge) {
            keep_damaged_file(path, read.reason());
            continue;
        }
        // From here on only real files count. A link to a regular file is left alone whatever it
        // holds, and so is a dangling link, whose read gave Missing.
        if (!at->is_regular_file(type_error) || at->is_symlink(type_error))
            continue;
        const auto& text = read.bytes;
        // No bytes here means that the read itself failed. This test must come first, since the
        // others look into the text. A file that no reader is named for only has to be valid JSON.
        if (!text)
            keep_damaged_file(path, read.reason());
        else if (text->empty())
            keep_damaged_file(path, "it is empty");
        else if (!parse_json_document(*text, kSettingsReading))
            keep_damaged_file(path, "it is not valid JSON");
        else if (auto reader = std::find_if(
                     readers.begin(), readers.end(), [&](const SettingsFileReader& one) { return one.name == name; });
            reader != readers.end() && !accepts(*reader, *text))
            keep_damaged_file(path, "it does not hold settings of the form this program keeps there");
    }
    if (error)
        report("the settings folder " + folder.string() + " could not be looked through: " + error.message() + ".");
    for (auto name : secret_files) {
        auto path = folder / std::string(name);
        // A secret file that was not written yet, or was just set aside, is absent, so ENOENT is
        // no failure.
        if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT)
            report(
                "the settings file " + std::string(name) + " could not be made private: " + std::strerror(errno) + ".");
    }
}

}
