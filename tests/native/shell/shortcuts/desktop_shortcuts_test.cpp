/*
 * Checks that shortcuts read from shortcuts.json are registered with the desktop and that real key
 * presses come back as actions. A press reaches the facility's callback, which asks the loaded
 * Shortcuts for an action and sends it into a channel where the test waits. load() has to run
 * before a press, since the callback uses the object it creates.
 */
#include "core/channel.h"
#include "keyboard_lock.h"
#include "shell/shortcuts.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace std::chrono_literals;

namespace {

// The shortcuts against the test X server: real grabs, keys pressed with xdotool. Each case runs
// as its own process beside the others, so only one of them takes the default keys.
class DesktopShortcuts : public test_support::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the test X server (./dev with-services)";
        // Taken only once a display is known to exist, and held until the fixture is destroyed,
        // which is after TearDown has released the grabs.
        m_keyboard.emplace();
        m_facility = platform::make_global_shortcuts([this](uint32_t id, platform::ShortcutState state) {
            if (auto action = m_shortcuts->action_for(id, state))
                m_ran.send(*action);
        });
    }
    void TearDown() override
    {
        // The callback uses m_shortcuts and m_ran, so the facility goes first, while both still
        // exist.
        m_facility.reset();
        TempFolderTest::TearDown();
    }

    void load(const std::string& file)
    {
        write("shortcuts.json", file);
        m_shortcuts = Shortcuts::load(m_folder);
        m_shortcuts->register_global_shortcuts(*m_facility, false);
    }

    static void press(const std::string& keys)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(std::system(("xdotool key --delay 20 " + keys).c_str()), 0) << keys;
    }

    std::optional<test_support::KeyboardLock> m_keyboard;
    core::Channel<ShortcutAction> m_ran;
    std::unique_ptr<Shortcuts> m_shortcuts;
    std::unique_ptr<platform::GlobalShortcuts> m_facility;
};

TEST_F(DesktopShortcuts, TheDefaultKeysRunTheirActionsOncePerPress)
{
    load("{}");
    EXPECT_TRUE(m_shortcuts->errors().empty());
    press("ctrl+shift+2");
    EXPECT_EQ(m_ran.receive_for(60s), ShortcutAction::ToggleRecorder);
    press("ctrl+alt+shift+5");
    EXPECT_EQ(m_ran.receive_for(60s), ShortcutAction::Record);
    // Waits for a third action that must not come, such as one from a key release.
    EXPECT_EQ(m_ran.receive_for(300ms), std::nullopt);
}

TEST_F(DesktopShortcuts, AKeyAnotherClientHoldsIsReportedAsRefused)
{
    // Has to hold the key before load() tries to take it, and stays alive to the end of the test.
    auto other = platform::make_global_shortcuts([](uint32_t, platform::ShortcutState) {});
    ASSERT_TRUE(other->register_shortcut(platform::parse_accelerator_text("Ctrl+Super+KeyG").value()));
    // Members left out would take their defaults, so the unused actions are set to null to keep
    // the default keys free.
    load(R"({"enabled": true, "toggleRecorder": "Ctrl+Win+KeyG", "captureArea": null, "capturePreviousArea": null,
        "captureScreen": null, "captureWindow": null, "record": "Ctrl+Win+KeyH", "scrollCapture": null,
        "captureText": null, "captureSop": null})");
    EXPECT_EQ(m_shortcuts->reply()["errors"],
        core::Json::parse(R"({"toggle-recorder": "The desktop did not accept this shortcut"})"));
    // One refused key does not stop the others from being registered.
    press("ctrl+super+h");
    EXPECT_EQ(m_ran.receive_for(60s), ShortcutAction::Record);
}

TEST_F(DesktopShortcuts, SuspendedKeysDoNothingUntilResumed)
{
    load(R"({"toggleRecorder": null, "captureArea": null, "capturePreviousArea": null, "captureScreen": null,
        "captureWindow": null, "record": null, "scrollCapture": null, "captureText": null, "captureSop": null,
        "selfTimer": "Ctrl+Shift+F7"})");
    // load() has already registered the key as active; the same call with true suspends it, and
    // with false brings it back.
    m_shortcuts->register_global_shortcuts(*m_facility, true);
    press("ctrl+shift+F7");
    EXPECT_EQ(m_ran.receive_for(500ms), std::nullopt);
    m_shortcuts->register_global_shortcuts(*m_facility, false);
    press("ctrl+shift+F7");
    EXPECT_EQ(m_ran.receive_for(60s), ShortcutAction::SelfTimer);
}

}
