/*
 * Checks how accelerators from shortcuts.json become hot keys on a simulated desktop and how a
 * press leads back to an action. The fixture tests load a Shortcuts object from a temporary
 * folder, then hand m_facility to its registration or save calls. The results are read from both
 * sides: the ids the facility holds, and the settings, errors and actions the object reports. A
 * press finds an action only after registration, so the tests that press a key register first.
 */
#include "core/app_error.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "shell/shortcuts.h"
#include "test_folder.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::shell;
using platform::ShortcutState;

namespace {

using Action = ShortcutAction;

// Test texts take the menu's spelling before parsing, so Cmd+Shift+Digit2 and Ctrl+Shift+Digit2
// are both expected to find ToggleRecorder. The text must parse, because value() is taken
// unchecked.
uint32_t id_of(const char* text)
{
    return platform::parse_accelerator_text(menu_accelerator_text(text)).value().id;
}

class ShortcutsState : public test_support::TempFolderTest {
protected:
    std::unique_ptr<Shortcuts> load(const std::string& file)
    {
        write("shortcuts.json", file);
        return Shortcuts::load(m_folder);
    }

    // What a press of `text` runs, as the desktop would hand it over.
    std::optional<Action> press(
        const Shortcuts& shortcuts, const char* text, ShortcutState state = ShortcutState::Pressed)
    {
        auto id = id_of(text);
        // An id the desktop does not hold cannot be pressed, so an empty result here means either
        // no hot key or no action for it.
        if (!m_facility.registered().contains(id))
            return std::nullopt;
        return shortcuts.action_for(id, state);
    }

    // GoogleTest builds a new fixture object for each test, so ids held in one test do not reach
    // the next.
    platform::SimGlobalShortcuts m_facility { nullptr };
};

TEST_F(ShortcutsState, RegistersTheAcceleratorsInForceAndRunsTheirActionsOnPress)
{
    auto shortcuts = load("{}");
    shortcuts->register_global_shortcuts(m_facility, false);
    // Nine defaults have an accelerator; self-timer has none, as the tray menu's default rows also
    // show.
    EXPECT_EQ(m_facility.registered().size(), 9u);
    EXPECT_EQ(press(*shortcuts, "Ctrl+Shift+Digit2"), Action::ToggleRecorder);
    EXPECT_EQ(press(*shortcuts, "Ctrl+Alt+Shift+Digit8"), Action::CaptureSop);
    EXPECT_EQ(press(*shortcuts, "Ctrl+Shift+Digit2", ShortcutState::Released), std::nullopt);
    // Asked directly, since press() would already stop at the unregistered id.
    EXPECT_EQ(shortcuts->action_for(id_of("Ctrl+KeyZ"), ShortcutState::Pressed), std::nullopt);
    EXPECT_TRUE(shortcuts->errors().empty());
}

TEST_F(ShortcutsState, ReportsRefusedAndUnusableAcceleratorsPerAction)
{
    // This has to precede registration, so that the default of CaptureScreen is already taken when
    // Shortcuts asks for it.
    m_facility.hold_elsewhere(id_of("Alt+Cmd+Shift+Digit3"));
    auto shortcuts = load(R"({"captureArea": "KeyA", "record": "Nope+KeyR"})");
    shortcuts->register_global_shortcuts(m_facility, false);
    auto errors = shortcuts->errors();
    // Three causes, one error each: KeyA has no modifier, Nope is no known key name, and Digit3 is
    // held elsewhere.
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[Action::CaptureArea], "A shortcut needs Ctrl, Alt, Shift or the Windows key (or a function key)");
    EXPECT_EQ(errors[Action::CaptureScreen], "The desktop did not accept this shortcut");
    EXPECT_EQ(errors[Action::Record], "Nope+KeyR is not a shortcut Tovrenic can use");
    EXPECT_EQ(press(*shortcuts, "Ctrl+Shift+Digit2"), Action::ToggleRecorder);

    auto reply = shortcuts->reply();
    EXPECT_EQ(reply["errors"]["capture-screen"], "The desktop did not accept this shortcut");
    // The reply keeps the text from the file even though it could not be registered.
    EXPECT_EQ(reply["settings"]["captureArea"], "KeyA");
    EXPECT_EQ(reply["settings"].size(), 12u);
}

TEST_F(ShortcutsState, EqualAcceleratorsInTheFileGetOneHotKey)
{
    // The spellings differ only in case and give one id; ToggleRecorder gets it and Record is
    // reported as refused.
    auto shortcuts = load(R"({"toggleRecorder": "Ctrl+KeyR", "record": "ctrl+keyr"})");
    shortcuts->register_global_shortcuts(m_facility, false);
    EXPECT_EQ(press(*shortcuts, "Ctrl+KeyR"), Action::ToggleRecorder);
    EXPECT_EQ(shortcuts->errors()[Action::Record], "The desktop did not accept this shortcut");
    // Loading tolerates the duplicate, but saving the very same settings is refused.
    EXPECT_THROW(shortcuts->save(m_facility, shortcuts->current_settings()), core::AppError);
}

