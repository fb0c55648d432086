/*
 * Runs the scroll capture loop against a scripted page, with no real screen and no real waiting,
 * and checks its progress events, its wheel input and the stitched image. `job` ties the parts
 * together: it installs a picture script that turns the wheel notches sent so far into a page
 * offset, and hooks that collect events and advance a fake clock. The script ends a run by raising
 * the shared stop flag, so the picture count of the page bounds the run. Tests call `run_stitcher`
 * directly, or start a thread and hand it to `save_stitched_image`. The value tests need no loop
 * at all.
 */
#include "capture_sources.h"
#include "error_of.h"
#include "png_fixture.h"
#include "screenshots/scroll_stitcher.h"
#include "sim_capture_fixture.h"

#include <unistd.h>

using namespace tovrenic::platform;
using namespace tovrenic::screenshots;
using tovrenic::test_support::error_of;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 300;

// A page under the captured area that scrolls `rows_per_notch` rows for each wheel notch sent, up to
// `last_offset`. After `frames` pictures the capture is asked to stop.
struct ScrollablePage {
    uint32_t rows_per_notch = 10;
    uint32_t last_offset = 0;
    // Number of the picture at which the script raises the stop flag. It must be large enough for
    // the events a test waits for: the tests that expect "end" use 80 or 400.
    int frames = 8;
    // Pictures of another size, which the stitcher cannot place.
    bool wrong_size_after_first = false;
    // A program that draws late: the page shows the notches sent so far only on every n-th picture,
    // and the picture before until then.
    int redraw_every = 1;
};

RgbaImage page_picture(uint32_t offset, uint32_t width, uint32_t height)
{
    RgbaImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = image.pixels.data() + (size_t(r) * width + x) * 4;
            uint32_t row = offset + r;
            // Red and green hold the low and high byte of the page row, so rows below 65536 all
            // differ. Row 300 gives red 44 and green 1. A row skipped, doubled or misplaced
            // therefore shows up in a comparison with the expected page.
            pixel[0] = uint8_t(row);
            pixel[1] = uint8_t(row >> 8);
            pixel[2] = uint8_t(x * 5 + row * 3);
            pixel[3] = 255;
        }
    }
    return image;
}

class ScrollCaptureLoop : public SimCaptureTest {
protected:
    void SetUp() override
    {
        SimCaptureTest::SetUp();
        set_desktop(
            { display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1280, 720) }, PixelPoint { 1000, 900 });
    }

    ScrollCaptureJob job(const CaptureSource& source, const ScrollablePage& page, bool auto_on = false)
    {
        // Both flags are shared by all jobs of a test and the previous run leaves its mark on
        // them: the script has raised `m_stop`. Without this reset a second job in the same test
        // would start already stopped.
        m_stop->store(false);
        m_auto->store(auto_on);
        // The page is copied into the script, and `reads` and `shown` live on inside it between
        // pictures. The hooks hold `this`, so the fixture must outlive the run.
        sim::set_screen_script(
            [this, page, reads = 0, shown = 0u](const ScreenReadTarget& target) mutable -> std::optional<RgbaImage> {
                if (++reads >= page.frames)
                    m_stop->store(true);
                uint32_t width = uint32_t(target.rect.right - target.rect.left);
                uint32_t height = uint32_t(target.rect.bottom - target.rect.top);
                if (page.wrong_size_after_first && reads > 1)
                    height -= reads % 2 + 1;
                // The record counts all notches since it was last reset, so the offset is worked
                // out afresh for each picture and is not added up here.
                uint32_t notches = uint32_t(sim::screen_record().wheel_notches);
                // With 10 rows a notch and a last offset of 40, 3 notches show offset 30 and 7
                // notches still show 40. With `redraw_every` at 3, pictures 1 and 2 show offset 0,
                // picture 3 catches up with every notch sent by then, and pictures 4 and 5 repeat
                // it.
                if (reads % page.redraw_every == 0)
                    shown = std::min(notches * page.rows_per_notch, page.last_offset);
                return page_picture(shown, width, height);
            });
        ScrollCaptureJob job;
        job.emit_progress = [this](const ScrollProgress& progress) {
            m_events.push_back(to_json(progress));
            m_event_times.push_back(m_clock);
        };
        job.source = source;
        job.stop = m_stop;
        job.auto_scroll = m_auto;
        job.target = scroll_target_rect(source);
        // Time passes only by the loop's own pauses.
        job.sleep = [this](std::chrono::milliseconds pause) { m_clock += pause; };
        job.now = [this] { return m_clock; };
        return job;
    }

    std::vector<std::string> statuses() const
    {
        std::vector<std::string> list;
        for (auto& event : m_events)
            list.push_back(event["status"]);
        return list;
    }

    // Display 1 has scale 1.0, so the area is 64 by 300 pixels, starting at the desktop's origin.
    CaptureSource m_area = capture_sources::area(1, 0, 0, kWidth, kHeight);
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_auto = std::make_shared<std::atomic<bool>>(false);
    std::vector<tovrenic::core::Json> m_events;
    // Runs in step with `m_events`: one time for each event, read from the fake clock when the
    // event arrived.
    std::vector<std::chrono::steady_clock::time_point> m_event_times;
    // Starts at the clock's epoch, so its time since the epoch is the sum of all pauses the loop
    // has asked for.
    std::chrono::steady_clock::time_point m_clock;
};

}

