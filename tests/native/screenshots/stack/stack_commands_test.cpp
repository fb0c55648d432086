/*
 * Exercises the commands of the capture stack: window size and place, collapsing, closing,
 * pinning, finished GIFs and settings. Each test pushes captures straight onto the stack, sends a
 * command, and then compares up to four results: the shared stack state, the window's rectangle,
 * the files in the settings folder and the views sent to the stack window. An EventLog counts from
 * the moment it is created, so it is set up after the pushes whose events should not count.
 * Commands sent without a label act for the stack window, while settings and the recent list are
 * asked for by "main".
 */
#include "stack_fixture.h"

#include "platform/png_image.h"
#include "screenshots/capture_stack_window.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

class StackCommands : public StackAppTest {
protected:
    // The picture on disk is 1 by 1 while the capture says 10 by 10; the size comes from the
    // arguments and need not match the file.
    Capture push(const std::string& name)
    {
        auto path = screenshots_folder() / name;
        // A whole picture: the next start sets aside one that does not read whole.
        write_text(path, platform::encode_png(platform::RgbaImage { 1, 1, { 0, 0, 0, 255 } }));
        auto capture = screenshot_capture({ path, 10, 10 }, 1);
        push_capture(m_app->app(), capture);
        return capture;
    }

    // A recording card as the recorder bar leaves it while the cards window makes its GIF.
    Capture push_gif_card()
    {
        // The video lies inside the library root, beside the place where the tests put the
        // finished GIF; a GIF from outside the library would be refused.
        auto mp4 = library_root() / "rec.mp4";
        write_text(mp4, "mp4");
        Capture capture;
        capture.id = new_capture_id();
        capture.kind = CaptureKind::Gif;
        capture.path = mp4.string();
        capture.title = "rec";
        capture.created_at = 1;
        capture.making_gif = true;
        push_capture(m_app->app(), capture);
        return capture;
    }

    // Without a window this gives an empty rectangle, so a comparison fails with readable numbers
    // instead of reading through an empty optional.
    platform::Rect window_rect()
    {
        auto window = stack_window();
        return window ? platform::Rect { window->x, window->y, window->width, window->height } : platform::Rect {};
    }
};

TEST_F(StackCommands, TheReportedHeightLaysTheWindowOutOnlyWhenItChangesByHalfAUnitOrMore)
{
    push("a.png");
    json("set_capture_stack_size", { { "height", 300 } });
    // The lower edge stays at 1020: a height of 300 puts the top at 1020 - 300 = 720. The right
    // edge is 1652 + 256 = 1908.
    EXPECT_EQ(window_rect(), (platform::Rect { 1652, 720, 256, 300 }));

    // Moving the window by hand leaves a mark: if x is still 5 after a command, that command did
    // not lay the window out.
    m_app->on_main([&] { m_app->app().windows().set_position("capture-stack", { 5, 5 }); });
    json("set_capture_stack_size", { { "height", 300.4 } });
    EXPECT_EQ(m_app->stack().lock()->reported_height, 300);
    EXPECT_EQ(window_rect().x, 5);

    // The difference is taken from the stored 300, not from the ignored 300.4, so 0.5 is enough.
    // Small steps therefore add up until they count. Top and height are rounded separately: 719.5
    // becomes 720 and 300.5 becomes 301.
    json("set_capture_stack_size", { { "height", 300.5 } });
    EXPECT_EQ(m_app->stack().lock()->reported_height, 300.5);
    EXPECT_EQ(window_rect(), (platform::Rect { 1652, 720, 256, 301 }));
}

TEST_F(StackCommands, CollapsingMakesThePillAndWritesTheStateFileOnlyOnAChange)
{
    push("a.png");
    EventLog views(m_app->app(), "capture-stack-changed", "capture-stack");
    auto view = json("set_capture_stack_collapsed", { { "collapsed", true } });
    EXPECT_EQ(view["collapsed"], true);
    // The pill is centred on the column of cards: 1748 + 32 and 1652 + 128 both give 1780. It
    // keeps the lower edge, 984 + 36 = 1020.
    EXPECT_EQ(window_rect(), (platform::Rect { 1748, 984, 64, 36 }));
    auto state_file = settings_folder() / "capture-stack-state.json";
    EXPECT_EQ(read_text(state_file), "{\n  \"collapsed\": true\n}");

    // Deleting the file and moving the window make it visible which steps a repeated call still
    // does. It lays out the window and sends a view, but does not write the file again.
    fs::remove(state_file);
    m_app->on_main([&] { m_app->app().windows().set_position("capture-stack", { 5, 5 }); });
    json("set_capture_stack_collapsed", { { "collapsed", true } });
    EXPECT_FALSE(fs::exists(state_file));
    EXPECT_EQ(window_rect().x, 1748);
    EXPECT_EQ(views.payloads().size(), 2u);

    json("set_capture_stack_collapsed", { { "collapsed", false } });
    // No height has been reported yet, so the reopened column falls back to a height of 200, with
    // its top at 1020 - 200 = 820.
    EXPECT_EQ(window_rect(), (platform::Rect { 1652, 820, 256, 200 }));
}

