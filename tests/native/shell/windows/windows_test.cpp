/*
 * Checks where the app's windows are placed, when they are shown or focused, and which events they
 * receive, all on a simulated desktop. The fixture selects the simulated platform and gives it two
 * displays; a test may replace that desktop, but does so before `run_app`, inside which the
 * windows are created and inspected. Expected positions are written as plain numbers worked out
 * from the display and window sizes. The tests without the fixture cover pure functions for the
 * nearest display, mask outlines, rounded corners and number text.
 */
#include "app_fixture.h"

#include "platform/sim/sim_desktop.h"
#include "shell/capture_prefs.h"
#include "shell/masks.h"
#include "shell/recorder_bar.h"
#include "shell/windows.h"

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

using platform::PixelRect;
using platform::SimDisplay;

// The bounds are edges, not a size: left, top, right, bottom. The second display is { 1920, 0,
// 3840, 1080 } here, while `platform::Rect`, used for windows, would describe the same area as {
// 1920, 0, 1920, 1080 }.
SimDisplay display(platform::DisplayId id, PixelRect bounds, bool primary = false)
{
    SimDisplay display;
    display.id = id;
    display.name = "D" + std::to_string(id);
    display.bounds = bounds;
    display.primary = primary;
    return display;
}

// Two 1920 x 1080 displays side by side, the pointer on the first.
platform::SimDesktop two_displays(platform::PixelPoint cursor = { 100, 100 })
{
    platform::SimDesktop desktop;
    desktop.displays = { display(1, { 0, 0, 1920, 1080 }, true), display(2, { 1920, 0, 3840, 1080 }) };
    desktop.cursor = cursor;
    return desktop;
}

// Shared setup for tests that need a running app. The environment variable is process-wide, so
// `TearDown` removes it again to keep it from reaching later tests.
class Windows : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
        platform::set_sim_desktop(two_displays());
    }
    void TearDown() override
    {
        ::unsetenv("TOVRENIC_PLATFORM");
        AppTest::TearDown();
    }

    // Call this before `ensure_recorder_bar` when the bar should start from remembered positions,
    // since the bar is placed when it is made.
    void use_store(framework::Application& app, CapturePrefs prefs = {}) const
    {
        app.state().manage(
            std::make_shared<CapturePrefsStore>(settings() / "capture-prefs.json", std::move(prefs), false));
    }

    // A missing window is recorded as a failure and yields an empty rectangle, so the test goes on
    // instead of reading an empty optional.
    static platform::Rect bounds(framework::Application& app, const std::string& label)
    {
        auto info = app.windows().get(label);
        EXPECT_TRUE(info) << label;
        return info ? platform::Rect { info->x, info->y, info->width, info->height } : platform::Rect {};
    }

    // Every payload of `event` that the windows labelled `target` hear.
    static std::shared_ptr<std::vector<core::Json>> heard(
        framework::Application& app, const std::string& event, std::optional<std::string> target = std::nullopt)
    {
        // Shared with the listener, which may outlive the caller's own copy. The list fills as
        // events arrive, so call this before the action under test.
        auto payloads = std::make_shared<std::vector<core::Json>>();
        app.events().listen(
            event, [payloads](const core::Json& payload) { payloads->push_back(payload); }, std::move(target));
        return payloads;
    }
};

// The full bar is 392 x 368. Centred on 1920 that gives x = (1920 - 392) / 2 = 764, and with 90
// below it y = 1080 - 90 - 368 = 622.
TEST_F(Windows, TheBarStartsCentredNinetyAboveTheBottomOfThePointersDisplay)
{
    run_app([&](framework::Application& app) {
        ensure_recorder_bar(app);
        EXPECT_EQ(bounds(app, "recorder"), (platform::Rect { 764, 622, 392, 368 }));
        auto info = app.windows().get("recorder");
        EXPECT_TRUE(info->visible);
        EXPECT_TRUE(info->always_on_top);
    });
}