TEST(ScrollCaptureValues, NotchesFollowTheHeightOfTheCapturedRectangle)
{
    struct Case {
        double height;
        uint32_t notches;
    };
    // The result stays between 1 and 10 notches. A huge finite height gives 10, while infinity and
    // NaN give 1.
    for (auto c :
        { Case { 0, 1 }, Case { 333, 1 }, Case { 600, 3 }, Case { 800, 4 }, Case { 1000, 5 }, Case { 1080, 5 },
            Case { 1440, 6 }, Case { 2112, 10 }, Case { 1e9, 10 }, Case { INFINITY, 1 }, Case { NAN, 1 } })
        EXPECT_EQ(scroll_notch_count(c.height), c.notches) << c.height;
}

TEST(ScrollCaptureValues, ProgressIsWrittenWithItsFieldsInOrder)
{
    EXPECT_EQ(to_json(ScrollProgress { 2400, 1280, ScrollStatus::Scrolling, true, std::nullopt }).dump(),
        R"({"height":2400,"width":1280,"status":"scrolling","auto":true,"message":null})");
    EXPECT_EQ(to_json(ScrollProgress { 0, 0, ScrollStatus::Error, false, "No display to capture" }).dump(),
        R"({"height":0,"width":0,"status":"error","auto":false,"message":"No display to capture"})");
}

TEST_F(ScrollCaptureLoop, TheTargetRectangleOfEachSource)
{
    EXPECT_EQ(scroll_target_rect(capture_sources::display(2)), (Rect { 1920, 0, 1280, 720 }));
    // An area is given relative to its display: x 10 on a display that starts at 1920 becomes 1930
    // on the desktop.
    EXPECT_EQ(scroll_target_rect(capture_sources::area(2, 10, 20, 300, 200)), (Rect { 1930, 20, 300, 200 }));
    // A window: the display under the pointer, else the primary.
    EXPECT_EQ(scroll_target_rect(capture_sources::window(4)), (Rect { 0, 0, 1920, 1080 }));
    // Display 2 covers x from 1920 up to 3200, so a pointer at 2000 lies on it. The later pointer
    // at -50 lies on neither display.
    set_desktop({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1280, 720) }, PixelPoint { 2000, 10 });
    EXPECT_EQ(scroll_target_rect(capture_sources::window(4)), (Rect { 1920, 0, 1280, 720 }));
    set_desktop({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1280, 720) }, PixelPoint { -50, -50 });
    EXPECT_EQ(scroll_target_rect(capture_sources::window(4)), (Rect { 0, 0, 1920, 1080 }));
}