TEST_F(StackCommands, ClosingTheLastCardDestroysTheWindowAndForgetsTheHeight)
{
    auto a = push("a.png");
    auto b = push("b.png");
    json("set_capture_stack_size", { { "height", 400 } });
    EventLog views(m_app->app(), "capture-stack-changed", "capture-stack");

    // An unknown id is no error: the view is sent again with both cards unchanged.
    json("close_capture_card", { { "id", "not-a-card" } });
    ASSERT_EQ(views.payloads().size(), 1u);
    EXPECT_EQ(views.payloads()[0]["cards"].size(), 2u);
    json("close_capture_card", { { "id", a.id } });
    EXPECT_TRUE(stack_window());
    json("close_capture_card", { { "id", b.id } });
    EXPECT_FALSE(stack_window());
    EXPECT_FALSE(m_app->stack().lock()->reported_height);
    // Only the unknown id and the first real close sent a view; closing the last card destroys the
    // window and sends none.
    EXPECT_EQ(views.payloads().size(), 2u);
    EXPECT_EQ(m_app->stack().lock()->recent.size(), 2u);

    // A window left open over an empty stack goes too.
    framework::WindowAttributes leftover;
    leftover.label = "capture-stack";
    // The window is made behind the stack's back. Closing an id that is already gone must still
    // notice that there are no cards and remove the window.
    m_app->on_main([&] { m_app->app().windows().create(leftover); });
    json("close_capture_card", { { "id", a.id } });
    EXPECT_FALSE(stack_window());
}

TEST_F(StackCommands, PinningACardThatIsGoneIsRefused)
{
    auto a = push("a.png");
    json("pin_capture_card", { { "id", a.id }, { "pinned", true } });
    EXPECT_TRUE(m_app->stack().lock()->cards[0].pinned);
    json("close_capture_card", { { "id", a.id } });
    EXPECT_EQ(error("pin_capture_card", { { "id", a.id }, { "pinned", true } }), "That card is closed");
}

TEST_F(StackCommands, AFailedGifTurnsTheCardAndItsRecentEntryIntoTheVideo)
{
    auto card = push_gif_card();
    // A null path reports that no GIF was made. The card falls back to the video it already
    // pointed at, so its path stays the same.
    json("capture_gif_ready", { { "id", card.id }, { "path", nullptr } });
    auto locked = m_app->stack().lock();
    for (const auto* capture : { &locked->cards[0].capture, &locked->recent[0] }) {
        EXPECT_EQ(capture->kind, CaptureKind::Video);
        EXPECT_FALSE(capture->making_gif);
        EXPECT_EQ(capture->path, card.path);
    }
}

