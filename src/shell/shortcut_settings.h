#pragma once

#include "core/json.h"
#include "platform/global_shortcuts.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrenic::shell {

// The ten actions a global shortcut or a tray row can run, by index.
enum class ShortcutAction : uint8_t {
    ToggleRecorder,
    CaptureArea,
    CapturePreviousArea,
    CaptureScreen,
    CaptureWindow,
    Record,
    ScrollCapture,
    SelfTimer,
    CaptureText,
    CaptureSop,
};

inline constexpr size_t kShortcutActionCount = 10;

struct ShortcutActionInfo {
    std::string_view name; // in "global-shortcut" and in the reply's `errors`
    std::string_view setting_key; // the member of shortcuts.json
    std::optional<std::string_view> default_accelerator;
    std::string_view label; // in the clash message
};

const ShortcutActionInfo& shortcut_action_info(ShortcutAction action);
std::optional<ShortcutAction> shortcut_action_named(std::string_view name);
// Index order.
const std::array<ShortcutAction, kShortcutActionCount>& all_shortcut_actions();

// Accelerators are stored exactly as received ("Cmd+Shift+Digit2": "Cmd" means Ctrl, "Super"
// the Super key); a null one means no shortcut.
struct ShortcutSettings {
    bool enabled = true;
    std::array<std::optional<std::string>, kShortcutActionCount> accelerators;
    bool capture_immediately = false;

    std::optional<std::string>& accelerator(ShortcutAction action) { return accelerators[static_cast<size_t>(action)]; }
    const std::optional<std::string>& accelerator(ShortcutAction action) const
    {
        return accelerators[static_cast<size_t>(action)];
    }
    bool operator==(const ShortcutSettings&) const = default;
};

ShortcutSettings default_shortcut_settings();

// All twelve members in file order, null for an accelerator without shortcut.
core::Json shortcut_settings_to_json(const ShortcutSettings& settings);
// An object (members in any order, missing ones defaulted, unknown ones ignored) or an array of at
// most twelve values in file order. Nothing when the value is not a valid settings record.
std::optional<ShortcutSettings> shortcut_settings_from_json(const core::Json& value);
// As above from text; a member given twice makes it invalid.
std::optional<ShortcutSettings> shortcut_settings_from_text(std::string_view text);

// The accelerator trimmed, or nothing when it is null or blank.
std::optional<std::string> shortcut_for_action(const ShortcutSettings& settings, ShortcutAction action);

// "cmd"/"command" become "CmdOrCtrl", "win"/"meta"/"super" become "Super"; every part is trimmed.
std::string menu_accelerator_text(std::string_view text);

// The accelerator, or the sentence that says why it cannot be used.
std::variant<platform::Accelerator, std::string> validate_accelerator(std::string_view text);

// Throws AppError with the first invalid accelerator's message or the first clash, in index order.
void check_shortcut_settings(const ShortcutSettings& settings);

// Clears "capture-previous-area", "capture-window" and "self-timer" where they clash with one of the
// other seven actions, which settings files of earlier versions can hold.
ShortcutSettings clear_clashing_later_shortcuts(ShortcutSettings settings);

inline constexpr std::string_view kShortcutsFileName = "shortcuts.json";

// The file in `settings_folder`, with later clashes cleared; the defaults when it is missing or
// invalid. Never writes.
ShortcutSettings read_shortcut_settings(const std::filesystem::path& settings_folder);
// Creates the folder and writes the file atomically; throws AppError::file.
void write_shortcut_settings(const std::filesystem::path& settings_folder, const ShortcutSettings& settings);

// The key and modifiers that guide capture watches for among the keys it observes, numbered as
// macOS virtual key codes and event modifier flags.
struct ShortcutKeyChord {
    uint16_t key_code = 0;
    uint64_t modifier_flags = 0;
    bool operator==(const ShortcutKeyChord&) const = default;
};

inline constexpr uint64_t kChordShift = 0x20000;
inline constexpr uint64_t kChordControl = 0x40000;
inline constexpr uint64_t kChordOption = 0x80000;
inline constexpr uint64_t kChordCommand = 0x100000;

std::optional<ShortcutKeyChord> parse_accelerator(const ShortcutSettings& settings, ShortcutAction action);

}
