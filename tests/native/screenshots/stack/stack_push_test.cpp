/*
 * Pushes captures into the running program and checks what follows: the cards, the recent list and
 * its stored file, the stack window and the events sent out. Tests push with push_screenshot or
 * push_capture, act on cards through the commands the stack window sends, and read the outcome
 * back from the CaptureStack. Cards and recent captures are separate lists with their own limits,
 * four and five, and opposite orders: the newest card is last, the newest recent capture first.
 */
#include "stack_fixture.h"

#include "screenshots/capture_stack_window.h"
#include "shell/capture_services.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

class StackPush : public StackAppTest {
protected:
    // A real file in the screenshot folder, pushed as its card.
    Capture push_screenshot(const std::string& name, std::optional<platform::DisplayId> display = std::nullopt)
    {
        auto path = screenshots_folder() / name;
        // An existing file is left as it is, so pushing the same name twice gives two captures of
        // one path.
        if (!fs::exists(path))
            write_text(path, "png");
        auto capture = screenshot_capture({ path, 640, 480 }, display);
        push_capture(m_app->app(), capture);
        return capture;
    }

    // Lists the cards oldest first, with an asterisk after the id of a pinned one, so a single
    // comparison covers both order and pins.
    std::vector<std::string> card_ids()
    {
        std::vector<std::string> ids;
        for (const auto& card : m_app->stack().lock()->cards)
            ids.push_back(card.capture.id + (card.pinned ? "*" : ""));
        return ids;
    }

    std::vector<std::string> recent_ids()
    {
        std::vector<std::string> ids;
        for (const auto& capture : m_app->stack().lock()->recent)
            ids.push_back(capture.id);
        return ids;
    }

    void pin(const Capture& capture) { json("pin_capture_card", { { "id", capture.id }, { "pinned", true } }); }
};

TEST_F(StackPush, AScreenshotCardOpensTheStackWindowInTheCornerOfItsDisplay)
{
    // Both logs start before the push, since a listener hears only what is sent after it was
    // added.
    EventLog views(m_app->app(), "capture-stack-changed", "capture-stack");
    EventLog recent(m_app->app(), "recent-captures-changed", std::nullopt);
    auto capture = push_screenshot("Shot 1.png.png", 1);
    // Both .png endings are taken off, not just the last one.
    EXPECT_EQ(capture.title, "Shot 1");
    EXPECT_EQ(capture.kind, CaptureKind::Screenshot);

    auto window = stack_window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->url.ends_with("#capture-stack")) << window->url;
    EXPECT_EQ(window->title, "Captures");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->always_on_top);
    // The window appears on top without taking the focus from whatever the user is working in.
    EXPECT_FALSE(window->focused);
    EXPECT_EQ((platform::Rect { window->x, window->y, window->width, window->height }),
        (platform::Rect { 1652, 820, 256, 200 }));

    // One push sends the view exactly once.
    ASSERT_EQ(views.payloads().size(), 1u);
    auto view = views.payloads().back();
    EXPECT_EQ(view["cards"].size(), 1u);
    EXPECT_EQ(view["cards"][0]["capture"]["path"], capture.path);
    EXPECT_EQ(view["cards"][0]["pinned"], false);
    EXPECT_EQ(core::to_compact_json(view["settings"]), R"({"corner":"bottom-right","autoDismissSeconds":0})");
    // This event carries no list, only null, so a listener has to fetch the recent captures
    // itself.
    EXPECT_EQ(recent.payloads(), std::vector<core::Json> { nullptr });
    EXPECT_EQ(json("capture_stack_view"), view);
}

TEST_F(StackPush, AScaledDisplayGetsThePixelsOfItsOwnScale)
{
    push_screenshot("scaled.png", 2);
    auto window = stack_window();
    ASSERT_TRUE(window);
    // Logical (1280 + 1706.67 - 268, 960 - 260) on the display at scale 1.5.
    EXPECT_EQ(window->x, 4078);
    EXPECT_EQ(window->y, 1050);
    EXPECT_EQ(window->width, 384);
    EXPECT_EQ(window->height, 300);
}

TEST_F(StackPush, ACardWithoutDisplayJoinsTheStackWhereItStandsAndAnEmptyStackOpensUnderThePointer)
{
    push_screenshot("first.png", 1);
    // The pointer is on display 2 all along, so staying on display 1 shows that an open stack does
    // not follow it.
    push_screenshot("second.png");
    EXPECT_EQ(m_app->stack().lock()->display, 1u);
    EXPECT_EQ(stack_window()->x, 1652);

    // card_ids returns a list of its own, so closing cards does not disturb the loop. No card is
    // pinned here, so the strings are plain ids without an asterisk.
    for (const auto& card : card_ids())
        json("close_capture_card", { { "id", card } });
    // Closing the last card closes the window too.
    EXPECT_FALSE(stack_window());
    push_screenshot("third.png");
    EXPECT_EQ(m_app->stack().lock()->display, 2u);
}