TEST_F(StackCommands, AMadeGifKeepsTheKindAndPointsCardAndRecentEntryAtTheGif)
{
    auto card = push_gif_card();
    auto gif = library_root() / "rec.gif";
    write_text(gif, "GIF89a");
    json("capture_gif_ready", { { "id", card.id }, { "path", gif.string() } });
    {
        auto locked = m_app->stack().lock();
        for (const auto* capture : { &locked->cards[0].capture, &locked->recent[0] }) {
            EXPECT_EQ(capture->kind, CaptureKind::Gif);
            EXPECT_FALSE(capture->making_gif);
            EXPECT_EQ(capture->path, fs::canonical(gif).string());
        }
    }
    // The stored list is read back as well, because the new path must outlive the program and not
    // only change in memory.
    auto stored = read_recent_captures(read_text(settings_folder() / "recent-captures.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->front().path, fs::canonical(gif).string());
}

TEST_F(StackCommands, AGifOutsideTheLibraryIsRefusedAndTheCardKeepsWaiting)
{
    auto card = push_gif_card();
    auto outside = m_folder / "elsewhere.gif";
    write_text(outside, "GIF89a");
    // Both refusals must leave the card waiting on its old path, so that a later valid report can
    // still finish it.
    EXPECT_EQ(
        error("capture_gif_ready", { { "id", card.id }, { "path", outside.string() } }), "Not a Tovrenic recording");
    EXPECT_EQ(error("capture_gif_ready", { { "id", card.id }, { "path", (library_root() / "none.gif").string() } }),
        "That file no longer exists");
    auto locked = m_app->stack().lock();
    EXPECT_TRUE(locked->cards[0].capture.making_gif);
    EXPECT_EQ(locked->cards[0].capture.path, card.path);
}

TEST_F(StackCommands, AGifForAnUnknownIdStillRewritesTheRecentFileAndSendsTheView)
{
    push("a.png");
    auto file = settings_folder() / "recent-captures.json";
    fs::remove(file);
    EventLog views(m_app->app(), "capture-stack-changed", "capture-stack");
    // The path is left out altogether here, and the command accepts that.
    json("capture_gif_ready", { { "id", "unknown" } });
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(views.payloads().size(), 1u);
}

TEST_F(StackCommands, SavedSettingsAreLoweredStoredAndMoveTheWindowToTheOtherCorner)
{
    EXPECT_EQ(core::to_compact_json(json("capture_stack_settings", {}, "main")),
        R"({"corner":"bottom-right","autoDismissSeconds":0})");
    struct Case {
        core::Json settings;
        std::string reply;
    };
    // The cases run in order against the same stack, and each save replaces the settings as a
    // whole. The second stores 600 seconds, yet the third, which names only the corner, answers 0:
    // missing fields take their defaults, not the stored values. 3600 is lowered to 600, and
    // unknown fields are dropped.
    const std::vector<Case> cases = {
        { core::Json::object(), R"({"corner":"bottom-right","autoDismissSeconds":0})" },
        { { { "autoDismissSeconds", 3600 } }, R"({"corner":"bottom-right","autoDismissSeconds":600})" },
        { { { "corner", "bottom-left" } }, R"({"corner":"bottom-left","autoDismissSeconds":0})" },
        { { { "corner", "bottom-left" }, { "autoDismissSeconds", 60 }, { "extra", 1 } },
            R"({"corner":"bottom-left","autoDismissSeconds":60})" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            core::to_compact_json(json("save_capture_stack_settings", { { "settings", c.settings } }, "main")), c.reply)
            << c.settings;
    }
    EXPECT_EQ(read_text(settings_folder() / "capture-stack.json"),
        "{\n  \"corner\": \"bottom-left\",\n  \"autoDismissSeconds\": 60\n}");

    push("a.png");
    // On the left the window keeps a gap of 12 units, the same as on the right if the display is
    // 1920 wide: 1920 - 1908.
    EXPECT_EQ(window_rect().x, 12);
    EventLog views(m_app->app(), "capture-stack-changed", "capture-stack");
    json("save_capture_stack_settings", { { "settings", { { "corner", "bottom-right" } } } }, "main");
    EXPECT_EQ(window_rect().x, 1652);
    ASSERT_EQ(views.payloads().size(), 1u);
    EXPECT_EQ(views.payloads()[0]["settings"]["corner"], "bottom-right");
}

TEST_F(StackCommands, BadSettingsAndHeightsAreRefusedAndChangeNothing)
{
    // Ten seconds differs from the default of 0, so a refused save that reset the settings would
    // be noticed.
    json("save_capture_stack_settings", { { "settings", { { "autoDismissSeconds", 10 } } } }, "main");
    // 4294967296 is one more than a 32-bit unsigned number can hold. It must be refused outright,
    // unlike 3600, which is accepted and lowered.
    const std::vector<core::Json> bad = {
        { { "corner", "top-left" } },
        { { "autoDismissSeconds", -1 } },
        { { "autoDismissSeconds", 2.5 } },
        { { "autoDismissSeconds", 4294967296 } },
        core::Json::array({ "bottom-left", 30 }),
        "bottom-left",
    };
    for (const auto& settings : bad) {
        auto text = error("save_capture_stack_settings", { { "settings", settings } }, "main");
        EXPECT_TRUE(text.starts_with("invalid args `settings` for command `save_capture_stack_settings`")) << text;
    }
    EXPECT_EQ(m_app->stack().lock()->settings, (StackSettings { StackCorner::BottomRight, 10 }));
    EXPECT_EQ(error("set_capture_stack_size", { { "height", "tall" } }).substr(0, 12), "invalid args");
    EXPECT_FALSE(m_app->stack().lock()->reported_height);
}

TEST_F(StackCommands, TheStackWindowsCommandsAreRefusedToOtherWindows)
{
    // The refusal depends on the calling window, so the same arguments serve for all three
    // commands.
    for (const auto& command : { "capture_stack_view", "close_capture_card", "drag_capture" })
        EXPECT_NE(error(command, { { "id", "x" } }, "main").find("not allowed"), std::string::npos) << command;
}

TEST_F(StackCommands, TheSettingsTheFlagAndTheRecentListSurviveARestartButTheCardsDoNot)
{
    auto a = push("a.png");
    json("save_capture_stack_settings",
        { { "settings", { { "corner", "bottom-left" }, { "autoDismissSeconds", 30 } } } }, "main");
    json("set_capture_stack_collapsed", { { "collapsed", true } });

    restart();
    auto view = json("capture_stack_view");
    EXPECT_EQ(core::to_compact_json(view),
        R"({"cards":[],"settings":{"corner":"bottom-left","autoDismissSeconds":30},"collapsed":true})");
    auto recent = json("recent_captures", {}, "main");
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0]["id"], a.id);

    push("b.png");
    // The first card after the restart opens the window as a pill in the left corner, which shows
    // that both stored values are used for layout. Its centre is 108 + 32 = 140, that of a
    // 256-wide column starting at 12.
    EXPECT_EQ(window_rect(), (platform::Rect { 108, 984, 64, 36 }));
}

}
