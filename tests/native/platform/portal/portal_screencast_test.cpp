#include "platform/linux/portal_screencast.h"

#include "portal_standin.h"
#include "private_session_bus.h"

#include "core/read_file.h"
#include "platform/screen_sharing_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace tovrenic::platform::portal {
namespace {

using test_support::PortalReplies;
using test_support::PortalStandIn;
using test_support::StandInOutput;

// The stand-in's replies: `outputs`, the one its dialog shares, and whether streams name their place.
PortalReplies replies(std::vector<StandInOutput> outputs = { StandInOutput {} }, size_t chosen = 0,
    bool positions = true)
{
    PortalReplies replies;
    replies.outputs = std::move(outputs);
    replies.chosen = chosen;
    replies.positions = positions;
    return replies;
}

PortalReplies with_dialog(std::chrono::milliseconds open, uint32_t response = 0)
{
    auto answers = replies();
    answers.dialog = open;
    answers.dialog_response = response;
    return answers;
}

// Right and bottom are the first pixel past the display: x 1920 with width 1280 gives right 3200,
// so width is right minus left.
MonitorRecord display(const char* name, int32_t x, int32_t y, int32_t width, int32_t height)
{
    MonitorRecord record;
    record.name = name;
    record.left = x;
    record.top = y;
    record.right = x + width;
    record.bottom = y + height;
    return record;
}

const MonitorRecord kLeft = display("HDMI-1", 0, 0, 1920, 1080);
const MonitorRecord kRight = display("DP-1", 1920, 0, 1280, 1024);
// Has the name and place of kRight but the size of kLeft, so beside kLeft a stream's size alone
// cannot tell the two apart.
const MonitorRecord kRightTwin = display("DP-1", 1920, 0, 1920, 1080);

class PortalScreenCast : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_bus.running())
            GTEST_SKIP() << "needs dbus-daemon";
        const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // The text getenv points to may be changed by the setenv below, so it is copied first. A
        // variable that was not set leaves the optional empty, which is kept apart from one set to
        // empty text.
        if (before)
            m_address_before = before;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
        // The process id keeps test processes that run side by side out of each other's token
        // files. TearDown removes the whole folder, so nothing else may be put there.
        m_tokens = std::filesystem::temp_directory_path() / ("tovrenic-portal-" + std::to_string(getpid()))
            / "screen-sharing.json";
    }

    void TearDown() override
    {
        if (m_address_before)
            setenv("DBUS_SESSION_BUS_ADDRESS", m_address_before->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // With an error code remove_all does not throw, so a failed cleanup does not fail the
        // test. A folder that was never made is no error either.
        std::error_code ignored;
        std::filesystem::remove_all(m_tokens.parent_path(), ignored);
    }

    PortalStandIn& portal(PortalReplies replies)
    {
        m_portal = std::make_unique<PortalStandIn>(m_bus.address(), std::move(replies));
        EXPECT_TRUE(m_portal->running());
        return *m_portal;
    }

    // Fills in what the tests share and leaves purpose, source, pointer and stop token at their
    // defaults for the test to change. `displays` is the list a stream is matched against,
    // `monitor` the one wanted from it.
    ShareRequest ask(const MonitorRecord& monitor, std::vector<MonitorRecord> displays) const
    {
        ShareRequest request;
        request.monitor = monitor;
        request.displays = std::move(displays);
        request.tokens = m_tokens;
        return request;
    }

    // Returns the sentence of the AppError that opening a session throws, or empty text when the
    // session opens, so comparing with a sentence also fails on an unexpected success. Exceptions
    // of other types pass through to the test.
    std::string failure(const ShareRequest& request)
    {
        try {
            ScreenCastSession session(request);
        } catch (const core::AppError& error) {
            return error.what();
        }
        return {};
    }

    test_support::PrivateSessionBus m_bus;
    std::optional<std::string> m_address_before;
    std::filesystem::path m_tokens;
    std::unique_ptr<PortalStandIn> m_portal;
};

