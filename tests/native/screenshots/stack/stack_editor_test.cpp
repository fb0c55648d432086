// The capture stack and the screenshot editor of the real start-up: the stack stays below the open
// editor and comes back above other windows when it goes; an edit resizes the screenshot's cards.
#include "stack_fixture.h"

#include "screenshots/capture_stack_hooks.h"
#include "screenshots/capture_stack_window.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

// Reads the stack window's always-on-top flag to tell whether the stack is above or below the
// editor.
class StackAndEditor : public StackAppTest {
protected:
    // The file holds no real picture; the 640 by 480 size comes only from the arguments.
    Capture push_screenshot(const std::string& name)
    {
        auto path = screenshots_folder() / name;
        write_text(path, "png");
        auto capture = screenshot_capture({ path, 640, 480 }, 1);
        push_capture(m_app->app(), capture);
        return capture;
    }

    // value() throws when there is no stack window, so a card must have been pushed first.
    bool stack_on_top() { return stack_window().value().always_on_top; }
    bool editor_open() { return m_app->app().windows().exists("screenshot-editor"); }
    // Sends the close command as the editor window itself, so the program handles it as an
    // ordinary close.
    void close_editor() { json("framework:window.close", core::Json::object(), "screenshot-editor"); }
};

TEST_F(StackAndEditor, TheStackStaysBelowTheOpenEditorAlsoForNewCardsAndReturnsAboveWhenItCloses)
{
    auto first = push_screenshot("First.png");
    ASSERT_TRUE(stack_on_top());
    json("open_screenshot_editor", { { "path", first.path } });
    ASSERT_TRUE(editor_open());
    EXPECT_FALSE(stack_on_top());
    // A new card must not lift the stack above the editor again while that is open.
    push_screenshot("Second.png");
    EXPECT_FALSE(stack_on_top());

    // Opening it again replaces the editor; the stack stays below the new one.
    json("open_screenshot_editor", { { "path", first.path } });
    EXPECT_FALSE(stack_on_top());
    close_editor();
    EXPECT_FALSE(editor_open());
    EXPECT_TRUE(stack_on_top());
    push_screenshot("Third.png");
    EXPECT_TRUE(stack_on_top());
}

TEST_F(StackAndEditor, AStackOpenedWhileTheEditorIsOpenStartsBelowIt)
{
    auto first = push_screenshot("First.png");
    json("open_screenshot_editor", { { "path", first.path } });
    json("close_capture_card", { { "id", first.id } });
    // An empty task on the main thread lets work queued by the close finish before the window is
    // looked for.
    m_app->on_main([] {});
    ASSERT_FALSE(stack_window());
    // This opens a new stack window, so its level has to come from the editor being open and not
    // from the window before it.
    push_screenshot("Second.png");
    EXPECT_FALSE(stack_on_top());
    close_editor();
    EXPECT_TRUE(stack_on_top());
}

TEST_F(StackAndEditor, AnEditGivesTheScreenshotsCardsAndRecentEntriesTheNewSize)
{
    EventLog views(m_app->app(), "capture-stack-changed", "capture-stack");
    auto shot = push_screenshot("Edited.png");
    auto other = push_screenshot("Other.png");
    // Pushing cards may send views of its own, so the counts below are measured from here.
    auto before = views.payloads().size();
    m_app->on_main([&] { resize_screenshot_captures(m_app->app(), fs::canonical(shot.path), 50, 20); });

    auto locked = m_app->stack().lock();
    // Cards run oldest first and recent entries newest first, so the edited screenshot is card 0
    // but recent entry 1.
    EXPECT_EQ(locked->cards[0].capture.width, 50u);
    EXPECT_EQ(locked->cards[0].capture.height, 20u);
    EXPECT_EQ(locked->cards[1].capture.width, 640u);
    EXPECT_EQ(locked->recent[1].width, 50u);
    EXPECT_EQ(locked->recent[0].id, other.id);
    EXPECT_EQ(locked->recent[0].width, 640u);
    // Released before the second resize, which works on the same stack from the main thread while
    // this one waits.
    locked.unlock();
    auto stored = core::Json::parse(read_text(settings_folder() / "recent-captures.json"));
    EXPECT_EQ(stored[1]["width"], 50);
    ASSERT_EQ(views.payloads().size(), before + 1);
    EXPECT_EQ(views.payloads().back()["cards"][0]["capture"]["height"], 20);

    // The same size again changes no card and sends nothing.
    m_app->on_main([&] { resize_screenshot_captures(m_app->app(), fs::canonical(shot.path), 50, 20); });
    EXPECT_EQ(views.payloads().size(), before + 1);
}

}
