/*
 * Registers shortcuts on a real X server, presses keys with xdotool and checks which presses and
 * releases reach the handler. The handler sends each event into a channel, and the test takes them
 * out in order with a time limit, so a missing event shows as an empty result. Other tests open a
 * second client to see what the server itself holds. The fixture takes the keyboard lock before it
 * makes the shortcuts and keeps it until they are gone.
 */
#include "core/app_error.h"
#include "core/channel.h"
#include "keyboard_lock.h"
#include "platform/linux/x11_global_shortcuts.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace tovrenic;
using namespace tovrenic::platform;
using namespace std::chrono_literals;

namespace {

struct Event {
    uint32_t id;
    ShortcutState state;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out)
{
    *out << (event.state == ShortcutState::Pressed ? "press of " : "release of ") << event.id;
}

// Each test case runs as its own process, possibly beside the others on the same X server, so
// each uses keys of its own.
class X11GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the test X server (./dev with-services)";
        m_keyboard.emplace();
        m_shortcuts = std::make_unique<X11GlobalShortcuts>([this](uint32_t id, ShortcutState state) {
            m_events.send({ id, state });
        });
    }

    static Accelerator accelerator(const char* text) { return parse_accelerator_text(text).value(); }

    static void press(const std::string& keys)
    {
        // The assertion leaves this helper only. The test goes on after a failed xdotool call,
        // though it is marked as failed.
        ASSERT_EQ(std::system(("xdotool key --delay 20 " + keys).c_str()), 0) << keys;
    }

    // Waits long by default: an event on its way on a busy machine comes late, never not at all.
    std::optional<Event> next_event(std::chrono::milliseconds wait = 60s) { return m_events.receive_for(wait); }

    std::optional<test_support::KeyboardLock> m_keyboard;
    core::Channel<Event> m_events;
    // Declared last, so it is destroyed first, while the channel its handler sends to still
    // exists.
    std::unique_ptr<X11GlobalShortcuts> m_shortcuts;
};

TEST_F(X11GlobalShortcutsTest, HandsPressAndReleaseOfAGrabbedKeyToTheHandler)
{
    auto toggle = accelerator("Ctrl+Shift+Digit1");
    ASSERT_TRUE(m_shortcuts->register_shortcut(toggle));
    press("ctrl+shift+1");
    EXPECT_EQ(next_event(), (Event { toggle.id, ShortcutState::Pressed }));
    EXPECT_EQ(next_event(), (Event { toggle.id, ShortcutState::Released }));
}

TEST_F(X11GlobalShortcutsTest, AHeldKeyIsOnePressHoweverLongItAutoRepeats)
{
    auto chord = accelerator("Ctrl+Shift+F3");
    ASSERT_TRUE(m_shortcuts->register_shortcut(chord));
    // Holding F3 for a second gives the server time to auto-repeat, which X reports as further
    // presses. One press, one release and then silence must come out.
    ASSERT_EQ(std::system("xdotool keydown ctrl+shift+F3 sleep 1 keyup F3 keyup ctrl+shift"), 0);
    EXPECT_EQ(next_event(), (Event { chord.id, ShortcutState::Pressed }));
    EXPECT_EQ(next_event(), (Event { chord.id, ShortcutState::Released }));
    EXPECT_EQ(next_event(300ms), std::nullopt);
}

TEST_F(X11GlobalShortcutsTest, OtherModifiersDoNotMatch)
{
    auto chord = accelerator("Ctrl+Alt+KeyJ");
    ASSERT_TRUE(m_shortcuts->register_shortcut(chord));
    // The first two chords lack a modifier and the third has Shift too many. The full chord
    // pressed afterwards shows that the silence was not a dead grab.
    press("ctrl+j alt+j ctrl+alt+shift+j");
    EXPECT_EQ(next_event(500ms), std::nullopt);
    press("ctrl+alt+j");
    EXPECT_EQ(next_event(), (Event { chord.id, ShortcutState::Pressed }));
}

TEST_F(X11GlobalShortcutsTest, AKeyHeldByAnotherClientIsRefused)
{
    X11GlobalShortcuts other([](uint32_t, ShortcutState) {});
    auto chord = accelerator("Ctrl+Shift+KeyK");
    ASSERT_TRUE(other.register_shortcut(chord));
    EXPECT_FALSE(m_shortcuts->register_shortcut(chord));
    EXPECT_TRUE(m_shortcuts->register_shortcut(accelerator("Ctrl+Shift+KeyL")));

    press("ctrl+shift+k");
    EXPECT_EQ(next_event(500ms), std::nullopt);
    other.unregister_all();
    EXPECT_TRUE(m_shortcuts->register_shortcut(chord));
}

TEST_F(X11GlobalShortcutsTest, GrabsEveryLockVariant)
{
    auto chord = accelerator("Super+Alt+KeyU");
    ASSERT_TRUE(m_shortcuts->register_shortcut(chord));

    // A connection of its own, because the server refuses a grab with BadAccess only when another
    // client holds the same key and modifiers.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Static, because Xlib takes a plain function pointer as error handler and a lambda that
    // captures cannot become one.
    static bool refused;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        refused = refused || error->error_code == BadAccess;
        return 0;
    });
    KeyCode keycode = XKeysymToKeycode(display, XK_u);
    // A grab matches modifiers exactly, so a lit Caps Lock (LockMask) or Num Lock (commonly
    // Mod2Mask) would hide the chord. Each lock and both together must already be taken.
    for (unsigned locks : { LockMask, Mod2Mask, LockMask | Mod2Mask }) {
        refused = false;
        XGrabKey(display, keycode, Mod4Mask | Mod1Mask | locks, DefaultRootWindow(display), False, GrabModeAsync,
            GrabModeAsync);
        // XGrabKey waits for no reply. XSync brings a refusal in before `refused` is read.
        XSync(display, False);
        EXPECT_TRUE(refused) << "lock mask " << locks;
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

TEST_F(X11GlobalShortcutsTest, UnregisteredKeysGoBackToTheDesktop)
{
    auto chord = accelerator("Ctrl+Shift+Digit7");
    ASSERT_TRUE(m_shortcuts->register_shortcut(chord));
    m_shortcuts->unregister_all();
    press("ctrl+shift+7");
    EXPECT_EQ(next_event(500ms), std::nullopt);

    // A second client that can take the chord shows that the server has released it, not just that
    // the first handler fell silent.
    X11GlobalShortcuts other([](uint32_t, ShortcutState) {});
    EXPECT_TRUE(other.register_shortcut(chord));
}

TEST_F(X11GlobalShortcutsTest, KeysUnknownToTheKeyboardAreRefused)
{
    EXPECT_FALSE(m_shortcuts->register_shortcut(accelerator("Ctrl+F24")));
}

}