// Streams that name no place (KDE) are told apart by their size.
TEST_F(PortalScreenCast, StreamWithoutPlaceOfAnotherDisplayIsRefusedAndNamed)
{
    // The dialog shares output 0, 1920x1080, while 1280x1024 is asked for. With no place given,
    // the size fits kLeft alone, which is how the message can name HDMI-1.
    portal(replies({ { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } }, 0, false));
    auto text = failure(ask(kRight, { kLeft, kRight }));
    EXPECT_EQ(text, "The desktop shared \"HDMI-1\" (1920x1080 at 0,0), not the display chosen, \"DP-1\" (1280x1024 at "
                    "1920,0). Choose that display in the desktop's dialog.");
    // A refused stream leaves no token under either display: not the one asked for, which it does
    // not show, nor the one it does show.
    EXPECT_FALSE(stored_restore_token(m_tokens, display_key(kRight)));
    EXPECT_FALSE(stored_restore_token(m_tokens, display_key(kLeft)));
}

TEST_F(PortalScreenCast, StreamWithoutPlaceOfTheAskedDisplayKeepsItsToken)
{
    portal(replies({ { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } }, 1, false));
    ScreenCastSession session(ask(kRight, { kLeft, kRight }));
    EXPECT_EQ(session.stream().node, 41u);
    auto token = stored_restore_token(m_tokens, display_key(kRight));
    ASSERT_TRUE(token);
    EXPECT_TRUE(g_uuid_string_is_valid(token->c_str()));
}

// Two displays of one size and a stream that names no place: which one it shows is not known, so its
// token is kept under neither.
TEST_F(PortalScreenCast, StreamThatFitsTwoDisplaysKeepsNoToken)
{
    portal(replies({ { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } }, 0, false));
    // The session must still open here: a stream that may be the display asked for is accepted,
    // and just its token is not kept.
    ScreenCastSession session(ask(kRightTwin, { kLeft, kRightTwin }));
    EXPECT_FALSE(stored_restore_token(m_tokens, display_key(kRightTwin)));
    EXPECT_FALSE(stored_restore_token(m_tokens, display_key(kLeft)));
}

TEST_F(PortalScreenCast, StreamWithPlaceOfAnotherDisplayIsRefused)
{
    // Both outputs are 1920x1080, so the size would fit the display asked for. The place 0,0 alone
    // shows that it is the other one.
    portal(replies({ { 0, 0, 1920, 1080 }, { 1920, 0, 1920, 1080 } }, 0));
    auto text = failure(ask(kRightTwin, { kLeft, kRightTwin }));
    EXPECT_NE(text.find("shared \"HDMI-1\" (1920x1080 at 0,0), not the display chosen, \"DP-1\""), std::string::npos)
        << text;
    EXPECT_FALSE(stored_restore_token(m_tokens, display_key(kRightTwin)));
}

// A token kept under the wrong display brings that display back: it is dropped and the dialog asked.
TEST_F(PortalScreenCast, TokenThatRestoresAnotherDisplayIsDroppedAndTheDialogAsked)
{
    auto& standin = portal(replies({ { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } }, 1, false));
    const std::string wrong = "2b1e5c9e-7f7a-4d0a-9d39-4a8f0c3b6e11";
    standin.know_token(wrong, 0);
    store_restore_token(m_tokens, display_key(kRight), wrong);
    ScreenCastSession session(ask(kRight, { kLeft, kRight }));
    EXPECT_EQ(session.stream().node, 41u);
    EXPECT_EQ(standin.seen().dialogs, 1);
    // The wrong token is sent once. The second try must go without a token, or the portal would
    // restore the same display again.
    EXPECT_EQ(standin.seen().restore_tokens, std::vector<std::string> { wrong });
    auto token = stored_restore_token(m_tokens, display_key(kRight));
    ASSERT_TRUE(token);
    EXPECT_NE(*token, wrong);
}

TEST_F(PortalScreenCast, DamagedTokenIsDroppedAndTheDialogAskedOnce)
{
    auto& standin = portal(replies());
    store_restore_token(m_tokens, display_key(kLeft), "not a token");
    ScreenCastSession session(ask(kLeft, { kLeft }));
    // The text is sent to the portal as it was stored. Its failure to restore leads to one try
    // without a token, and that one opens the dialog.
    EXPECT_EQ(standin.seen().dialogs, 1);
    EXPECT_EQ(standin.seen().restore_tokens, std::vector<std::string> { "not a token" });
    auto token = stored_restore_token(m_tokens, display_key(kLeft));
    ASSERT_TRUE(token);
    EXPECT_TRUE(g_uuid_string_is_valid(token->c_str()));
    // The next session is restored from it without a dialog.
    ScreenCastSession again(ask(kLeft, { kLeft }));
    EXPECT_EQ(standin.seen().dialogs, 1);
}