// A remembered place is the bar's bottom centre, relative to its display and stored under the
// display's id. Here { 300, 500 } on the display starting at 1920 and a compact bar of 300 x 72
// give x = 1920 + 300 - 150 = 2070 and y = 500 - 72 = 428.
TEST_F(Windows, TheBarReturnsToItsRememberedPlaceOnTheDisplayUnderThePointer)
{
    platform::set_sim_desktop(two_displays({ 2500, 300 }));
    run_app([&](framework::Application& app) {
        CapturePrefs prefs;
        prefs.bar_positions["2"] = { 300, 500 };
        use_store(app, prefs);
        ensure_recorder_bar(app);
        set_recorder_compact(app, true);
        // Hidden first because `show_recorder` leaves a visible bar where it is; placing happens
        // on the way from hidden to shown.
        app.windows().hide("recorder");
        show_recorder(app, std::nullopt);
        EXPECT_EQ(bounds(app, "recorder"), (platform::Rect { 2070, 428, 300, 72 }));
    });
}

// The display is 300 wide and the bar 392, so the bar can't fit. Its remembered centre would put
// it at 1920 + 290 - 196 = 2014, and keeping the right edge inside would need 1828. The left edge
// wins, at 1920.
TEST_F(Windows, ABarWiderThanItsDisplaySitsAtTheDisplaysLeftEdge)
{
    auto desktop = two_displays({ 2000, 300 });
    desktop.displays[1] = display(2, { 1920, 0, 2220, 1080 });
    platform::set_sim_desktop(desktop);
    run_app([&](framework::Application& app) {
        CapturePrefs prefs;
        prefs.bar_positions["2"] = { 290, 500 };
        use_store(app, prefs);
        ensure_recorder_bar(app);
        EXPECT_EQ(bounds(app, "recorder"), (platform::Rect { 1920, 132, 392, 368 }));
    });
}

// Showing the bar hides the main window, focuses the bar and announces the mode. An already
// visible bar isn't placed anew, so the position set by hand survives both calls.
TEST_F(Windows, ShowRecorderSendsItsModeLeavesAVisibleBarAndHidesMain)
{
    run_app([&](framework::Application& app) {
        auto shown = heard(app, "recorder-shown");
        app.windows().show("main");
        ensure_recorder_bar(app);
        app.windows().set_position("recorder", { 10, 20 });
        show_recorder(app, "video");
        // "Record" isn't a mode the bar knows. It is sent as null rather than passed through, and
        // the bar is shown all the same.
        show_recorder(app, "Record");
        ASSERT_EQ(shown->size(), 2u);
        EXPECT_EQ(core::to_compact_json((*shown)[0]), R"({"mode":"video"})");
        EXPECT_EQ(core::to_compact_json((*shown)[1]), R"({"mode":null})");
        EXPECT_EQ(bounds(app, "recorder").x, 10);
        EXPECT_FALSE(app.windows().get("main")->visible);
        EXPECT_TRUE(app.windows().get("recorder")->focused);
    });
}

// Resizing keeps the bottom centre fixed. The compact bar at { 1000, 900 } has its centre at 1150
// and its bottom at 972, so the full bar lands at 1150 - 196 = 954 and 972 - 368 = 604.
TEST_F(Windows, TheBarGrowsUpwardsAndEvenlyAndTakesSizesWithinItsLimits)
{
    run_app([&](framework::Application& app) {
        EXPECT_EQ(error_of([&] { set_recorder_compact(app, true); }), "The recorder bar is missing");
        ensure_recorder_bar(app);
        set_recorder_compact(app, true);
        app.windows().set_position("recorder", { 1000, 900 });
        set_recorder_compact(app, false);
        EXPECT_EQ(bounds(app, "recorder"), (platform::Rect { 954, 604, 392, 368 }));
        // Both values are out of range and are held to the nearest limit: the width rises to 200
        // and the height drops to 900.
        set_recorder_size(app, 150, 1000);
        EXPECT_EQ(bounds(app, "recorder").width, 200);
        EXPECT_EQ(bounds(app, "recorder").height, 900);
        auto before = bounds(app, "recorder");
        // Sizes a fraction away from the current one must change nothing, position included, or
        // repeated small reports could make the bar creep.
        set_recorder_size(app, 200.4, 899.6);
        EXPECT_EQ(bounds(app, "recorder"), before);
        EXPECT_EQ(error_of([&] { set_recorder_size(app, std::nan(""), 100); }), "The bar size must be a number");
    });
}

