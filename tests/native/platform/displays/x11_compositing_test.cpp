/*
 * Checks that compositing_manager_running() answers from the state of the moment: on an X server
 * from the owner of the screen's selection, on the scripted desktop from its JSON. The first test
 * takes and gives up the selection through FakeCompositor and asks again after each change. Both
 * tests pick the platform through TOVRENIC_PLATFORM, so they change the environment of the whole
 * process.
 */
#include "platform/compositing.h"
#include "platform/sim/sim_desktop.h"
#include "x11_test_client.h"

#include <gtest/gtest.h>

#include <string>

using namespace tovrenic::platform;

namespace {

// Claims the compositing manager's selection the way a compositing manager does at its start.
class FakeCompositor {
public:
    explicit FakeCompositor(TestX11Client& client)
        : m_client(client)
    {
        Display* display = client.display();
        // The screen number is part of the name: screen 0 gives _NET_WM_CM_S0.
        m_selection = client.atom(("_NET_WM_CM_S" + std::to_string(DefaultScreen(display))).c_str());
        m_owner = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, m_selection, m_owner, CurrentTime);
        // Waits until the server has handled the claim, so that a question over another connection
        // already finds the new owner.
        XSync(display, False);
    }
    ~FakeCompositor() { stop(); }

    bool owns() const { return XGetSelectionOwner(m_client.display(), m_selection) == m_owner; }

    // A compositing manager that exits takes its window, and so its selection, along.
    void stop()
    {
        // The destructor calls stop() too, so a test may stop the compositor early without
        // destroying the window twice.
        if (m_owner == None)
            return;
        XDestroyWindow(m_client.display(), m_owner);
        XSync(m_client.display(), False);
        m_owner = None;
    }

private:
    TestX11Client& m_client;
    Atom m_selection = None;
    Window m_owner = None;
};

TEST(CompositingManager, FollowsTheOwnerOfTheScreensSelection)
{
    unsetenv("TOVRENIC_PLATFORM");
    TestX11Client client;
    if (!std::getenv("DISPLAY") || !client.connected())
        GTEST_SKIP() << "no X server";
    Atom selection = client.atom(("_NET_WM_CM_S" + std::to_string(DefaultScreen(client.display()))).c_str());
    // Claiming the selection here would take it from its real owner, so only the positive answer
    // is checked.
    if (XGetSelectionOwner(client.display(), selection) != None) {
        EXPECT_TRUE(compositing_manager_running());
        GTEST_SKIP() << "a compositing manager already runs on this display";
    }

    EXPECT_FALSE(compositing_manager_running());
    {
        FakeCompositor compositor(client);
        ASSERT_TRUE(compositor.owns());
        EXPECT_TRUE(compositing_manager_running());
        compositor.stop();
        EXPECT_FALSE(compositing_manager_running());
    }
    // Another one may start later; nothing is remembered from the first answer.
    FakeCompositor again(client);
    EXPECT_TRUE(compositing_manager_running());
}

TEST(CompositingManager, ScriptedDesktopSaysWhetherOneRuns)
{
    setenv("TOVRENIC_PLATFORM", "sim", 1);
    for (bool running : { true, false }) {
        auto desktop = sim_desktop_from_json(
            tovrenic::core::Json::parse(std::string("{\"compositor\":") + (running ? "true" : "false") + "}"));
        set_sim_desktop(desktop);
        EXPECT_EQ(compositing_manager_running(), running);
    }
    // This also replaces the last desktop of the loop, which said false, so the true below comes
    // from the default.
    set_sim_desktop(sim_desktop_from_json(tovrenic::core::Json::object()));
    EXPECT_TRUE(compositing_manager_running()) << "the scripted desktop composites unless told otherwise";
    unsetenv("TOVRENIC_PLATFORM");
}

}