// The pointer comes as metadata where the desktop offers it, which tells its place over every
// window; drawn into the pictures where it does not; left out where it is not wanted.
TEST_F(PortalScreenCast, PointerIsAskedAsMetadataWhereOffered)
{
    // `offered` and `asked` use the portal's cursor mode bits: 1 hidden, 2 drawn into the picture,
    // 4 metadata.
    struct Case {
        uint32_t offered;
        bool with_pointer;
        uint32_t asked;
        bool metadata;
    };
    // 7 offers all three modes, so metadata (4) is asked for; 3 lacks it, so the pointer is drawn
    // in (2); without a pointer hidden (1) is asked for although 7 offers more; 5 lacks 2 and
    // still gives 4.
    for (Case c : { Case { 7, true, 4, true }, Case { 3, true, 2, false }, Case { 7, false, 1, false },
             Case { 5, true, 4, true } }) {
        std::filesystem::remove(m_tokens);
        // The last case's stand-in gives the portal's name up before the next one takes it.
        m_portal.reset();
        auto answers = replies();
        answers.cursor_modes = c.offered;
        auto& standin = portal(answers);
        auto request = ask(kLeft, { kLeft });
        request.with_pointer = c.with_pointer;
        ScreenCastSession session(request);
        EXPECT_EQ(standin.seen().cursor_modes, std::vector<uint32_t> { c.asked }) << "offered " << c.offered;
        EXPECT_EQ(session.stream().pointer_metadata, c.metadata) << "offered " << c.offered;
    }
}

TEST_F(PortalScreenCast, DeclinedDialogAfterADamagedTokenIsNotAskedAgain)
{
    auto& standin = portal(with_dialog(std::chrono::milliseconds(0), 1));
    store_restore_token(m_tokens, display_key(kLeft), "not a token");
    EXPECT_EQ(failure(ask(kLeft, { kLeft })),
        "Sharing the screen was declined, so nothing can be recorded. Allow it in the desktop's dialog to record.");
    // The one dialog is the one that follows the dropped token. A decline ends the attempt, and
    // the damaged token does not come back.
    EXPECT_EQ(standin.seen().dialogs, 1);
    EXPECT_FALSE(stored_restore_token(m_tokens, display_key(kLeft)));
}

TEST_F(PortalScreenCast, DeclinedDialogForAScreenshotSpeaksOfTheScreenshot)
{
    portal(with_dialog(std::chrono::milliseconds(0), 1));
    auto request = ask(kLeft, { kLeft });
    request.purpose = SharePurpose::Picture;
    EXPECT_EQ(failure(request),
        "Sharing the screen was declined, so no screenshot can be taken. Allow it in the desktop's dialog to take one.");
}

TEST_F(PortalScreenCast, WaitOnTheDialogIsToldOnceAndLastsUntilItIsAnswered)
{
    portal(with_dialog(std::chrono::milliseconds(1500)));
    int told = 0;
    auto request = ask(kLeft, { kLeft });
    request.dialog_open = [&] { ++told; };
    // This source is never asked to stop, so the wait runs with a stop token that can fire and
    // still has to last until the answer.
    std::stop_source never;
    request.stop = never.get_token();
    auto started = std::chrono::steady_clock::now();
    ScreenCastSession session(request);
    // The constructor blocks until the dialog is answered, so at least the dialog's 1500 ms pass
    // between the two clock readings.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(told, 1);
}

