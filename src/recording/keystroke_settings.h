#pragma once

#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tovrenic::recording {

inline constexpr std::string_view kKeystrokeSettingsFileName = "keystrokes.json";

// Which presses a recording logs. The numbers are the modes' fixed codes.
enum class CaptureMode : uint8_t { Off = 0, Shortcuts = 1, All = 2 };
enum class KeyTheme : uint8_t { Dark, Light };
enum class KeySize : uint8_t { Small, Medium, Large };
enum class KeyPosition : uint8_t { Bottom, BottomLeft, BottomRight, Top };

// How the editor shows the keystrokes of a recording.
struct KeyStyle {
    KeyTheme theme = KeyTheme::Dark;
    KeySize size = KeySize::Medium;
    KeyPosition position = KeyPosition::Bottom;

    bool operator==(const KeyStyle&) const = default;
};

struct KeystrokeSettings {
    CaptureMode capture = CaptureMode::Off;
    KeyStyle style;

    bool operator==(const KeystrokeSettings&) const = default;
};

core::Json write_capture_mode(CaptureMode mode);
core::Json write_key_style(const KeyStyle& style);
core::Json to_json(const KeystrokeSettings& settings);

// Reads one settings record: absent fields take their defaults, other members are ignored, a
// repeated member or an unknown value is refused. Throws AppError with the reader's description
// and where in the text it found the fault.
KeystrokeSettings read_keystroke_settings(std::string_view text);
// The same rules for a value the page sent; the description names no position.
KeystrokeSettings keystroke_settings_from_json(const core::Json& json);

// keystrokes.json: pretty, two-space indent, every field, no line break at the end.
std::string keystroke_settings_file_text(const KeystrokeSettings& settings);

// The keystroke settings in force and their file. One per process; its lock is held only to copy
// or replace the settings, never during file work.
class KeystrokeSettingsState {
public:
    KeystrokeSettingsState(std::filesystem::path path, KeystrokeSettings settings)
        : m_path(std::move(path))
        , m_settings(settings)
    {
    }

    const std::filesystem::path& path() const { return m_path; }
    KeystrokeSettings current() const;
    void replace(const KeystrokeSettings& settings);

private:
    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
    KeystrokeSettings m_settings;
};

// Reads "keystrokes.json" in `folder`; a missing, unreadable or invalid file gives the defaults.
std::shared_ptr<KeystrokeSettingsState> load_keystroke_settings(const std::filesystem::path& folder);

// {settings, permission}: the reply of both commands.
core::Json keystroke_settings_reply(const KeystrokeSettings& settings);

core::Json keystroke_settings(const KeystrokeSettingsState& state);
// Writes the file whole (atomically), then keeps the settings; a failed write changes nothing.
core::Json save_keystroke_settings(KeystrokeSettingsState& state, const KeystrokeSettings& settings);

}
