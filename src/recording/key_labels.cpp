/*
 * Turns key presses into short labels for a recording. key_code_for_key reduces a keysym to a
 * code, taken from kNamedKeys or else built from the keycode, and key_combo_label combines that
 * code with the held modifiers and the key's text into a shortcut, a named key, plain text or
 * nothing. A second table lets is_modifier_key and held_modifier_flag pick out the modifier keys.
 * Nothing is remembered between calls, so the caller has to keep track of which modifiers are
 * held.
 */
#include "recording/key_labels.h"

#include <array>
#include <initializer_list>

namespace tovrenic::recording {

namespace {

constexpr KeyCode kSpaceCode = 49;
// Keys outside kNamedKeys get codes from 1000 to 1255. The highest code in the table is 126, so
// special_key_name finds no label for them.
constexpr KeyCode kUnnamedBase = 1000;

// The named keys: their X keysyms (the main key's, then the keypad's without Num Lock), code and label.
struct NamedKey {
    std::array<uint32_t, 2> keysyms;
    KeyCode code;
    std::string_view label;
};

constexpr NamedKey kNamedKeys[] = {
    { { 0xff08, 0 }, 51, "⌫" }, // BackSpace
    { { 0xff09, 0xfe20 }, 48, "⇥" }, // Tab, ISO_Left_Tab
    { { 0xff0d, 0 }, 36, "↩" }, // Return
    { { 0xff8d, 0 }, 76, "⌤" }, // KP_Enter
    { { 0xff1b, 0 }, 53, "⎋" }, // Escape
    { { 0x0020, 0 }, kSpaceCode, "Space" },
    { { 0xff55, 0xff9a }, 116, "⇞" }, // Prior
    { { 0xff56, 0xff9b }, 121, "⇟" }, // Next
    { { 0xff57, 0xff9c }, 119, "↘" }, // End
    { { 0xff50, 0xff95 }, 115, "↖" }, // Home
    { { 0xff51, 0xff96 }, 123, "←" }, // Left
    { { 0xff52, 0xff97 }, 126, "↑" }, // Up
    { { 0xff53, 0xff98 }, 124, "→" }, // Right
    { { 0xff54, 0xff99 }, 125, "↓" }, // Down
    { { 0xffff, 0xff9f }, 117, "⌦" }, // Delete
    { { 0xffbe, 0 }, 122, "F1" },
    { { 0xffbf, 0 }, 120, "F2" },
    { { 0xffc0, 0 }, 99, "F3" },
    { { 0xffc1, 0 }, 118, "F4" },
    { { 0xffc2, 0 }, 96, "F5" },
    { { 0xffc3, 0 }, 97, "F6" },
    { { 0xffc4, 0 }, 98, "F7" },
    { { 0xffc5, 0 }, 100, "F8" },
    { { 0xffc6, 0 }, 101, "F9" },
    { { 0xffc7, 0 }, 109, "F10" },
    { { 0xffc8, 0 }, 103, "F11" },
    { { 0xffc9, 0 }, 111, "F12" },
    { { 0xffca, 0 }, 105, "F13" },
    { { 0xffcb, 0 }, 107, "F14" },
    { { 0xffcc, 0 }, 113, "F15" },
};

struct ModifierKey {
    uint32_t keysym;
    // 0 for a key that counts as a modifier but adds no flag, such as Caps_Lock.
    ModifierFlags held;
};

constexpr ModifierKey kModifierKeys[] = {
    { 0xffe1, platform::kKeyShift }, // Shift_L
    { 0xffe2, platform::kKeyShift }, // Shift_R
    { 0xffe3, platform::kKeyCtrl }, // Control_L
    { 0xffe4, platform::kKeyCtrl }, // Control_R
    { 0xffe7, platform::kKeyAlt }, // Meta_L
    { 0xffe8, platform::kKeyAlt }, // Meta_R
    { 0xffe9, platform::kKeyAlt }, // Alt_L
    { 0xffea, platform::kKeyAlt }, // Alt_R
    { 0xffeb, platform::kKeyWin }, // Super_L
    { 0xffec, platform::kKeyWin }, // Super_R
    { 0xffe5, 0 }, // Caps_Lock
    { 0xffe6, 0 }, // Shift_Lock
    { 0xffed, 0 }, // Hyper_L
    { 0xffee, 0 }, // Hyper_R
    { 0xff7e, 0 }, // Mode_switch
    { 0xff7f, 0 }, // Num_Lock
    { 0xff14, 0 }, // Scroll_Lock
};

// ISO_Lock to ISO_Level5_Lock: AltGr and the other level and group shifts and latches.
constexpr uint32_t kFirstIsoShift = 0xfe01;
constexpr uint32_t kLastIsoShift = 0xfe13;

struct Prefix {
    ModifierFlags flag;
    std::string_view word;
    std::string_view symbol;
};

// The order here is the order in the label, so Ctrl and Shift held together read "Ctrl+Shift+" or
// "⌃⇧" whichever went down first.
constexpr Prefix kPrefixes[] = {
    { platform::kKeyCtrl, "Ctrl+", "⌃" },
    { platform::kKeyAlt, "Alt+", "⌥" },
    { platform::kKeyShift, "Shift+", "⇧" },
    { platform::kKeyWin, "Win+", "⌘" },
};

const ModifierKey* modifier_key(uint32_t keysym)
{
    for (const auto& key : kModifierKeys) {
        if (key.keysym == keysym)
            return &key;
    }
    return nullptr;
}

}

const char* key_label_kind_name(KeyLabelKind kind)
{
    switch (kind) {
    case KeyLabelKind::Shortcut:
        return "shortcut";
    case KeyLabelKind::Key:
        return "key";
    case KeyLabelKind::Text:
        return "text";
    }
    return "shortcut";
}

KeyCode key_code_for_key(uint32_t keysym, uint32_t keycode)
{
    // 0 fills the unused second place in kNamedKeys, so without this test a key with no keysym
    // would match the first entry, BackSpace.
    if (keysym != 0) {
        for (const auto& key : kNamedKeys) {
            if (key.keysyms[0] == keysym || key.keysyms[1] == keysym)
                return key.code;
        }
    }
    // Only the low eight bits count: keycode 38 gives 1038, and so would 294.
    return KeyCode(kUnnamedBase + (keycode & 0xff));
}

std::optional<std::string_view> special_key_name(KeyCode code)
{
    for (const auto& key : kNamedKeys) {
        if (key.code == code)
            return key.label;
    }
    return std::nullopt;
}

bool is_modifier_key(uint32_t keysym)
{
    // The ISO keys have no entry in kModifierKeys, so they are modifiers here while
    // held_modifier_flag answers 0 for them.
    return modifier_key(keysym) != nullptr || (keysym >= kFirstIsoShift && keysym <= kLastIsoShift);
}

ModifierFlags held_modifier_flag(uint32_t keysym)
{
    const auto* key = modifier_key(keysym);
    return key ? key->held : 0;
}

std::string strip_control_chars(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // In UTF-8 these byte values never occur inside a longer character, so dropping them one
        // at a time leaves other characters whole.
        if (byte < 0x20 || byte == 0x7F)
            continue;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += char(byte);
    }
    return out;
}