TEST_F(PortalScreenCast, StopEndsTheWaitAndClosesTheDialog)
{
    auto& standin = portal(with_dialog(std::chrono::seconds(60)));
    std::stop_source stop;
    auto request = ask(kLeft, { kLeft });
    request.stop = stop.get_token();
    // The stop comes from inside the callback, when the dialog is known to be open, so the test
    // does not depend on timing.
    request.dialog_open = [&] { stop.request_stop(); };
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(ScreenCastSession session(request), ShareCancelled);
    // The dialog would answer after 60 seconds. An end within 5 shows that the stop ended the
    // wait, and the closed request below that the portal was told to take its dialog away.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(standin.seen().requests_closed, 1);
}

TEST_F(PortalScreenCast, PortalThatEndsDuringTheDialogEndsTheWait)
{
    auto& standin = portal(with_dialog(std::chrono::seconds(60)));
    auto request = ask(kLeft, { kLeft });
    std::stop_source never;
    request.stop = never.get_token();
    std::thread ender;
    request.dialog_open = [&] { ender = std::thread([&] { standin.stop(); }); };
    EXPECT_EQ(failure(request), "The desktop's portal ended before it answered the request to share the screen.");
    ender.join();
}

// KDE's portal (and GNOME's) share single windows: the dialog picks one, the stream has its size
// and no place, and its token is kept as the window's, apart from the displays'.
TEST_F(PortalScreenCast, WindowIsChosenInTheDialogAndItsTokenKeptApartFromTheDisplays)
{
    auto answers = replies({ { 0, 0, 1920, 1080 } }, 0, false);
    // Source types are bits, 1 for displays and 2 for windows, so 3 offers both. The window's
    // 1003x611 differs from the output's 1920x1080, which shows that the stream's size comes from
    // the window.
    answers.source_types = 3;
    answers.window_width = 1003;
    answers.window_height = 611;
    auto& standin = portal(answers);
    store_restore_token(m_tokens, display_key(kLeft), "2b1e5c9e-7f7a-4d0a-9d39-4a8f0c3b6e11");
    // A window is picked in the dialog, so the request names no display and has no list to match
    // the stream against.
    auto request = ask({}, {});
    request.source = ShareSource::Window;
    {
        ScreenCastSession session(request);
        ASSERT_TRUE(session.stream().size);
        EXPECT_EQ(session.stream().size->x, 1003);
        EXPECT_EQ(session.stream().size->y, 611);
        EXPECT_FALSE(session.stream().position);
    }
    // Only the window bit is asked for although the portal offers both, so the dialog cannot hand
    // back a display.
    EXPECT_EQ(standin.seen().types, std::vector<uint32_t> { 2 });
    EXPECT_EQ(standin.seen().dialogs, 1);
    // The display's token was neither sent for the window nor replaced by the window's.
    EXPECT_TRUE(standin.seen().restore_tokens.empty());
    EXPECT_EQ(stored_restore_token(m_tokens, display_key(kLeft)), "2b1e5c9e-7f7a-4d0a-9d39-4a8f0c3b6e11");
    auto window = stored_window_token(m_tokens);
    ASSERT_TRUE(window);
    EXPECT_TRUE(g_uuid_string_is_valid(window->c_str()));
    // The file now holds a display's token beside a window's, and its text must still read as a
    // whole.
    EXPECT_TRUE(screen_sharing_text_reads(*core::read_whole_file(m_tokens)));

    // The next window session is restored from it without the dialog; a display's session does
    // not take it.
    { ScreenCastSession again(request); }
    EXPECT_EQ(standin.seen().dialogs, 1);
    EXPECT_EQ(standin.seen().restore_tokens, std::vector<std::string> { *window });
    // Takes the display's own token away, so its session has none to send. Had it taken the
    // window's, the list of tokens sent would grow to two and no second dialog would open.
    store_restore_token(m_tokens, display_key(kLeft), std::nullopt);
    ScreenCastSession display(ask(kLeft, { kLeft }));
    EXPECT_EQ(standin.seen().restore_tokens.size(), 1u);
    EXPECT_EQ(standin.seen().dialogs, 2);
    EXPECT_TRUE(stored_window_token(m_tokens));
}