// Moving the bar stores its bottom centre, rounded, relative to the display it is on: 2000.4 + 196
// - 1920 = 276.4 becomes 276, and 100.6 + 368 = 468.6 becomes 469.
TEST_F(Windows, MovingTheVisibleBarRemembersItsBottomCentreOnItsDisplay)
{
    run_app([&](framework::Application& app) {
        use_store(app);
        auto store = app.state().try_get<CapturePrefsStore>();
        ensure_recorder_bar(app);
        app.windows().set_position("recorder", { 2000.4, 100.6 });
        EXPECT_EQ(store->snapshot().bar_positions.at("2"), (BarPosition { 276, 469 }));
        app.windows().hide("recorder");
        app.windows().set_position("recorder", { 10, 10 });
        // The move to { 10, 10 } happened while the bar was hidden, so it isn't remembered. The
        // bar's first automatic placing on this display wasn't stored either.
        EXPECT_FALSE(store->snapshot().bar_positions.contains("1"));
    });
}

// Display 1 ends at x = 1000 and display 3 starts at 1100. At 1040 the distances are 40 and 60, at
// 1050 they tie and the earlier entry wins, and at 1060 display 3 is closer. Display 2 has no area
// and is passed over, so a list holding nothing else gives no result.
TEST(NearestDisplay, PicksTheNearestRectangleAndTheEarlierOnATie)
{
    std::vector<std::pair<platform::DisplayId, platform::Rect>> displays {
        { 1, { 0, 0, 1000, 500 } },
        { 2, { 0, 0, 0, 0 } },
        { 3, { 1100, 0, 1000, 500 } },
    };
    EXPECT_EQ(nearest_display(displays, 1040, 100)->first, 1u);
    EXPECT_EQ(nearest_display(displays, 1050, 100)->first, 1u);
    EXPECT_EQ(nearest_display(displays, 1060, 100)->first, 3u);
    EXPECT_EQ(nearest_display(displays, 1000, 500)->first, 1u);
    EXPECT_FALSE(nearest_display({ { 2, { 0, 0, 0, 0 } } }, 0, 0));
}

// `show_main` has to undo both hiding and minimizing, focus the window and hide the recorder bar.
// The project id goes to the main window alone, which the second listener checks.
TEST_F(Windows, ShowMainRestoresItAndTellsOnlyMainWhichProjectToOpen)
{
    run_app([&](framework::Application& app) {
        ensure_recorder_bar(app);
        auto to_main = heard(app, "open-project", "main");
        auto to_recorder = heard(app, "open-project", "recorder");
        app.windows().show("main");
        app.windows().minimize("main");
        show_main(app, "p-1");
        auto main = app.windows().get("main");
        EXPECT_TRUE(main->visible && main->focused && !main->minimized);
        ASSERT_EQ(to_main->size(), 1u);
        EXPECT_EQ(core::to_compact_json(to_main->front()), R"({"projectId":"p-1"})");
        EXPECT_TRUE(to_recorder->empty());
        EXPECT_FALSE(app.windows().get("recorder")->visible);
        hide_main(app);
        EXPECT_FALSE(app.windows().get("main")->visible);
    });
}

