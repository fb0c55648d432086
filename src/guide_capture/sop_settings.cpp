/*
 * Converts the capture settings to and from JSON and loads and saves them as a file. Both text and
 * ready JSON values pass through the one strict check in settings_from_node, which accepts or
 * refuses an object as a whole. Loading turns a refusal into the defaults, while saving throws
 * when the folder cannot be made.
 */
#include "guide_capture/sop_settings.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "guide_capture/file_writes.h"

#include <system_error>

namespace tovrenic::guide_capture {

namespace fs = std::filesystem;

namespace {

using core::JsonNode;

// Starts from the defaults and overwrites only the keys that are present, so an object with just
// "captureTyping": false keeps the Screen mode. Unknown keys are skipped whatever their value, but
// one known key that is repeated or of the wrong type refuses everything.
std::optional<SopSettings> settings_from_node(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::Object)
        return std::nullopt;
    SopSettings settings;
    bool seen[4] = {};
    for (const auto& member : node.members) {
        static constexpr std::string_view kKeys[] = { "captureTyping", "showTypedText", "screenshot", "suggestBlur" };
        size_t index = 0;
        while (index < 4 && kKeys[index] != member.key)
            ++index;
        if (index == 4)
            continue;
        if (seen[index])
            return std::nullopt;
        seen[index] = true;
        const auto& value = member.value;
        if (index == 2) {
            if (value.kind != JsonNode::Kind::String || (value.text != "screen" && value.text != "window"))
                return std::nullopt;
            settings.screenshot = value.text == "window" ? ScreenshotMode::Window : ScreenshotMode::Screen;
            continue;
        }
        if (value.kind != JsonNode::Kind::Boolean)
            return std::nullopt;
        // The slots follow the order of kKeys. Index 2, the screenshot mode, was handled above, so
        // its null entry is not written through.
        bool* flags[] = { &settings.capture_typing, &settings.show_typed_text, nullptr, &settings.suggest_blur };
        *flags[index] = value.boolean;
    }
    return settings;
}

}

std::optional<SopSettings> parse_sop_settings(std::string_view text)
{
    try {
        return settings_from_node(core::read_json_node(text));
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
}

std::optional<SopSettings> sop_settings_from_json(const core::Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    // Goes back to text so that an argument meets the same checks as the file.
    return parse_sop_settings(json.dump());
}

core::Json to_json(const SopSettings& settings)
{
    return { { "captureTyping", settings.capture_typing }, { "showTypedText", settings.show_typed_text },
        { "screenshot", settings.screenshot == ScreenshotMode::Window ? "window" : "screen" },
        { "suggestBlur", settings.suggest_blur } };
}

SopSettings load_sop_settings_file(const fs::path& path)
{
    auto text = core::read_whole_file(path);
    if (!text)
        return {};
    return parse_sop_settings(*text).value_or(SopSettings {});
}

void save_sop_settings_file(const fs::path& path, const SopSettings& settings)
{
    std::error_code error;
    // A folder that already exists sets no error.
    fs::create_directories(path.parent_path(), error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));
    // A crash mid-write must not leave a half file that loads as the defaults.
    core::write_file_atomic(path, core::to_pretty_json(to_json(settings)));
}

}