TEST_F(StackPush, TheRecentListIsNewestFirstAtMostFiveAndWithoutOlderEntriesOfTheSameIdOrPath)
{
    std::vector<Capture> pushed;
    for (int i = 0; i < 6; ++i)
        pushed.push_back(push_screenshot("shot-" + std::to_string(i) + ".png"));
    // The sixth push drops the oldest entry, pushed[0].
    EXPECT_EQ(recent_ids(),
        (std::vector<std::string> { pushed[5].id, pushed[4].id, pushed[3].id, pushed[2].id, pushed[1].id }));

    // The same path again removes the old shot-3 entry, leaving again, 5, 4, 2, 1. Then a capture
    // with the id of pushed[4] but another path removes that one, leaving same_id, again, 5, 2, 1.
    auto again = push_screenshot("shot-3.png");
    auto same_id = pushed[4];
    same_id.path = (screenshots_folder() / "renamed.png").string();
    write_text(same_id.path, "png");
    push_capture(m_app->app(), same_id);
    EXPECT_EQ(
        recent_ids(), (std::vector<std::string> { same_id.id, again.id, pushed[5].id, pushed[2].id, pushed[1].id }));

    // Read without any waiting: the file is already up to date when push_capture returns.
    auto stored = read_recent_captures(read_text(settings_folder() / "recent-captures.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, m_app->stack().lock()->recent);
}

TEST_F(StackPush, AFifthCardPushesOutTheOldestUnpinnedOneOrTheOldestWhenAllArePinned)
{
    std::vector<Capture> cards;
    for (int i = 0; i < 4; ++i)
        cards.push_back(push_screenshot("c" + std::to_string(i) + ".png"));
    pin(cards[0]);
    pin(cards[2]);
    // The cards are c0*, c1, c2*, c3 at this point, so c1 leaves as the oldest without a pin.
    auto fifth = push_screenshot("c4.png");
    EXPECT_EQ(card_ids(), (std::vector<std::string> { cards[0].id + "*", cards[2].id + "*", cards[3].id, fifth.id }));

    pin(cards[3]);
    pin(fifth);
    // With all four pinned, a pin no longer protects: c0 leaves, and the new card comes in
    // unpinned.
    auto sixth = push_screenshot("c5.png");
    EXPECT_EQ(
        card_ids(), (std::vector<std::string> { cards[2].id + "*", cards[3].id + "*", fifth.id + "*", sixth.id }));
}

TEST_F(StackPush, ACardOfTheSamePathIsReplacedAtTheEndAndKeepsItsPin)
{
    std::vector<Capture> cards;
    for (int i = 0; i < 4; ++i)
        cards.push_back(push_screenshot("p" + std::to_string(i) + ".png"));
    for (const auto& card : cards)
        pin(card);
    // The old p1 card makes room for its successor, so none of the other three is pushed out
    // although the stack was full. The pushed capture says nothing of pins; the new card takes
    // over the pin of the card it replaces.
    auto edited = push_screenshot("p1.png");
    EXPECT_EQ(card_ids(),
        (std::vector<std::string> { cards[0].id + "*", cards[2].id + "*", cards[3].id + "*", edited.id + "*" }));
}

TEST_F(StackPush, AScreenshotCarriesTheShareLinkRecordedBesideItAndNoneOnceItsFileIsGone)
{
    // Replaces the stack's own lookup of share links with one that knows a single file and answers
    // only while that file exists.
    m_app->stack().screenshot_share_link = [](const fs::path& path) -> std::optional<std::string> {
        if (path.filename() == "shared.png" && fs::exists(path))
            return "https://share/shared";
        return std::nullopt;
    };
    push_screenshot("shared.png");
    EXPECT_EQ(m_app->stack().lock()->cards.back().capture.share_url, "https://share/shared");

    // This file is never written. The capture arrives with a link already set, and even that one
    // is dropped.
    auto gone = screenshot_capture({ screenshots_folder() / "gone.png", 1, 1 }, std::nullopt);
    gone.share_url = "https://share/old";
    push_capture(m_app->app(), gone);
    EXPECT_EQ(m_app->stack().lock()->cards.back().capture.share_url, "");
}

TEST_F(StackPush, TheTrayListsAndReopensRecentCapturesThroughTheStack)
{
    auto services = m_app->app().state().try_get<shell::ScreenshotServices>();
    ASSERT_TRUE(services && services->recent_captures_snapshot && services->reopen_capture_card);
    auto kept = push_screenshot("kept.png");
    auto gone = push_screenshot("gone.png");
    // Removed only after the push, so the capture is still in the recent list and it is the
    // snapshot that leaves it out.
    fs::remove(gone.path);

    auto entries = services->recent_captures_snapshot(m_app->app());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, kept.id);
    EXPECT_EQ(entries[0].title, "kept");
    EXPECT_EQ(entries[0].path, kept.path);
    EXPECT_EQ(entries[0].kind, shell::RecentCaptureKind::Screenshot);

    // With both cards closed, the card seen at the end can only come from reopening, which finds
    // the capture by id although its card is gone.
    json("close_capture_card", { { "id", kept.id } });
    json("close_capture_card", { { "id", gone.id } });
    services->reopen_capture_card(m_app->app(), kept.id);
    EXPECT_EQ(card_ids(), std::vector<std::string> { kept.id });
}

}