// The first call makes the bubble and puts the device in its address, without an event. With the
// bubble already open, the next call sends the device as an event instead, null meaning no
// particular one.
TEST_F(Windows, TheCameraBubbleSitsBottomRightAndHearsItsNextDevice)
{
    run_app([&](framework::Application& app) {
        auto devices = heard(app, "camera-device");
        show_camera_preview(app, std::nullopt);
        auto bubble = app.windows().get("camera-preview");
        ASSERT_TRUE(bubble);
        EXPECT_TRUE(bubble->url.ends_with("#camera-preview?device=")) << bubble->url;
        // The 220 x 220 bubble keeps 48 from the right edge and 220 from the bottom: 1920 - 48 -
        // 220 = 1652 and 1080 - 220 - 220 = 640.
        EXPECT_EQ(bounds(app, "camera-preview"), (platform::Rect { 1652, 640, 220, 220 }));
        show_camera_preview(app, std::nullopt);
        ASSERT_EQ(devices->size(), 1u);
        EXPECT_TRUE(devices->front().is_null());
        hide_camera_preview(app);
        EXPECT_FALSE(app.windows().exists("camera-preview"));
    });
    // The device id is encoded as in a web form: a space becomes +, a slash becomes %2F and *
    // stays as it is.
    EXPECT_EQ(camera_preview_address("Cam one/2*"), "index.html#camera-preview?device=Cam+one%2F2*");
}

// With no display to measure, 1440 x 900 stands in and the same margins apply: 1440 - 48 - 220 =
// 1172 and 900 - 220 - 220 = 460.
TEST_F(Windows, WithoutAnyDisplayTheBubbleIsPlacedForA1440By900Display)
{
    platform::set_sim_desktop({});
    run_app([&](framework::Application& app) {
        show_camera_preview(app, "cam");
        EXPECT_EQ(bounds(app, "camera-preview"), (platform::Rect { 1172, 460, 220, 220 }));
    });
}

// The area is given relative to its display, so its centre is at 1920 + 100 + 300 = 2320 and 50 +
// 200 = 250. Half of the 260 window is taken off both, giving { 2190, 120 }.
TEST_F(Windows, TheCountdownIsCentredOnItsCaptureAndLetsClicksThrough)
{
    platform::set_sim_desktop(two_displays({ 3000, 500 }));
    run_app([&](framework::Application& app) {
        platform::CaptureSource area;
        area.kind = platform::CaptureSource::Kind::Area;
        area.display_id = 2;
        area.x = 100;
        area.y = 50;
        area.width = 600;
        area.height = 400;
        show_countdown(app, area, 3);
        EXPECT_EQ(bounds(app, "countdown"), (platform::Rect { 2190, 120, 260, 260 }));
        EXPECT_TRUE(app.windows().get("countdown")->ignore_cursor);
        // Without a capture the countdown goes to the middle of the display under the pointer:
        // 2880 - 130 = 2750 and 540 - 130 = 410.
        show_countdown(app, std::nullopt, 5);
        EXPECT_EQ(bounds(app, "countdown"), (platform::Rect { 2750, 410, 260, 260 }));
        hide_countdown(app);
        EXPECT_FALSE(app.windows().exists("countdown"));
        // Hiding a countdown that is already gone is allowed and answers null.
        EXPECT_TRUE(hide_countdown(app).is_null());
    });
}

// The second call replaces a window whose closing may not be finished yet. The old window's late
// end must not take the new one, which has the same label, with it.
TEST_F(Windows, AWindowMadeAgainWhileItsOldOneIsStillGoingStaysOpen)
{
    run_app([&](framework::Application& app) {
        open_window_picker(app);
        open_window_picker(app);
        // Posted to the loop so that it runs after the closing work queued by the calls above,
        // when a wrongly removed page would be gone.
        app.loop().post([&] { EXPECT_NE(m_host->page_url("window-picker"), ""); });
    });
}

