#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_screen.h"
#include "png_fixture.h"
#include "screenshots/scroll_session.h"
#include "setup/setup_commands_fixture.h"

using namespace tovrenic;
using namespace tovrenic::screenshots;
using platform::Rect;

TEST(ScrollControlsPlacement, BelowElseAboveElseInsideTheCapturedRectangle)
{
    Rect display { 0, 0, 1920, 1080 };
    struct Case {
        const char* name;
        Rect target;
        Rect bounds;
        double x;
        double y;
    };
    // The controls are 480 x 64 and centred on the target: 100 + (800 - 480) / 2 = 260. Below
    // means 12 under the target, so a bottom at 996 gives 1008, while a bottom at 1004 would give
    // 1016 and is refused. Above then means 104 - 12 - 64 = 28; a target one higher would give 27,
    // which is refused as well, and the controls go inside at 1003 - 16 - 64 = 923. In the narrow
    // display the right limit (1927) is less than the left one (1928), and the left one wins.
    std::vector<Case> cases = {
        { "a whole display: inside, 80 above its bottom", display, display, 720, 1000 },
        { "an area 84 above the bottom: 12 below it", { 100, 100, 800, 896 }, display, 260, 1008 },
        { "an area too low: 76 above its top", { 100, 104, 800, 900 }, display, 260, 28 },
        { "an area too tall: inside, 16 above its bottom", { 100, 103, 800, 900 }, display, 260, 923 },
        { "near the left edge: 8 from it", { 0, 100, 100, 100 }, display, 8, 212 },
        { "near the right edge: 8 from it", { 1800, 100, 120, 100 }, display, 1432, 212 },
        { "a narrow display: at its left edge plus 8", { 2000, 50, 300, 100 }, { 1920, 0, 495, 1080 }, 1928, 162 },
    };
    for (auto& c : cases) {
        auto rect = scroll_controls_rect(c.target, c.bounds);
        EXPECT_EQ(rect, (Rect { c.x, c.y, 480, 64 })) << c.name;
    }
}

namespace {

class ScrollCaptureCommands : public shell::testing::SetupCommands {
protected:
    void SetUp() override
    {
        SetupCommands::SetUp();
        platform::SimDesktop desktop;
        // The rectangles are left, top, right, bottom, so the second display is 2560 wide. The
        // cursor is in the middle of the first.
        desktop.displays = { { 65537, "SIM-1", { 0, 0, 1920, 1080 }, 1.0, true, true },
            { 65538, "SIM-2", { 1920, 0, 4480, 1440 }, 1.5, false, false } };
        desktop.cursor = platform::PixelPoint { 960, 540 };
        platform::set_sim_desktop(desktop);
        platform::sim::reset_screen_record();
        // The script holds its own share of the counter, so the counter lives as long as the
        // script does, even past the fixture.
        platform::sim::set_screen_script([reads = m_reads](const platform::ScreenReadTarget& target) {
            ++*reads;
            auto width = uint32_t(target.rect.right - target.rect.left);
            auto height = uint32_t(target.rect.bottom - target.rect.top);
            // Each frame is the same flat grey, so nothing seems to scroll and the stitched
            // picture stays as large as one frame.
            return std::optional(
                platform::RgbaImage { width, height, std::vector<uint8_t>(size_t(width) * height * 4, 90) });
        });
        auto captures = m_app->app().state().try_get<ScrollCaptures>();
        ASSERT_TRUE(captures);
        captures->services.save_new_screenshot = [this](const std::filesystem::path& folder, const std::string& name,
                                                     const std::function<void(const std::filesystem::path&)>& write) {
            // Fails a set number of times and then works. It throws before noting a name or
            // writing, so a failed save leaves no trace in the fixture.
            if (m_naming_failures > 0) {
                --m_naming_failures;
                throw core::AppError("The screenshot folder is read-only.");
            }
            m_named.push_back(name);
            // An empty name falls back to a default for the file, while the list above keeps the
            // name as it was passed.
            std::string file = (name.empty() ? "Screenshot" : name) + ".png";
            write(folder / file);
            return std::pair(folder / file, file);
        };
        captures->services.push_screenshot_card
            = [this](const StitchedScreenshot& shot, std::optional<platform::DisplayId> id) {
                  m_cards.emplace_back(shot.file_name, id);
              };
    }

    void TearDown() override
    {
        SetupCommands::TearDown();
        platform::sim::reset_screen_record();
    }