TEST_F(ShortcutsState, SuspensionTakesEveryHotKeyAwayAndKeepsTheLastErrors)
{
    auto shortcuts = load(R"({"captureArea": "KeyA"})");
    shortcuts->register_global_shortcuts(m_facility, false);
    shortcuts->register_global_shortcuts(m_facility, true);
    EXPECT_TRUE(m_facility.registered().empty());
    // Asked without press(), whose check of the now empty facility would hide whether Shortcuts
    // still maps the id.
    EXPECT_EQ(shortcuts->action_for(id_of("Cmd+Shift+Digit2"), ShortcutState::Pressed), std::nullopt);
    EXPECT_EQ(shortcuts->errors().size(), 1u);

    shortcuts->register_global_shortcuts(m_facility, false);
    EXPECT_EQ(press(*shortcuts, "Cmd+Shift+Digit2"), Action::ToggleRecorder);
}

TEST_F(ShortcutsState, DisabledShortcutsRegisterNothingAndClearTheErrors)
{
    // KeyA puts an error in place first, so that the empty error list at the end shows it was
    // cleared.
    auto shortcuts = load(R"({"captureArea": "KeyA"})");
    shortcuts->register_global_shortcuts(m_facility, false);
    auto settings = shortcuts->current_settings();
    settings.enabled = false;
    settings.accelerator(Action::CaptureArea) = "Ctrl+KeyA";
    shortcuts->save(m_facility, settings);
    EXPECT_TRUE(m_facility.registered().empty());
    EXPECT_TRUE(shortcuts->errors().empty());
}

TEST_F(ShortcutsState, SaveWritesStoresAndRegistersTheSettingsAsGiven)
{
    auto shortcuts = load("{}");
    shortcuts->register_global_shortcuts(m_facility, false);
    auto settings = default_shortcut_settings();
    // The odd spacing and case must survive in the file and the reply, while the hot key still
    // answers to Win+KeyT. The blank text below leaves CaptureArea without a hot key.
    settings.accelerator(Action::SelfTimer) = " super + keyt ";
    settings.accelerator(Action::CaptureArea) = "   ";
    shortcuts->save(m_facility, settings);

    EXPECT_EQ(shortcuts->current_settings(), settings);
    EXPECT_EQ(read_shortcut_settings(m_folder), settings);
    EXPECT_EQ(press(*shortcuts, "Win+KeyT"), Action::SelfTimer);
    EXPECT_EQ(press(*shortcuts, "Alt+Cmd+Shift+Digit4"), std::nullopt);
    EXPECT_EQ(shortcuts->reply()["settings"]["selfTimer"], " super + keyt ");
}

TEST_F(ShortcutsState, RefusedSaveChangesNothing)
{
    // Kept as text, because a save that rewrote equal settings in another layout would also count
    // as a change.
    const std::string file = R"({"selfTimer": "F9"})";
    auto shortcuts = load(file);
    shortcuts->register_global_shortcuts(m_facility, false);
    auto before = shortcuts->current_settings();
    auto registered = m_facility.registered();

    auto clashing = before;
    // This is the default of CaptureArea, which the file leaves untouched, so the two actions now
    // clash.
    clashing.accelerator(Action::SelfTimer) = "Alt+Cmd+Shift+Digit4";
    try {
        shortcuts->save(m_facility, clashing);
        FAIL() << "the clash was saved";
    } catch (const core::AppError& error) {
        EXPECT_STREQ(error.what(), "Capture area and Self-timer use the same shortcut");
    }
    EXPECT_EQ(shortcuts->current_settings(), before);
    EXPECT_EQ(read(m_folder / "shortcuts.json"), file);
    EXPECT_EQ(m_facility.registered(), registered);
}

TEST_F(ShortcutsState, UnwritableFileLeavesTheSettingsInForce)
{
    // Loaded while the folder does not exist, which gives the defaults. The plain file then put at
    // that path keeps shortcuts.json from being written below it.
    auto shortcuts = Shortcuts::load(m_folder / "settings");
    write("settings", "a file where the folder should be");
    auto settings = default_shortcut_settings();
    settings.capture_immediately = true;
    EXPECT_THROW(shortcuts->save(m_facility, settings), core::AppError);
    EXPECT_EQ(shortcuts->current_settings(), default_shortcut_settings());
}

TEST(CurrentShortcutSettings, AreTheDefaultsWithoutState)
{
    EXPECT_EQ(current_shortcut_settings(nullptr), default_shortcut_settings());
}

}
