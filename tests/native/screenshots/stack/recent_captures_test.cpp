/*
 * Checks which captures the recent list offers and how older captures, recordings and projects
 * become cards on the stack. The helpers write real files and library projects, the tests send
 * commands under a window label, and the outcome is read back from the stack state under its lock.
 * Whether a file is still on disk decides many of the results, so tests delete files between
 * commands. Cards and recent entries run in opposite orders: the newest card is last, the newest
 * recent entry is first.
 */
#include "stack_fixture.h"

#include "library/library.h"
#include "screenshots/capture_stack_window.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

class RecentCaptures : public StackAppTest {
protected:
    // The pointer is dereferenced unchecked, so start-up must already have put the library into
    // the application state.
    library::Library& library() { return *m_app->app().state().try_get<library::Library>(); }

    // A finished recording: screen.mp4, a thumbnail, 8 s long, published as a 6 s export.
    library::Project make_project(bool published = true)
    {
        auto project = library::create_project(library(), "studio", "Demo take", "ready");
        auto folder = library::project_dir(library(), project.id);
        write_text(folder / "screen.mp4", "mp4");
        write_text(folder / "thumb.jpg", "jpg");
        return library::update_project(library(), project.id, [&](library::Project& p) {
            p.width = 1280;
            p.height = 720;
            p.duration_ms = 8000;
            p.files.screen = "screen.mp4";
            p.files.thumbnail = "thumb.jpg";
            // The published length differs from the project's own 8000 ms so that a test can tell
            // which of the two a card took. The export is only recorded here; no out.mp4 is
            // written.
            if (published) {
                library::PublishedFile file;
                file.file = "exports/out.mp4";
                file.duration_ms = 6000;
                p.published = file;
            }
        });
    }

    fs::path folder_of(const library::Project& project) { return library::project_dir(library(), project.id); }

    // Needs at least one card on the stack. The capture is returned by value, so it stays usable
    // after the temporary lock is released at the end of the statement.
    Capture newest_card() { return m_app->stack().lock()->cards.back().capture; }

    Capture push_screenshot(const std::string& name)
    {
        auto path = screenshots_folder() / name;
        write_text(path, "png");
        auto capture = screenshot_capture({ path, 4, 4 }, 1);
        capture.share_url = "https://share/" + name;
        push_capture(m_app->app(), capture);
        return capture;
    }
};

TEST_F(RecentCaptures, TheListHoldsOnlyCapturesWhoseFilesStillExistNewestFirst)
{
    EXPECT_EQ(json("recent_captures", {}, "main"), core::Json::array());
    auto first = push_screenshot("first.png");
    auto second = push_screenshot("second.png");
    auto third = push_screenshot("third.png");
    // The deleted file is the middle one, so the two left over also show that filtering keeps the
    // order: third, then first.
    fs::remove(second.path);
    auto list = json("recent_captures", {}, "main");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], third.id);
    EXPECT_EQ(list[1]["id"], first.id);
    EXPECT_EQ(list[0]["shareUrl"], "https://share/third.png");
}

TEST_F(RecentCaptures, ReopeningKeepsTheCaptureButMovesItToThePointersDisplay)
{
    auto first = push_screenshot("first.png");
    push_screenshot("second.png");
    json("close_capture_card", { { "id", first.id } });
    // The card was closed just before, so the capture can only come back from the recent list. Its
    // id, creation time and title must survive; only the display is chosen anew.
    json("reopen_capture", { { "id", first.id } }, "main");

    auto card = newest_card();
    EXPECT_EQ(card.id, first.id);
    EXPECT_EQ(card.created_at, first.created_at);
    EXPECT_EQ(card.title, first.title);
    EXPECT_EQ(card.display_id, 2u);
    // The second screenshot was in front until now; reopening moves the first one ahead of it.
    EXPECT_EQ(m_app->stack().lock()->recent.front().id, first.id);

    // With the pointer at -100, -100 the reopened card is given no display at all, instead of
    // keeping display 2 from the reopening before.
    platform::set_sim_desktop(two_displays(platform::PixelPoint { -100, -100 }));
    json("reopen_capture", { { "id", first.id } }, "main");
    EXPECT_EQ(newest_card().display_id, std::nullopt);
}