    // The loop has stored its first frame once it grabs the second.
    void wait_for_the_first_frame()
    {
        // The deadline turns a loop that never reads into a failed assertion instead of a hang.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (*m_reads < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A fatal assertion leaves only this helper; the calling test goes on after it.
        ASSERT_GE(*m_reads, 2);
    }

    bool exists(const std::string& label) { return m_app->app().windows().exists(label); }

    std::filesystem::path screenshots() const { return library_root() / "Screenshots"; }

    // Atomic because the capture loop adds to it while the test polls it.
    std::shared_ptr<std::atomic<int>> m_reads = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> m_named;
    int m_naming_failures = 0;
    std::vector<std::pair<std::string, std::optional<platform::DisplayId>>> m_cards;
};

const char* kArea = R"({"kind":"area","displayId":65537,"x":100,"y":100,"width":400,"height":300})";

}

TEST_F(ScrollCaptureCommands, WithNothingRunningOnlyCancelSucceeds)
{
    // Switching auto off is refused like switching it on. Cancel alone replies null, so it can be
    // sent without knowing whether a capture runs.
    EXPECT_EQ(reply("set_scroll_auto", { { "enabled", true } }), "error: No scrolling capture is running");
    EXPECT_EQ(reply("set_scroll_auto", { { "enabled", false } }), "error: No scrolling capture is running");
    EXPECT_EQ(reply("finish_scroll_capture", { { "name", "" } }), "error: No scrolling capture is running");
    EXPECT_EQ(reply("cancel_scroll_capture"), "null");
}

TEST_F(ScrollCaptureCommands, ASourceThatCannotBeReadIsAnArgumentError)
{
    // The kind is missing, so the arguments fail to parse and the command opens no controls.
    EXPECT_EQ(reply("start_scroll_capture", { { "source", { { "displayId", 1 } } } }),
        "error: invalid args `source` for command `start_scroll_capture`: missing field `kind`");
    EXPECT_FALSE(exists(kScrollControlsLabel));
}

TEST_F(ScrollCaptureCommands, AnAreaCaptureShowsItsOutlineAndControlsAndIsSavedOnFinish)
{
    ASSERT_EQ(reply("start_scroll_capture", { { "source", core::Json::parse(kArea) } }), "null");
    // An area is outlined on both displays, not just on the one that holds it.
    EXPECT_TRUE(exists("recording-mask-65537"));
    EXPECT_TRUE(exists("recording-mask-65538"));
    auto controls = window(kScrollControlsLabel);
    EXPECT_TRUE(controls.url.ends_with("#scroll-capture")) << controls.url;
    EXPECT_EQ(controls.title, "Scrolling capture");
    EXPECT_TRUE(controls.always_on_top);
    EXPECT_FALSE(controls.focused);
    // The area is 100, 100, 400, 300: centred gives 100 + 200 - 240 = 60, and 12 below its bottom
    // edge is 412.
    EXPECT_EQ(
        std::tie(controls.x, controls.y, controls.width, controls.height), std::make_tuple(60.0, 412.0, 480.0, 64.0));
    // The reply is true although auto is switched off, so it does not echo the argument.
    EXPECT_EQ(reply("set_scroll_auto", { { "enabled", false } }), "true");
    wait_for_the_first_frame();

    auto saved = reply("finish_scroll_capture", { { "name", "" } });
    EXPECT_EQ(saved,
        R"({"path":")" + (screenshots() / "Screenshot.png").string()
            + R"(","fileName":"Screenshot.png","width":400,"height":300})");
    EXPECT_EQ(m_named, std::vector<std::string> { "" });
    ASSERT_EQ(m_cards.size(), 1u);
    // The card carries the id of the captured display.
    EXPECT_EQ(m_cards[0].second, platform::DisplayId(65537));
    auto png = read_png(screenshots() / "Screenshot.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(400u, 300u));
    EXPECT_FALSE(exists(kScrollControlsLabel));
    EXPECT_FALSE(exists("recording-mask-65537"));
    // A successful finish uses up the capture, so a second one finds nothing to save.
    EXPECT_EQ(reply("finish_scroll_capture", { { "name", "again" } }), "error: No scrolling capture is running");
}

