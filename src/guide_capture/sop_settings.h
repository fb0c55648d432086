#pragma once

#include "core/json.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrenic::guide_capture {

enum class ScreenshotMode { Screen, Window };

struct SopSettings {
    bool capture_typing = true;
    bool show_typed_text = false;
    ScreenshotMode screenshot = ScreenshotMode::Screen;
    bool suggest_blur = true;
    bool operator==(const SopSettings&) const = default;
};

inline constexpr std::string_view kSopSettingsFile = "sop-capture.json";

// None when the text is not one object with each known key at most once and of its type.
std::optional<SopSettings> parse_sop_settings(std::string_view text);
// The same rules for a settings argument; none when it is faulty.
std::optional<SopSettings> sop_settings_from_json(const core::Json& json);
core::Json to_json(const SopSettings& settings);

// The defaults when the file is missing, unreadable or invalid; never writes it.
SopSettings load_sop_settings_file(const std::filesystem::path& path);
// Creates the folder and writes the file in place, pretty-printed. Throws "File error: ...".
void save_sop_settings_file(const std::filesystem::path& path, const SopSettings& settings);

}
