#pragma once

#include "core/json.h"
#include "framework/facilities/clipboard.h"
#include "library/events.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

// One screenshot as the library view shows it.
struct ScreenshotEntry {
    std::string path;
    std::string file_name;
    std::string title;
    // From the PNG header; 0 when it does not read.
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t size_bytes = 0;
    // The file's birth time in Unix milliseconds (its modification time where the file system keeps
    // no birth time); 0 before 1970.
    uint64_t created_at = 0;
    bool edited = false;
    std::optional<std::string> share_url;
    // The cloud screenshot this one is a copy of.
    std::optional<std::string> cloud_id;
};

core::Json to_json(const ScreenshotEntry& entry);

// Sent to every window after a screenshot is renamed or deleted.
inline constexpr std::string_view kScreenshotsChangedEvent = "screenshots-changed";

// The record of one regular file "<name>.png" that is neither a companion file, a text-capture
// picture nor hidden; nothing otherwise. Never fails.
std::optional<ScreenshotEntry> read_screenshot_info(const std::filesystem::path& path);

// The screenshots directly in the folder, newest first (ties keep the folder's order); an
// unreadable folder lists as empty.
core::Json list_screenshots(const std::filesystem::path& folder);

// Puts the screenshot's picture on the clipboard; answers null.
core::Json copy_screenshot(const std::filesystem::path& folder, std::string_view path, framework::Clipboard* clipboard);

// Renames the screenshot (and its companion files) after the title, within the folder itself;
// answers its new record.
core::Json rename_screenshot(const std::filesystem::path& folder, std::string_view path, std::string_view title,
    const library::EventEmitter& emit);

// Moves the screenshot and its companion files to the trash; answers null.
core::Json delete_screenshot(
    const std::filesystem::path& folder, std::string_view path, const library::EventEmitter& emit);

}