TEST_F(ScrollCaptureCommands, APictureThatCouldNotBeSavedIsKeptForAnotherDoneUntilCancel)
{
    // Both ways out of a failed save: pressing Done again, then cancelling. Each round makes its
    // own capture and its own single failure.
    for (bool retry : { true, false }) {
        m_naming_failures = 1;
        ASSERT_EQ(reply("start_scroll_capture", { { "source", core::Json::parse(kArea) } }), "null");
        *m_reads = 0;
        // The counter was put back to zero after the start, so the two reads awaited here belong
        // to this round and not to the previous one.
        wait_for_the_first_frame();
        // Taken anew in each round, because the retry round adds a card that the cancel round must
        // not count.
        auto cards = m_cards.size();
        EXPECT_EQ(reply("finish_scroll_capture", { { "name", "page" } }),
            "error: The scrolling capture could not be saved: The screenshot folder is read-only. The picture is "
            "kept: press Done to try again, or ✕ to throw it away.");
        EXPECT_FALSE(exists("recording-mask-65537")) << "the capture has ended";
        EXPECT_FALSE(exists("recording-mask-65538"));
        EXPECT_TRUE(exists(kScrollControlsLabel)) << "to show the failure";
        EXPECT_EQ(m_cards.size(), cards);
        *m_reads = 0;
        // The counter is zero again at this point, so any further read of the screen would show in
        // the check after the retry.
        if (retry) {
            auto saved = reply("finish_scroll_capture", { { "name", "page" } });
            EXPECT_TRUE(saved.ends_with(R"("fileName":"page.png","width":400,"height":300})")) << saved;
            EXPECT_EQ(m_cards.size(), cards + 1);
            EXPECT_FALSE(exists(kScrollControlsLabel));
            EXPECT_EQ(*m_reads, 0) << "the kept picture, not a new capture";
        } else {
            EXPECT_EQ(reply("cancel_scroll_capture"), "null");
            EXPECT_FALSE(exists(kScrollControlsLabel));
            // Cancelling dropped the kept picture, so Done has nothing left to save.
            EXPECT_EQ(reply("finish_scroll_capture", { { "name", "page" } }), "error: No scrolling capture is running");
            EXPECT_EQ(m_cards.size(), cards) << "nothing saved";
        }
    }
}

TEST_F(ScrollCaptureCommands, StartingAgainDiscardsTheRunningCapture)
{
    ASSERT_EQ(reply("start_scroll_capture", { { "source", core::Json::parse(kArea) } }), "null");
    // The desktop has no window 12, yet the start replies null: the failure appears later, in the
    // reply to finish.
    ASSERT_EQ(reply("start_scroll_capture", { { "source", { { "kind", "window" }, { "windowId", 12 } } } }), "null");
    // A window gets no masks; its controls sit near the bottom of the display under the pointer.
    EXPECT_FALSE(exists("recording-mask-65537"));
    EXPECT_FALSE(exists("recording-mask-65538"));
    auto controls = window(kScrollControlsLabel);
    // The same place as for a whole display as the target: (1920 - 480) / 2 = 720 and 1080 - 80 =
    // 1000.
    EXPECT_EQ(std::tie(controls.x, controls.y), std::make_tuple(720.0, 1000.0));

    // The window does not exist: its capture ends at once and nothing was stitched.
    EXPECT_EQ(reply("finish_scroll_capture", { { "name", "page" } }), "error: Nothing was captured");
    EXPECT_TRUE(m_cards.empty());
    // Unlike a failed save, an empty capture keeps nothing, so the first finish has already ended
    // it.
    EXPECT_EQ(reply("finish_scroll_capture", { { "name", "page" } }), "error: No scrolling capture is running");
    // The controls stay to show the failure, until their close button is pressed.
    EXPECT_TRUE(exists(kScrollControlsLabel));
    EXPECT_EQ(reply("cancel_scroll_capture"), "null");
    EXPECT_FALSE(exists(kScrollControlsLabel));
}

TEST_F(ScrollCaptureCommands, CancelClosesTheWindowsAndKeepsNoImage)
{
    ASSERT_EQ(
        reply("start_scroll_capture", { { "source", { { "kind", "display" }, { "displayId", 65538 } } } }), "null");
    // For a whole display the mask goes on the other display only; the captured one gets none.
    EXPECT_TRUE(exists("recording-mask-65537"));
    EXPECT_FALSE(exists("recording-mask-65538"));
    EXPECT_EQ(reply("cancel_scroll_capture"), "null");
    EXPECT_FALSE(exists(kScrollControlsLabel));
    EXPECT_FALSE(exists("recording-mask-65537"));
    EXPECT_EQ(reply("set_scroll_auto", { { "enabled", true } }), "error: No scrolling capture is running");
    // The save service notes each name it accepts, so an empty list shows that cancelling saved
    // nothing.
    EXPECT_TRUE(m_named.empty());
}