// Centred at the top: (1920 - 680) / 2 = 620, with 40 above. Showing it again after hiding doesn't
// take focus either, while asking for focus works on a window that is already visible.
TEST_F(Windows, TheTeleprompterKeepsItsPageWhenHiddenAndTakesFocusOnlyWhenAsked)
{
    run_app([&](framework::Application& app) {
        show_teleprompter(app, false);
        EXPECT_EQ(bounds(app, "teleprompter"), (platform::Rect { 620, 40, 680, 360 }));
        EXPECT_FALSE(app.windows().get("teleprompter")->focused);
        hide_teleprompter(app);
        show_teleprompter(app, false);
        EXPECT_TRUE(app.windows().get("teleprompter")->visible);
        EXPECT_FALSE(app.windows().get("teleprompter")->focused);
        show_teleprompter(app, true);
        EXPECT_TRUE(app.windows().get("teleprompter")->focused);
    });
}

// The known pane names share one answer, since the desktop asks for none of these permissions.
// Names are matched by exact case, so "Camera" is an unknown page.
TEST(PrivacySettings, NamesWhatTheDesktopDoesNotAsk)
{
    for (const char* pane : { "camera", "microphone", "input", "screen", "accessibility" })
        EXPECT_EQ(error_of([&] { open_privacy_settings(pane); }), "The desktop does not ask for that permission")
            << pane;
    EXPECT_EQ(error_of([] { open_privacy_settings("Camera"); }), "Unknown settings page");
}

// Recording a whole display dims the others and leaves that one without a mask. The mask ignores
// the cursor so that the windows beneath remain usable.
TEST_F(Windows, MasksDimEveryDisplayButTheRecordedOneAndLetClicksThrough)
{
    run_app([&](framework::Application& app) {
        platform::CaptureSource first;
        first.display_id = 1;
        show_recording_masks(app, first);
        EXPECT_FALSE(app.windows().exists("recording-mask-1"));
        auto mask = app.windows().get("recording-mask-2");
        ASSERT_TRUE(mask);
        EXPECT_TRUE(mask->ignore_cursor);
        EXPECT_TRUE(mask->always_on_top);
        EXPECT_EQ(mask->url.substr(mask->url.find('#')), "#recording-mask");
        EXPECT_EQ(bounds(app, "recording-mask-2"), (platform::Rect { 1920, 0, 1920, 1080 }));
    });
}

// Recording an area masks both displays, but the hole is part of one address only. It is given
// relative to its own display, so x stays 100 although that display begins at 1920.
TEST_F(Windows, AnAreaMaskHasAHoleOnlyOnItsDisplay)
{
    run_app([&](framework::Application& app) {
        platform::CaptureSource area;
        area.kind = platform::CaptureSource::Kind::Area;
        area.display_id = 2;
        area.x = 100;
        area.y = 12.5;
        area.width = 640;
        area.height = 480;
        show_recording_masks(app, area);
        EXPECT_EQ(mask_address(area, 2), "index.html#recording-mask?hole=100,12.5,640,480");
        EXPECT_EQ(mask_address(area, 1), "index.html#recording-mask");
        EXPECT_TRUE(app.windows().exists("recording-mask-1"));
        EXPECT_TRUE(app.windows().exists("recording-mask-2"));
        platform::CaptureSource window;
        window.kind = platform::CaptureSource::Kind::Window;
        // A window capture has no masks, and asking for it also removes the ones left from the
        // area capture.
        show_recording_masks(app, window);
        EXPECT_FALSE(app.windows().exists("recording-mask-1"));
        EXPECT_FALSE(app.windows().exists("recording-mask-2"));
    });
}