TEST_F(ScrollCaptureLoop, AFailedStartSendsOneErrorAndNothingIsSaved)
{
    sim::set_screen_start_failure("That window is no longer open. Choose it again.");
    auto thread = start_scroll_thread(job(capture_sources::window(42), {}));
    auto path = fs::temp_directory_path() / ("tovrenic-scroll-none-" + std::to_string(getpid()) + ".png");
    // The failure inside the thread reaches the caller in two ways: its own text as the one
    // progress event, and this general message when the image is asked for.
    EXPECT_EQ(error_of([&] { save_stitched_image(path, std::move(thread)); }), "Nothing was captured");
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].dump(),
        R"({"height":0,"width":0,"status":"error","auto":false,"message":"That window is no longer open. Choose it again."})");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ScrollCaptureLoop, AStillPageWithoutAutoScrollSaysIdleOnce)
{
    // Six pictures of the same page must give a single "idle", so the loop reports a change of
    // status and not every picture.
    auto stitcher = run_stitcher(job(m_area, { .frames = 6 }));
    ASSERT_TRUE(stitcher);
    EXPECT_EQ(statuses(), (std::vector<std::string> { "starting", "idle" }));
    EXPECT_EQ(m_events[0]["height"], kHeight);
    EXPECT_EQ(m_events[0]["width"], kWidth);
    EXPECT_EQ(sim::screen_record().wheel_notches, 0);
    // The reader has to be closed by the time the stitcher is handed back.
    EXPECT_EQ(sim::screen_record().open_readers, 0);
}

TEST_F(ScrollCaptureLoop, AutoScrollAppendsEveryShiftThenEndsAtTheBottomOfThePage)
{
    // An area of 300 rows gets one notch a cycle, so each cycle adds 10 rows until offset 40. The
    // 80 pictures leave enough room to reach "end" before the stop flag is raised.
    auto thread = start_scroll_thread(job(m_area, { .rows_per_notch = 10, .last_offset = 40, .frames = 80 }, true));
    auto path = fs::temp_directory_path() / ("tovrenic-scroll-" + std::to_string(getpid()) + ".png");
    auto size = save_stitched_image(path, std::move(thread));

    // The first picture is taken before any notch: the image starts at the top of the page.
    EXPECT_EQ(statuses(),
        (std::vector<std::string> { "starting", "scrolling", "scrolling", "scrolling", "scrolling", "end" }));
    std::vector<uint64_t> heights;
    for (auto& event : m_events)
        heights.push_back(event["height"]);
    EXPECT_EQ(heights, (std::vector<uint64_t> { 300, 310, 320, 330, 340, 340 }));
    EXPECT_EQ(m_events.back()["auto"], false);
    // The loop clears the shared flag itself at the bottom of the page, so whoever holds the flag
    // sees that auto scroll is over.
    EXPECT_FALSE(m_auto->load());

    EXPECT_EQ(std::pair(size.width, size.height), std::pair(kWidth, 340u));
    auto png = read_png(path);
    fs::remove(path);
    ASSERT_TRUE(png);
    // Colour type 2 is RGB without alpha. The comparison below still covers four bytes a pixel,
    // since the picture is compared in RGBA form.
    EXPECT_EQ(png->colour_type, 2);
    auto expected = page_picture(0, kWidth, 340);
    EXPECT_EQ(png->rgba, expected.pixels);
}

TEST_F(ScrollCaptureLoop, AutoScrollAtTheEndSaysEndAfterFourCyclesThatAddNothingAndThenStaysQuiet)
{
    // With the default last offset of 0 the page does not move at all, whatever is sent.
    run_stitcher(job(m_area, { .frames = 80 }, true));
    EXPECT_EQ(statuses(), (std::vector<std::string> { "starting", "scrolling", "end" }));
    // The one notch the page never follows; none while waiting for it, none after "end".
    EXPECT_EQ(sim::screen_record().wheel_notches, 1);
    // The first picture, then four cycles of 260 ms (the first with its notch): about a second.
    using namespace std::chrono_literals;
    ASSERT_EQ(m_event_times.size(), 3u);
    EXPECT_EQ(m_event_times.back().time_since_epoch(), 60ms + 12ms + 4 * 260ms);
}

// A busy machine: the page follows the wheel only a cycle or two after each notch. The capture
// waits for it instead of ending or sending notches ahead, which would scroll past what one frame holds.
TEST_F(ScrollCaptureLoop, APageThatDrawsLateIsCapturedWholeWithoutSkippingRows)
{
    // Each notch moves the page by two thirds of the captured height.
    ScrollablePage page { .rows_per_notch = 200, .last_offset = 1200, .frames = 400, .redraw_every = 3 };
    auto thread = start_scroll_thread(job(m_area, page, true));
    auto path = fs::temp_directory_path() / ("tovrenic-scroll-late-" + std::to_string(getpid()) + ".png");
    auto size = save_stitched_image(path, std::move(thread));

    auto said = statuses();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "end");
    EXPECT_EQ(std::count(said.begin(), said.end(), "lost"), 0);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(kWidth, 1200 + kHeight));
    auto png = read_png(path);
    fs::remove(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rgba, page_picture(0, kWidth, 1200 + kHeight).pixels);
}

