#include "platform/linux/portal_global_shortcuts.h"

#include "portal_standin.h"
#include "private_session_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tovrenic::platform {
namespace {

using test_support::PortalReplies;
using test_support::PortalStandIn;

Accelerator accelerator(const char* text)
{
    // A text that does not parse marks the test as failed, but it goes on with an empty
    // accelerator instead of reading a missing value.
    auto parsed = parse_accelerator_text(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Accelerator {});
}

bool eventually(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tried before the clock, so one that already holds returns without sleeping.
    // The 30 seconds are spent only when it does not come true.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PortalShortcuts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_bus.running())
            GTEST_SKIP() << "needs dbus-daemon";
        // An unset variable leaves the optional empty, which lets TearDown tell it from one set to
        // an empty text.
        if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            m_address_before = before;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
        PortalReplies replies;
        replies.global_shortcuts = true;
        // The id is taken from the parsed accelerator, so it matches the name under which the test
        // later registers the same keys.
        replies.refused_shortcuts = { "shortcut-" + std::to_string(accelerator("Ctrl+Alt+KeyX").id) };
        m_portal = std::make_unique<PortalStandIn>(m_bus.address(), replies);
        ASSERT_TRUE(m_portal->running());
    }

    void TearDown() override
    {
        m_portal.reset();
        if (m_address_before)
            setenv("DBUS_SESSION_BUS_ADDRESS", m_address_before->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    std::vector<std::pair<uint32_t, ShortcutState>> heard()
    {
        // The handler may run on another thread, so the list is copied under the lock and compared
        // outside it.
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

    GlobalShortcuts::Handler handler()
    {
        // The handler keeps a pointer to the fixture, so a shortcuts object must not outlive it.
        // The tests hold theirs as locals.
        return [this](uint32_t id, ShortcutState state) {
            std::lock_guard lock(m_mutex);
            m_heard.emplace_back(id, state);
        };
    }

    test_support::PrivateSessionBus m_bus;
    std::optional<std::string> m_address_before;
    std::unique_ptr<PortalStandIn> m_portal;
    std::mutex m_mutex;
    std::vector<std::pair<uint32_t, ShortcutState>> m_heard;
};

TEST(PortalTrigger, NamesTheModifiersAndTheKeysymAsDesktopSettingsDo)
{
    EXPECT_EQ(portal_trigger(accelerator("Ctrl+Shift+KeyA")), "CTRL+SHIFT+a");
    // Modifiers come out in a fixed order, not as typed: Super+Alt gives ALT before LOGO. A letter
    // stays lower case even with SHIFT.
    EXPECT_EQ(portal_trigger(accelerator("Super+Alt+Digit5")), "ALT+LOGO+5");
    EXPECT_EQ(portal_trigger(accelerator("F9")), "F9");
}

TEST_F(PortalShortcuts, BindsEachShortcutAndHandsOnItsPressAndRelease)
{
    PortalGlobalShortcuts shortcuts(handler());
    auto record = accelerator("Ctrl+Shift+KeyA");
    auto shot = accelerator("Ctrl+Shift+Digit5");
    EXPECT_TRUE(shortcuts.register_shortcut(record));
    EXPECT_TRUE(shortcuts.register_shortcut(shot));
    auto seen = m_portal->seen();
    EXPECT_EQ(seen.bound, (std::vector<std::pair<std::string, std::string>> {
                              { "shortcut-" + std::to_string(record.id), "CTRL+SHIFT+a" },
                              { "shortcut-" + std::to_string(shot.id), "CTRL+SHIFT+5" } }));
    // Two shortcuts are bound but only the second is pressed, so a mix-up of ids would show.
    m_portal->press("shortcut-" + std::to_string(shot.id), true);
    m_portal->press("shortcut-" + std::to_string(shot.id), false);
    ASSERT_TRUE(eventually([&] { return heard().size() == 2; }));
    EXPECT_EQ(heard(), (std::vector<std::pair<uint32_t, ShortcutState>> {
                           { shot.id, ShortcutState::Pressed }, { shot.id, ShortcutState::Released } }));
}

TEST_F(PortalShortcuts, AShortcutTheDesktopLeavesUnboundIsRefused)
{
    PortalGlobalShortcuts shortcuts(handler());
    auto record = accelerator("Ctrl+Shift+KeyA");
    EXPECT_TRUE(shortcuts.register_shortcut(record));
    EXPECT_FALSE(shortcuts.register_shortcut(accelerator("Ctrl+Alt+KeyX")));
    // The refused one is not asked for again with the next.
    EXPECT_TRUE(shortcuts.register_shortcut(accelerator("F9")));
    // The two are the first shortcut and F9, with the refused one absent.
    EXPECT_EQ(m_portal->seen().bound.size(), 2u);
}

TEST_F(PortalShortcuts, UnregisteringClosesTheSessionAndItsKeysGoQuiet)
{
    PortalGlobalShortcuts shortcuts(handler());
    auto record = accelerator("Ctrl+Shift+KeyA");
    ASSERT_TRUE(shortcuts.register_shortcut(record));
    // Registering may have closed sessions already, so only the increase is checked.
    auto closed = m_portal->seen().sessions_closed;
    shortcuts.unregister_all();
    EXPECT_EQ(m_portal->seen().sessions_closed, closed + 1);
    // A press of the old session's shortcut (a desktop slow to let go) reaches nobody.
    m_portal->press("shortcut-" + std::to_string(record.id), true);
    auto f9 = accelerator("F9");
    ASSERT_TRUE(shortcuts.register_shortcut(f9));
    m_portal->press("shortcut-" + std::to_string(f9.id), true);
    ASSERT_TRUE(eventually([&] { return !heard().empty(); }));
    // The stale press was sent before the one for F9. The extra wait gives it time to turn up
    // late, which would break the exact comparison below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heard(), (std::vector<std::pair<uint32_t, ShortcutState>> { { f9.id, ShortcutState::Pressed } }));
}

}
}