// Left and right are both 1920 on the second display, so it has no width and gets no mask.
TEST_F(Windows, MasksSkipEmptyDisplaysAndLiftTheControlWindows)
{
    auto desktop = two_displays();
    desktop.displays[1] = display(2, { 1920, 0, 1920, 1080 });
    platform::set_sim_desktop(desktop);
    run_app([&](framework::Application& app) {
        ensure_recorder_bar(app);
        show_teleprompter(app, false);
        hide_teleprompter(app);
        // Lowered on purpose: showing the masks must raise the bar above them again, or the
        // dimming would cover its controls.
        app.windows().set_always_on_top("recorder", false);
        platform::CaptureSource area;
        area.kind = platform::CaptureSource::Kind::Area;
        area.display_id = 1;
        area.width = 100;
        area.height = 100;
        show_recording_masks(app, area);
        EXPECT_TRUE(app.windows().exists("recording-mask-1"));
        EXPECT_FALSE(app.windows().exists("recording-mask-2"));
        EXPECT_TRUE(app.windows().get("recorder")->always_on_top);
        // Raising the control windows must not reveal one that the user has hidden.
        EXPECT_FALSE(app.windows().get("teleprompter")->visible);
    });
}

// The same rule for the recorder bar: a hidden bar stays hidden when masks appear.
TEST_F(Windows, MasksLeaveAHiddenRecorderBarHidden)
{
    run_app([&](framework::Application& app) {
        ensure_recorder_bar(app);
        app.windows().hide("recorder");
        platform::CaptureSource area;
        area.kind = platform::CaptureSource::Kind::Area;
        area.display_id = 1;
        area.width = 100;
        area.height = 100;
        show_recording_masks(app, area);
        EXPECT_TRUE(app.windows().exists("recording-mask-1"));
        EXPECT_FALSE(app.windows().get("recorder")->visible);
    });
}

// With a compositor the mask is a see-through page and needs no shape. Without one the window
// itself is cut down to thin outline strips, and its address tells the page to draw an outline.
TEST_F(Windows, WithoutACompositorMasksAreShapedToTheirOutlines)
{
    platform::CaptureSource area;
    area.kind = platform::CaptureSource::Kind::Area;
    area.display_id = 2;
    area.x = 100;
    area.y = 50;
    area.width = 640;
    area.height = 480;
    for (bool compositor : { true, false }) {
        SCOPED_TRACE(compositor ? "compositor" : "none");
        auto desktop = two_displays();
        desktop.compositor = compositor;
        platform::set_sim_desktop(desktop);
        run_app([&](framework::Application& app) {
            show_recording_masks(app, area);
            auto holed = *app.windows().get("recording-mask-2");
            auto dimmed = *app.windows().get("recording-mask-1");
            EXPECT_TRUE(holed.ignore_cursor);
            if (compositor) {
                EXPECT_FALSE(holed.shape);
                EXPECT_FALSE(dimmed.shape);
                EXPECT_TRUE(holed.url.ends_with("#recording-mask?hole=100,50,640,480"));
                // Leaves this run of the app only; the loop goes on to the case without a
                // compositor.
                return;
            }
            EXPECT_TRUE(holed.url.ends_with("#recording-mask?hole=100,50,640,480&outline=1")) << holed.url;
            EXPECT_TRUE(dimmed.url.ends_with("#recording-mask?outline=1")) << dimmed.url;
            // The page's outline lies 2 to 4 units outside the hole; the display's along its edges.
            using R = framework::WindowRegion;
            // Relative to the mask window, not the desktop. The outer edge is 4 outside the hole,
            // at 96 and 46, and 648 wide (640 + 8). The lower strip starts at 50 + 480 + 2 = 532
            // and the right one at 100 + 640 + 2 = 742.
            EXPECT_EQ(holed.shape, (std::vector<R> { { 96, 46, 648, 2 }, { 96, 532, 648, 2 }, { 96, 48, 2, 484 },
                                       { 742, 48, 2, 484 } }));
            // The strips are 4 thick and lie inside the display: 1080 - 4 = 1076 and 1920 - 4 =
            // 1916. The sides are 1080 - 8 = 1072 high, so they don't overlap the top and bottom
            // strips.
            EXPECT_EQ(dimmed.shape, (std::vector<R> { { 0, 0, 1920, 4 }, { 0, 1076, 1920, 4 }, { 0, 4, 4, 1072 },
                                        { 1916, 4, 4, 1072 } }));
        });
    }
}