TEST_F(ScrollCaptureLoop, FramesThatCannotBePlacedAreReportedOnce)
{
    // Pictures 2 to 6 all have a wrong height, yet "lost" must be said a single time.
    run_stitcher(job(m_area, { .frames = 6, .wrong_size_after_first = true }));
    EXPECT_EQ(statuses(), (std::vector<std::string> { "starting", "lost" }));
}

TEST_F(ScrollCaptureLoop, ATallRegionScrollsFiveNotchesACycle)
{
    // A height of 1080 gives 5 notches a cycle. The fourth picture raises the stop flag, which
    // leaves three cycles with notches: 3 * 5 = 15. The page is long enough to follow each of them
    // by 50 rows.
    run_stitcher(job(capture_sources::display(1), { .rows_per_notch = 10, .last_offset = 1000, .frames = 4 }, true));
    EXPECT_EQ(sim::screen_record().wheel_notches, 15);
}

TEST_F(ScrollCaptureLoop, ThePointerIsMovedIntoTheCapturedRegionOnlyWhenItIsOutside)
{
    // The fixture puts the pointer at (1000, 900), outside the area, so it is moved to the centre
    // of 64 by 300, which is (32, 150).
    run_stitcher(job(m_area, { .frames = 2 }, true));
    EXPECT_EQ(sim::screen_record().pointer_moves.size(), 1u);
    EXPECT_EQ(sim::screen_record().pointer_moves[0].x, 32);
    EXPECT_EQ(sim::screen_record().pointer_moves[0].y, 150);

    // Clears the recorded moves but leaves the pointer where the first run put it, so the second
    // run finds it inside the area.
    sim::reset_screen_record();
    run_stitcher(job(m_area, { .frames = 3 }, true));
    EXPECT_TRUE(sim::screen_record().pointer_moves.empty());
}

TEST(ScrollCaptureValues, AutoScrollKeepsThePointerOffTheControls)
{
    // These rectangles hold left, top, right and bottom, unlike `Rect` above, which holds a
    // position and a size. The centre here is (200, 500).
    const PixelRect region { 100, 0, 300, 1000 };
    const PixelRect controls { 80, 900, 320, 964 };
    struct Case {
        std::optional<PixelPoint> pointer;
        std::vector<PixelRect> obstacles;
        std::optional<PixelPoint> target;
    };
    // In the case with controls over the centre, the way up from 500 to 476 is 24 rows and ends 4
    // rows above the controls. The way down would be at least 40 rows, to their lower edge at 540,
    // so up wins.
    for (const auto& [pointer, obstacles, target] : std::vector<Case> {
             // Inside and free: it stays.
             { PixelPoint { 120, 40 }, { controls }, PixelPoint { 120, 40 } },
             // On the controls after a click on them, or outside: the centre.
             { PixelPoint { 200, 930 }, { controls }, PixelPoint { 200, 500 } },
             { PixelPoint { 900, 40 }, { controls }, PixelPoint { 200, 500 } },
             { std::nullopt, {}, PixelPoint { 200, 500 } },
             // Controls over the centre: the nearest free point of the middle column.
             { PixelPoint { 200, 500 }, { { 0, 480, 400, 540 } }, PixelPoint { 200, 476 } },
             // Covered all over: no place for the pointer.
             { PixelPoint { 200, 500 }, { { 0, 0, 400, 1000 } }, std::nullopt },
         }) {
        auto got = scroll_pointer_target(region, pointer, obstacles);
        ASSERT_EQ(got.has_value(), target.has_value());
        if (got) {
            EXPECT_EQ(got->x, target->x);
            EXPECT_EQ(got->y, target->y);
        }
    }
    // A region without width has no point for the pointer, even with nothing in the way.
    EXPECT_FALSE(scroll_pointer_target({ 10, 10, 10, 20 }, std::nullopt, {}).has_value());
}