TEST_F(PortalScreenCast, WindowTokenThePortalNoLongerKnowsAsksTheDialogOnce)
{
    auto answers = replies();
    answers.source_types = 3;
    auto& standin = portal(answers);
    store_window_token(m_tokens, "not a token");
    auto request = ask({}, {});
    request.source = ShareSource::Window;
    ScreenCastSession session(request);
    EXPECT_EQ(standin.seen().dialogs, 1);
    // Two requests for a window: the first sends the unknown token, the second goes without one
    // and opens the single dialog.
    EXPECT_EQ(standin.seen().types, (std::vector<uint32_t> { 2, 2 }));
    auto token = stored_window_token(m_tokens);
    ASSERT_TRUE(token);
    EXPECT_TRUE(g_uuid_string_is_valid(token->c_str()));
}

// The wlroots portal shares displays only: a window cannot be asked for, and no dialog opens.
TEST_F(PortalScreenCast, WindowOfAPortalThatSharesDisplaysOnlyIsRefusedWithASentence)
{
    auto& standin = portal(replies());
    auto request = ask({}, {});
    request.source = ShareSource::Window;
    EXPECT_EQ(failure(request),
        "This desktop's portal shares whole displays only, not single windows, so a window of a Wayland program "
        "cannot be recorded. Record its display or an area of it instead.");
    request.purpose = SharePurpose::Picture;
    EXPECT_EQ(failure(request),
        "This desktop's portal shares whole displays only, not single windows, so a window of a Wayland program "
        "cannot be captured. Capture its display or an area of it instead.");
    // The refusal comes from the source types the portal offers, before a session is created, so
    // neither of the two requests leaves one behind.
    EXPECT_EQ(standin.seen().sessions, 0);
    EXPECT_EQ(portal_source_types(), 1u);
}

TEST_F(PortalScreenCast, DeclinedWindowDialogSaysSoInASentence)
{
    auto answers = with_dialog(std::chrono::milliseconds(0), 1);
    answers.source_types = 3;
    portal(answers);
    EXPECT_EQ(portal_source_types(), 3u);
    auto request = ask({}, {});
    request.source = ShareSource::Window;
    EXPECT_EQ(failure(request),
        "Sharing a window was declined in the desktop's dialog, so nothing can be recorded. Choose the window there "
        "and share it to record it.");
    // The same request is tried again with another purpose, which changes the sentence and not the
    // outcome.
    request.purpose = SharePurpose::Picture;
    EXPECT_EQ(failure(request),
        "Sharing a window was declined in the desktop's dialog, so no screenshot can be taken. Choose the window "
        "there and share it to take one.");
    EXPECT_FALSE(stored_window_token(m_tokens));
}

TEST_F(PortalScreenCast, NoPortalOffersNoSourceTypes)
{
    EXPECT_EQ(portal_source_types(), 0u);
}

TEST(SharedDisplay, IsFoundByPlaceOrByASizeOnlyOneDisplayHas)
{
    // At scale 2 the 2880x1800 pixels are 1440x900 in the desktop's own units. A stream of
    // 1440x900 must find this display too.
    MonitorRecord scaled = display("eDP-1", 0, 0, 2880, 1800);
    scaled.scale = 2.0;
    struct Case {
        SharedStream stream;
        std::vector<MonitorRecord> displays;
        std::optional<std::string> found;
    };
    // Each stream is its node, place and size. A place decides where there is one; without it the
    // size must fit exactly one display, so 1920x1080 finds none between kLeft and kRightTwin. A
    // stream with neither finds none, even when there is a single display.
    std::vector<Case> cases {
        { { 1, PixelPoint { 1920, 0 }, PixelPoint { 1280, 1024 } }, { kLeft, kRight }, "DP-1" },
        { { 1, std::nullopt, PixelPoint { 1280, 1024 } }, { kLeft, kRight }, "DP-1" },
        { { 1, std::nullopt, PixelPoint { 1920, 1080 } }, { kLeft, kRightTwin }, std::nullopt },
        { { 1, std::nullopt, PixelPoint { 800, 600 } }, { kLeft, kRight }, std::nullopt },
        { { 1, std::nullopt, std::nullopt }, { kLeft }, std::nullopt },
        { { 1, std::nullopt, PixelPoint { 1440, 900 } }, { kLeft, scaled }, "eDP-1" },
    };
    for (const auto& c : cases) {
        auto found = shared_display(c.stream, c.displays);
        EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.found);
    }
}

}
}
