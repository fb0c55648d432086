/*
 * Checks how a key press becomes the label shown for it. A table of presses runs through
 * key_event_label, the whole path from raw press to label; the other tests take single steps of
 * that path, such as key codes, modifier signs and the removal of control characters. Nothing here
 * needs a keyboard or keeps state between tests.
 */
#include "recording/key_labels.h"
#include "recording/key_log.h"
#include "test_keysyms.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::keysyms;
using platform::kKeyAlt;
using platform::kKeyCapsLock;
using platform::kKeyCtrl;
using platform::kKeyShift;
using platform::kKeyWin;

namespace {

struct PressCase {
    const char* name;
    CaptureMode capture;
    uint32_t keysym;
    uint32_t keycode;
    ModifierFlags modifiers;
    // What the press typed with its modifiers, while base is what the key types without them:
    // Shift with the a key has "A" and "a". Both are nullopt for a key that types nothing, such as
    // F4.
    std::optional<std::string> text;
    std::optional<std::string> base;
    // nullopt means no label, as for Ctrl+Insert, which gets none even in All.
    std::optional<KeyLabel> expected;
};

KeyLabel shortcut(const char* label)
{
    return { KeyLabelKind::Shortcut, label };
}
KeyLabel key(const char* label)
{
    return { KeyLabelKind::Key, label };
}
KeyLabel text(const char* label)
{
    return { KeyLabelKind::Text, label };
}

// Shortcuts leaves plain typing unlabelled, so a lone letter or Return gives nothing; All labels
// those too, as text or as a named key.
const auto S = CaptureMode::Shortcuts;
const auto A = CaptureMode::All;

// Texts as the keyboard observer reports them: Ctrl with a letter types its control code.
const PressCase kPresses[] = {
    { "ctrl s", S, 's', 39, kKeyCtrl, "\x13", "s", shortcut("Ctrl+S") },
    { "ctrl shift s", S, 's', 39, kKeyCtrl | kKeyShift, "\x13", "s", shortcut("Ctrl+Shift+S") },
    { "alt f4", S, kF4, 70, kKeyAlt, std::nullopt, std::nullopt, shortcut("Alt+F4") },
    { "ctrl return", A, kReturn, 36, kKeyCtrl, "\r", "\r", shortcut("Ctrl+↩") },
    { "win e", S, 'e', 26, kKeyWin, "e", "e", shortcut("Win+E") },
    { "ctrl space", S, kSpace, 65, kKeyCtrl, std::string(1, '\0'), " ", shortcut("Ctrl+Space") },
    { "ctrl alt q types nothing", S, 'q', 24, kKeyCtrl | kKeyAlt, "\x11", "q", shortcut("Ctrl+Alt+Q") },
    { "ctrl alt e typing a character", S, 'e', 26, kKeyCtrl | kKeyAlt, "€", "e", std::nullopt },
    { "ctrl alt e typing a character, all", A, 'e', 26, kKeyCtrl | kKeyAlt, "€", "e", text("€") },
    { "ctrl insert has no label", A, kInsert, 118, kKeyCtrl, std::nullopt, std::nullopt, std::nullopt },
    { "ctrl sharp s", S, 0xdf, 20, kKeyCtrl, "ß", "ß", shortcut("Ctrl+SS") },
    { "letter in shortcuts mode", S, 'a', 38, 0, "a", "a", std::nullopt },
    { "return in shortcuts mode", S, kReturn, 36, 0, "\r", "\r", std::nullopt },
    { "letter", A, 'a', 38, 0, "a", "a", text("a") },
    { "shift letter", A, 'a', 38, kKeyShift, "A", "a", text("A") },
    { "caps lock letter", A, 'a', 38, kKeyCapsLock, "A", "a", text("A") },
    { "return", A, kReturn, 36, 0, "\r", "\r", key("↩") },
    { "keypad enter", A, kKeypadEnter, 104, 0, "\r", "\r", key("⌤") },
    { "keypad end without num lock", A, kKeypadEnd, 87, 0, std::nullopt, std::nullopt, key("↘") },
    { "tab", A, kTab, 23, 0, "\t", "\t", key("⇥") },
    { "shift tab", A, kTab, 23, kKeyShift, "\t", "\t", key("⇧⇥") },
    { "shift space", A, kSpace, 65, kKeyShift, " ", " ", key("Space") },
    { "dead key", A, 0xfe51, 21, 0, std::nullopt, std::nullopt, std::nullopt },
    { "altgr level shift is typing", A, 'e', 26, 0, "€", "e", text("€") },
    { "altgr level shift in shortcuts mode", S, 'e', 26, 0, "€", "e", std::nullopt },
};

// GoogleTest finds this by the namespace of PressCase, so it has to stay beside the type; a
// failure then prints the case name instead of raw bytes.
void PrintTo(const PressCase& press, std::ostream* out)
{
    *out << press.name;
}

class PressLabel : public ::testing::TestWithParam<PressCase> { };

TEST_P(PressLabel, GivesItsLabel)
{
    const auto& press = GetParam();
    // The keycode comes before the keysym here, the reverse of their order in PressCase.
    RawKey raw { press.modifiers, press.keycode, press.keysym, press.text, press.base };
    // Ctrl+Alt that types a printable character counts as typing: "€" gives no label in Shortcuts
    // and a text label in All. Ctrl+Alt+Q types only the control code 0x11 and stays a shortcut.
    EXPECT_EQ(key_event_label(raw, press.capture), press.expected);
}

INSTANTIATE_TEST_SUITE_P(KeyLabels, PressLabel, ::testing::ValuesIn(kPresses), [](const auto& info) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores in these names, and each must be
    // unique, so two cases may not differ in punctuation alone. The cast is needed because isalnum
    // is undefined for negative char values, which UTF-8 bytes can be.
    for (char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(KeyLabels, SymbolLabelsUseTheModifierSigns)
{
    struct Case {
        KeyCode code;
        ModifierFlags modifiers;
        const char* base;
        const char* expected;
    };
    auto return_code = key_code_for_key(kReturn, 36);
    auto space_code = key_code_for_key(kSpace, 65);
    const Case cases[] = {
        { key_code_for_key('s', 39), kKeyCtrl, "s", "⌃S" },
        { key_code_for_key('s', 39), kKeyCtrl | kKeyShift, "s", "⌃⇧S" },
        { key_code_for_key(kF4, 70), kKeyAlt, "", "⌥F4" },
        { return_code, kKeyCtrl, "\r", "⌃↩" },
        { key_code_for_key('e', 26), kKeyWin, "e", "⌘E" },
        { space_code, kKeyCtrl, " ", "⌃Space" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_combo_label(false, CaptureMode::All, c.code, c.modifiers, c.base, c.base), shortcut(c.expected))
            << c.expected;
}

TEST(KeyLabels, CaptureOffGivesNoLabel)
{
    // The three values must share one type for the braced list to compile, hence the casts.
    for (ModifierFlags modifiers : { 0u, uint32_t(kKeyCtrl), uint32_t(kKeyShift | kKeyWin) })
        EXPECT_EQ(
            key_combo_label(true, CaptureMode::Off, key_code_for_key('s', 39), modifiers, "s", "s"), std::nullopt);
}

TEST(KeyLabels, NamedKeysHaveTheirCodesAndOthersTheKeycodePlusAThousand)
{
    EXPECT_EQ(key_code_for_key(kReturn, 36), 36);
    // The code follows from the keysym, not the keycode: keycode 104 becomes 76. That Return has
    // 36 for both is a coincidence.
    EXPECT_EQ(key_code_for_key(kKeypadEnter, 104), 76);
    EXPECT_EQ(key_code_for_key(kSpace, 65), 49);
    EXPECT_EQ(key_code_for_key(0xffcc, 193), 113); // F15
    // The added thousand keeps plain keys clear of the named codes; otherwise a key with keycode
    // 49 would be taken for Space.
    EXPECT_EQ(key_code_for_key('a', 38), 1038);
    EXPECT_EQ(key_code_for_key(0, 200), 1200);
    EXPECT_EQ(special_key_name(1065), std::nullopt);
    EXPECT_EQ(special_key_name(49), "Space");
    EXPECT_EQ(special_key_name(51), "⌫");
}

TEST(KeyLabels, ModifierAndLockKeysAreKnown)
{
    for (uint32_t keysym :
        { 0xffe1u, 0xffe2u, 0xffe3u, 0xffe4u, 0xffe9u, 0xffeau, 0xffebu, 0xffecu, 0xffe5u, 0xff7fu, 0xff14u, 0xfe03u })
        EXPECT_TRUE(is_modifier_key(keysym)) << std::hex << keysym;
    for (uint32_t keysym : { uint32_t('a'), kReturn, kSpace, kF4 })
        EXPECT_FALSE(is_modifier_key(keysym)) << std::hex << keysym;
    EXPECT_EQ(held_modifier_flag(0xffe4), kKeyCtrl);
    EXPECT_EQ(held_modifier_flag(0xffea), kKeyAlt);
    EXPECT_EQ(held_modifier_flag(0xffec), kKeyWin);
    // is_modifier_key accepts this same keysym, so the two functions differ on purpose for a key
    // that toggles.
    EXPECT_EQ(held_modifier_flag(0xffe5), 0u) << "Caps Lock is never held";
}

TEST(KeyLabels, StripControlCharsKeepsEverythingElseInOrder)
{
    // The literals are split because a hex escape takes in every hex digit after it: "\x01b" would
    // be one character. The length counts bytes and must follow a change to the text. U+0085, two
    // bytes in UTF-8, is removed whole, while U+00A0, the no-break space, stays.
    EXPECT_EQ(strip_control_chars(std::string("a\x01"
                                              "b\x7f"
                                              "c\xc2\x85"
                                              "d\xc2\xa0"
                                              "e\ne",
                  13)),
        "abcd\xc2\xa0"
        "ee");
    // "€" contains the byte 0x82, which as a code point would be a control character, so the
    // filter has to judge whole characters and not bytes.
    EXPECT_EQ(strip_control_chars("€ü"), "€ü");
}

}
