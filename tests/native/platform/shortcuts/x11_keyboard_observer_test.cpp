// The keyboard observer on the test X server, with keys pressed through XTest by xdotool.
#include "keyboard_lock.h"
#include "platform/linux/x11_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::platform;
using namespace std::chrono_literals;

namespace {

class X11KeyboardObserverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the test X server (./dev with-services)";
        m_keyboard.emplace();
        m_observer = x11::make_keyboard_observer();
    }

    static void press(const std::string& keys)
    {
        ASSERT_EQ(std::system(("xdotool key --delay 20 " + keys).c_str()), 0) << keys;
    }

    // The presses among the next transitions, until `count` have come or nothing more comes.
    std::vector<KeyTransition> presses(size_t count)
    {
        std::vector<KeyTransition> found;
        while (found.size() < count) {
            // A long bound: a press on its way on a busy machine comes late, never not at all.
            auto transition = m_observer->next(60s);
            if (!transition)
                break;
            if (transition->down)
                found.push_back(*transition);
        }
        return found;
    }

    std::optional<test_support::KeyboardLock> m_keyboard;
    std::unique_ptr<KeyboardObserver> m_observer;
};

TEST_F(X11KeyboardObserverTest, ReportsEachPressOnceWithItsModifiersAndWhatItTypes)
{
    press("a shift+a ctrl+s Return KP_Enter");
    auto seen = presses(7);
    ASSERT_EQ(seen.size(), 7u);
    // a; Shift, A; Ctrl, S; Return; the keypad's Enter.
    EXPECT_EQ(seen[0].keysym, uint32_t('a'));
    EXPECT_EQ(seen[0].text, "a");
    EXPECT_EQ(seen[0].modifiers & (kKeyShift | kKeyCtrl), 0u);

    EXPECT_EQ(seen[1].keysym, 0xffe1u) << "Shift_L";
    EXPECT_EQ(seen[2].keysym, uint32_t('a')) << "the key's symbol without Shift";
    EXPECT_EQ(seen[2].text, "A");
    EXPECT_EQ(seen[2].base, "a");
    EXPECT_TRUE(seen[2].modifiers & kKeyShift);

    EXPECT_EQ(seen[4].keysym, uint32_t('s'));
    EXPECT_TRUE(seen[4].modifiers & kKeyCtrl);
    EXPECT_EQ(seen[4].text, "\x13") << "Ctrl with a letter types its control code";
    EXPECT_EQ(seen[4].base, "s");

    EXPECT_EQ(seen[5].keysym, 0xff0du);
    EXPECT_EQ(seen[6].keysym, 0xff8du) << "KP_Enter";
    EXPECT_NE(seen[5].keycode, seen[6].keycode);
    for (auto transition = m_observer->next(300ms); transition; transition = m_observer->next(300ms))
        EXPECT_FALSE(transition->down) << "a press came twice: keysym " << transition->keysym;
}

}
