/*
 * Checks how the text of a key chord becomes modifiers, a key name and an id, and how the
 * simulated shortcuts use that id. Parsing ignores case and outer spaces and yields nothing for
 * text that is not one chord. Registering takes the whole chord, while presses, releases and the
 * handler carry its id alone, so two chords must not share one.
 */
#include "platform/global_shortcuts.h"
#include "platform/sim/sim_global_shortcuts.h"

#include <gtest/gtest.h>

using namespace tovrenic::platform;

namespace {

TEST(AcceleratorText, ReadsModifiersAndOneKeyLast)
{
    struct Case {
        const char* text;
        uint8_t modifiers;
        const char* key;
    };
    const Case cases[] = {
        { "CmdOrCtrl+Shift+Digit2", kModifierCtrl | kModifierShift, "Digit2" },
        { " control + option + keyq ", kModifierCtrl | kModifierAlt, "KeyQ" },
        { "SUPER+arrowleft", kModifierSuper, "ArrowLeft" },
        { "Alt+Shift+Ctrl+Super+F24", kModifierCtrl | kModifierAlt | kModifierShift | kModifierSuper, "F24" },
        { "Escape", 0, "Escape" },
        { "ctrl+ctrl+numpadadd", kModifierCtrl, "NumpadAdd" },
    };
    for (const auto& c : cases) {
        auto accelerator = parse_accelerator_text(c.text);
        ASSERT_TRUE(accelerator) << c.text;
        EXPECT_EQ(accelerator->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(accelerator->key, c.key) << c.text;
    }
}

TEST(AcceleratorText, RefusesWhatIsNotOneChord)
{
    // Fails for want of a key (modifiers alone), for an empty part ("Ctrl++KeyA"), a key that is
    // not last, two keys, or an unknown name such as F25, one past the F24 accepted above.
    for (const char* text : { "", "Ctrl", "Ctrl+Shift", "Ctrl++KeyA", "Ctrl+KeyA+", "Ctrl+KeyA+Shift", "KeyA+KeyB",
             "Cmd+KeyA", "Win+KeyA", "Ctrl+Digit10", "Ctrl+F25", "Ctrl+K ey", "+KeyA" })
        EXPECT_FALSE(parse_accelerator_text(text)) << text;
}

TEST(AcceleratorText, IdsAreEqualExactlyForEqualChords)
{
    // value() throws on text that does not parse, so a mistyped chord cannot pass as two equal
    // empty results.
    auto id = [](const char* text) { return parse_accelerator_text(text).value().id; };
    EXPECT_EQ(id("Ctrl+Shift+KeyA"), id("shift+control+keya"));
    EXPECT_NE(id("Ctrl+Shift+KeyA"), id("Ctrl+KeyA"));
    EXPECT_NE(id("Ctrl+KeyA"), id("Alt+KeyA"));
    EXPECT_NE(id("Ctrl+Digit1"), id("Ctrl+Numpad1"));
    EXPECT_NE(id("F1"), id("Super+F1"));
}

TEST(SimGlobalShortcuts, DeliversOnlyRegisteredKeysAndRefusesHeldOnes)
{
    std::vector<std::pair<uint32_t, ShortcutState>> seen;
    SimGlobalShortcuts shortcuts([&](uint32_t id, ShortcutState state) { seen.emplace_back(id, state); });
    auto mine = parse_accelerator_text("Ctrl+KeyM").value();
    auto theirs = parse_accelerator_text("Ctrl+KeyT").value();
    shortcuts.hold_elsewhere(theirs.id);
    EXPECT_TRUE(shortcuts.register_shortcut(mine));
    EXPECT_FALSE(shortcuts.register_shortcut(mine));
    EXPECT_FALSE(shortcuts.register_shortcut(theirs));
    shortcuts.press(theirs.id);
    shortcuts.press(mine.id);
    shortcuts.release(mine.id);
    shortcuts.unregister_all();
    shortcuts.press(mine.id);
    // Of the four presses and releases two arrive: the chord held elsewhere was never registered,
    // and the last press comes after unregister_all.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(mine.id, ShortcutState::Pressed));
    EXPECT_EQ(seen[1], std::make_pair(mine.id, ShortcutState::Released));
}

}