std::optional<KeyLabel> key_combo_label(bool use_words, CaptureMode capture, KeyCode code, ModifierFlags modifiers,
    const std::optional<std::string>& base, const std::optional<std::string>& text)
{
    if (capture == CaptureMode::Off)
        return std::nullopt;
    auto name = special_key_name(code);
    // Shortcuts are labelled in every mode but Off, so this branch has to come before the test for
    // CaptureMode::All.
    if (modifiers & platform::kShortcutModifiers) {
        std::string label;
        for (const auto& prefix : kPrefixes) {
            if (modifiers & prefix.flag)
                label += use_words ? prefix.word : prefix.symbol;
        }
        if (name) {
            label += *name;
        } else {
            // The label is built from base, not text, because text typed with Ctrl held can be a
            // bare control character, such as 0x03 for Ctrl+C, and stripping would leave nothing.
            auto stripped = base ? strip_control_chars(*base) : std::string();
            // Without this the label would be modifiers alone, such as "Ctrl+".
            if (stripped.empty())
                return std::nullopt;
            label += platform::upper_case_text(stripped);
        }
        return KeyLabel { KeyLabelKind::Shortcut, label };
    }
    if (capture != CaptureMode::All)
        return std::nullopt;
    if (name) {
        // Shift with Tab gives "⇧⇥", with the symbol even when use_words is set; Space keeps its
        // plain label.
        bool shifted = (modifiers & platform::kKeyShift) && code != kSpaceCode;
        return KeyLabel { KeyLabelKind::Key, (shifted ? std::string("⇧") : std::string()) + std::string(*name) };
    }
    auto stripped = text ? strip_control_chars(*text) : std::string();
    if (stripped.empty())
        return std::nullopt;
    return KeyLabel { KeyLabelKind::Text, stripped };
}

}