// The two inset numbers are distances outward from the rectangle's edges, negative ones inward.
// Strips come in the order top, bottom, left, right. For { 10, 10, 20, 10 } with { 0, 1 } the top
// strip is { 9, 9, 22, 1 }, one unit larger on both sides. A band without thickness, or a
// rectangle without width, gives no strips.
TEST(MaskRings, CoverTheBandAroundTheRectangle)
{
    using R = framework::WindowRegion;
    struct Case {
        platform::Rect rect;
        RingInset inset;
        std::vector<R> regions;
    };
    for (const auto& c : std::vector<Case> {
             { { 10, 10, 20, 10 }, { 0, 1 }, { { 9, 9, 22, 1 }, { 9, 20, 22, 1 }, { 9, 10, 1, 10 }, { 30, 10, 1, 10 } } },
             // A band as wide as half the ring fills it.
             { { 0, 0, 6, 6 }, { -3, 0 }, { { 0, 0, 6, 6 } } },
             { { 0, 0, 6, 6 }, { 2, 2 }, {} },
             { { 0, 0, 0, 6 }, { 0, -1 }, {} },
         }) {
        EXPECT_EQ(ring_regions(c.rect, c.inset), c.regions);
    }
}

// A radius of 16 gives 16 one-unit rows at the top, 16 at the bottom and one middle band, 33 in
// total. The band starts at 6 + 16 = 22 and is 40 - 32 = 8 high.
TEST(RoundedRegions, FollowTheCornersAndCoverTheMiddle)
{
    auto rows = rounded_regions({ 6, 6, 100, 40 }, 16);
    ASSERT_EQ(rows.size(), 33u);
    double area = 0;
    for (const auto& row : rows) {
        EXPECT_GE(row.x, 6);
        EXPECT_LE(row.x + row.width, 106);
        area += row.width * row.height;
    }
    // The middle band is whole, the corner rows step in towards the top and bottom edges.
    EXPECT_EQ(rows.back(), (framework::WindowRegion { 6, 22, 100, 8 }));
    // Corner rows come in pairs, top then bottom, working inwards. Index 0 is the top edge at y =
    // 6, index 1 the bottom row at 6 + 40 - 1 = 45, and index 30 the innermost top row, which is
    // wider and so starts further left.
    EXPECT_GT(rows[0].x, rows[2 * 15].x);
    EXPECT_EQ(rows[0].y, 6);
    EXPECT_EQ(rows[1].y, 45);
    // A circle's corners cut off (4 - pi) r^2; the rows come near it.
    double full = 100.0 * 40;
    // 4000 - 0.858 * 256 is about 3780. The tolerance of 40 allows for the steps that whole rows
    // make along the curve.
    double expected = full - (4 - 3.14159265) * 16 * 16;
    EXPECT_NEAR(area, expected, 40);
    // A radius beyond half the shorter side is held to it; no radius is the rectangle.
    EXPECT_EQ(rounded_regions({ 0, 0, 10, 4 }, 0), (std::vector<framework::WindowRegion> { { 0, 0, 10, 4 } }));
    // Half the shorter side is 2, so 50 is cut down to that. Without the limit the corner rows
    // could end up with negative widths.
    for (const auto& row : rounded_regions({ 0, 0, 10, 4 }, 50))
        EXPECT_GE(row.width, 0);
}

// These numbers go into the mask's address, where the page reads them back. 0.1 must not spill its
// binary rounding error, and 1e21 must be written out as 22 digits.
TEST(HoleNumbers, AreTheShortestDecimalWithoutExponent)
{
    EXPECT_EQ(hole_number(100), "100");
    EXPECT_EQ(hole_number(12.5), "12.5");
    EXPECT_EQ(hole_number(0.1), "0.1");
    EXPECT_EQ(hole_number(1e21), "1000000000000000000000");
}

}
