#pragma once

#include "platform/keyboard_observer.h"
#include "recording/keystroke_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::recording {

// A key's code in the labels' code space: the named keys have fixed codes below 1,000; every
// other key carries its keycode plus 1,000, which never has a name.
using KeyCode = uint16_t;

// Modifier bits: the platform's (Caps Lock toggled, Shift, Ctrl, Alt, Windows key).
using ModifierFlags = uint32_t;

enum class KeyLabelKind : uint8_t { Shortcut = 0, Key = 1, Text = 2 };

struct KeyLabel {
    KeyLabelKind kind = KeyLabelKind::Shortcut;
    std::string label;

    bool operator==(const KeyLabel&) const = default;
};

const char* key_label_kind_name(KeyLabelKind kind);

// `keysym` as the keyboard observer reports it (the key's symbol without Shift).
KeyCode key_code_for_key(uint32_t keysym, uint32_t keycode);
std::optional<std::string_view> special_key_name(KeyCode code);

// Shift, Ctrl, Alt, the Windows key and the level shifts, and the lock keys.
bool is_modifier_key(uint32_t keysym);
// The flag that holding this key sets (never Caps Lock); 0 for other keys.
ModifierFlags held_modifier_flag(uint32_t keysym);

// The text without U+0000 to U+001F and U+007F to U+009F.
std::string strip_control_chars(std::string_view text);

// `base` is what the key types without modifiers, `text` what it types with them. Word labels
// give "Ctrl+S", symbol labels "⌃S".
std::optional<KeyLabel> key_combo_label(bool use_words, CaptureMode capture, KeyCode code, ModifierFlags modifiers,
    const std::optional<std::string>& base, const std::optional<std::string>& text);

}
