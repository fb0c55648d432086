#pragma once

#include "core/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::account {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// Which cloud site the program talks to, and whether organizations are in use.
struct Settings {
    std::string webUrl;
    std::string convexUrl;
    bool organizations { false };

    bool operator==(const Settings&) const = default;
};

Settings default_cloud_settings();

// {webUrl, convexUrl, organizations} in this order.
core::Json to_json(const Settings& settings);
// The page's argument: two required texts and an optional boolean; other keys are ignored.
void from_json(const core::Json& json, Settings& settings);

// What settings.json holds: an object with the two required texts and an optional boolean (no key
// twice, nothing after it), or an array of two or three elements in that order. Nothing otherwise.
std::optional<Settings> read_settings_text(std::string_view text);

// The file's settings, or the defaults when it is missing or holds anything else.
Settings load_settings_file(const std::filesystem::path& file);

// Creates the folder and replaces the whole file in one atomic write, so a crash never leaves
// half a file. Throws AppError::file when the folder or the file cannot be written.
void write_whole_file(const std::filesystem::path& file, const std::string& text);

}