TEST_F(RecentCaptures, AGoneCaptureCannotBeReopenedThoughItStaysInTheList)
{
    auto shot = push_screenshot("shot.png");
    fs::remove(shot.path);
    EXPECT_EQ(error("reopen_capture", { { "id", shot.id } }, "main"), "That capture is no longer available");
    EXPECT_EQ(error("reopen_capture", { { "id", "never" } }, "main"), "That capture is no longer available");
    // A missing file is left out when the list is read or refused when reopened, but its entry is
    // not erased from the stored state.
    EXPECT_EQ(m_app->stack().lock()->recent.size(), 1u);
}

TEST_F(RecentCaptures, ARecordingCardIsAGifOnlyForExactlyGif)
{
    auto project = make_project();
    auto mp4 = (folder_of(project) / "screen.mp4").string();
    // Each row gives the requested kind, the card's kind and whether a GIF is still to be made.
    // The match is case-sensitive: "GIF" yields a plain video card with nothing pending, just as
    // "webm" does.
    for (const auto& [kind, expected, making] : std::vector<std::tuple<std::string, CaptureKind, bool>> {
             { "gif", CaptureKind::Gif, true }, { "GIF", CaptureKind::Video, false },
             { "video", CaptureKind::Video, false }, { "webm", CaptureKind::Video, false } }) {
        json("show_recording_card", { { "projectId", project.id }, { "path", mp4 }, { "kind", kind } }, "main");
        auto card = newest_card();
        EXPECT_EQ(card.kind, expected) << kind;
        EXPECT_EQ(card.making_gif, making) << kind;
        EXPECT_EQ(card.path, fs::canonical(mp4).string());
        EXPECT_EQ(card.project_id, project.id);
        EXPECT_EQ(card.title, "Demo take");
        // The project is published, so the card shows the export's 6000 ms and not the recording's
        // 8000 ms.
        EXPECT_EQ(card.duration_ms, 6000u);
        EXPECT_EQ(card.thumbnail, (folder_of(project) / "thumb.jpg").string());
    }
    // Every card is new, and the same file replaces its older card and recent entry.
    EXPECT_EQ(m_app->stack().lock()->cards.size(), 1u);
    EXPECT_EQ(m_app->stack().lock()->recent.size(), 1u);
}

TEST_F(RecentCaptures, AStudioCardCarriesTheProjectsOwnDurationAndNoThumbnailOnceItIsGone)
{
    auto project = make_project();
    // The project record still names thumb.jpg, so an empty thumbnail on the card proves that the
    // file itself is looked for.
    fs::remove(folder_of(project) / "thumb.jpg");
    json("show_project_card", { { "projectId", project.id } }, "main");
    auto card = newest_card();
    EXPECT_EQ(card.kind, CaptureKind::Studio);
    EXPECT_EQ(card.duration_ms, 8000u);
    EXPECT_EQ(card.thumbnail, std::nullopt);
    EXPECT_FALSE(card.making_gif);
    EXPECT_EQ(card.width, 1280u);
}

TEST_F(RecentCaptures, RecordingCardsAreRefusedWithTheLibrarysReasonsAndShowNothing)
{
    auto project = make_project(false);
    // This file really exists, so its refusal is due to where it lies and not to a missing file.
    auto outside = m_folder / "outside.mp4";
    write_text(outside, "mp4");
    auto bare = library::create_project(library(), "studio", "Empty", "ready");
    struct Case {
        std::string command;
        core::Json args;
        std::string expected;
    };
    // The two bad project ids fail differently: text that is not an id is unknown, while a
    // well-formed id without a project no longer exists. The bare project exists but has no screen
    // file, which gives its own reason.
    const std::vector<Case> cases = {
        { "show_recording_card", { { "projectId", project.id }, { "path", outside.string() }, { "kind", "video" } },
            "Not a Tovrenic recording" },
        { "show_recording_card",
            { { "projectId", project.id }, { "path", (folder_of(project) / "nothing.mp4").string() },
                { "kind", "video" } },
            "That file no longer exists" },
        { "show_recording_card",
            { { "projectId", "not-an-id" }, { "path", (folder_of(project) / "screen.mp4").string() },
                { "kind", "video" } },
            "Unknown project" },
        { "show_project_card", { { "projectId", bare.id } }, "The recording has no video" },
        { "show_project_card", { { "projectId", "00000000-0000-4000-8000-000000000000" } },
            "This project no longer exists" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(error(c.command, c.args, "main"), c.expected) << c.args;
    // After all five refusals there must be no card, no recent entry and no window, so a command
    // has to check everything before it touches the stack.
    EXPECT_TRUE(m_app->stack().lock()->cards.empty());
    EXPECT_TRUE(m_app->stack().lock()->recent.empty());
    EXPECT_FALSE(stack_window());
}

}
