#include "core/app_error.h"
#include "core/json.h"
#include "platform/display.h"
#include "sim_fixture.h"

using namespace tovrenic::platform;
using tovrenic::core::to_compact_json;

using Displays = SimDesktopTest;

TEST_F(Displays, ListsThePrimaryFirstThenByLeftThenTopEdge)
{
    set_displays({
        display(1, 0, 0, 1920, 1080),
        display(2, 1920, 0, 1920, 1080, 1.0, true),
        display(3, -1280, 500, 1280, 720),
        display(4, -1280, -220, 1280, 720),
        display(5, 1920, 0, 1920, 1080),
        display(6, -1280, 500, 1280, 720),
    });
    EXPECT_EQ(list_display_ids(), (std::vector<DisplayId> { 2, 4, 3, 6, 1, 5 }));
    EXPECT_EQ(primary_display()->id, 2u);
}

TEST_F(Displays, ConvertsAFractionalScaleWithoutRoundingExceptInTheReply)
{
    set_displays({ display(10, 0, 0, 2560, 1440, 1.0, true), display(11, 2560, 0, 2560, 1440, 1.5) });
    auto bounds = display_logical_bounds(11);
    EXPECT_DOUBLE_EQ(bounds.x, 2560 / 1.5);
    EXPECT_EQ(bounds.y, 0.0);
    EXPECT_DOUBLE_EQ(bounds.width, 2560 / 1.5);
    EXPECT_EQ(bounds.height, 960.0);

    auto reply = describe_displays();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(to_compact_json(reply[1]),
        R"({"id":11,"x":1706.6666666666667,"y":0.0,"width":1707,"height":960,"isMain":false,"isBuiltin":false,"hasPointer":false})");
}

TEST_F(Displays, MarksTheMainBuiltinAndPointerDisplays)
{
    auto laptop = display(7, 0, 0, 1920, 1200, 1.25, true);
    laptop.builtin = true;
    set_displays({ laptop, display(8, 1920, 0, 1920, 1080) }, PixelPoint { 2000, 10 });
    EXPECT_EQ(to_compact_json(describe_displays()),
        R"([{"id":7,"x":0.0,"y":0.0,"width":1536,"height":960,"isMain":true,"isBuiltin":true,"hasPointer":false},)"
        R"({"id":8,"x":1920.0,"y":0.0,"width":1920,"height":1080,"isMain":false,"isBuiltin":false,"hasPointer":true}])");
}

TEST_F(Displays, FailWithASentenceWhenThereIsNone)
{
    set_displays({});
    try {
        describe_displays();
        FAIL() << "no error";
    } catch (const tovrenic::core::AppError& error) {
        EXPECT_STREQ(error.what(), "The desktop reported no displays to record");
    }
    try {
        display_for_recording(1);
        FAIL() << "no error";
    } catch (const tovrenic::core::AppError& error) {
        EXPECT_STREQ(error.what(), "No display to record");
    }
    EXPECT_FALSE(primary_display());
    EXPECT_TRUE(list_display_ids().empty());
    std::vector<DisplayId> gone = { 1, 2 };
    std::span<const DisplayId> rest(gone);
    EXPECT_FALSE(next_display_with_area(rest));
}

TEST_F(Displays, AnUnknownIdHasNoBoundsAndRecordsThePrimary)
{
    set_displays({ display(1, 0, 0, 800, 600), display(2, 800, 0, 1024, 768, 1.0, true) });
    EXPECT_EQ(display_logical_bounds(99), Rect {});
    EXPECT_FALSE(display_by_id(99));
    EXPECT_EQ(display_for_recording(99).id, 2u);
    std::vector<DisplayId> ids = { 99, 1, 98, 2 };
    std::span<const DisplayId> rest(ids);
    auto first = next_display_with_area(rest);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 1u);
    EXPECT_EQ(first->second, (Rect { 0, 0, 800, 600 }));
    EXPECT_EQ(next_display_with_area(rest)->first, 2u);
    EXPECT_FALSE(next_display_with_area(rest));
}

TEST_F(Displays, ScaleComesFromDpiInQuarterSteps)
{
    EXPECT_EQ(scale_for_dpi(47), 1.0);
    EXPECT_EQ(scale_for_dpi(48), 0.5);
    EXPECT_EQ(scale_for_dpi(96), 1.0);
    EXPECT_EQ(scale_for_dpi(95.9), 1.0);
    EXPECT_EQ(scale_for_dpi(144), 1.5);
    EXPECT_EQ(scale_for_dpi(192), 2.0);
    EXPECT_EQ(scale_for_monitor(1280, 339), 1.0);
    EXPECT_EQ(scale_for_monitor(3840, 0), 1.0);
}

TEST_F(Displays, TheDesktopScaleIsTheWholeScaleGtkPlacesWindowsAt)
{
    struct Case {
        const char* gdk_scale;
        std::string_view resources;
        std::optional<double> scale;
    };
    for (const auto& c : std::initializer_list<Case> {
             { nullptr, "", std::nullopt },
             // Larger text only: GTK still places windows at 1.
             { nullptr, "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.0 },
             { "", "Xft.dpi:\t120\n", 1.0 },
             { nullptr, "Xft.dpi:\t96\r\n", 1.0 },
             { nullptr, "Xft.dpi:\t72\n", 1.0 },
             { nullptr, "Xft.dpi: 192", 2.0 },
             { nullptr, "Xft.dpi:\t288\n", 3.0 },
             { "2", "Xft.dpi:\t96\n", 2.0 },
             { "1.5", "Xft.dpi:\t144\n", 1.0 },
             { "0", "", std::nullopt },
             { nullptr, "Xft.dpi:\tlarge\n", std::nullopt },
             { nullptr, "Xft.dpi:\t20\n", std::nullopt },
             { nullptr, "*Xft.dpi:\t144\n", std::nullopt },
         }) {
        EXPECT_EQ(desktop_scale(c.gdk_scale, c.resources), c.scale)
            << (c.gdk_scale ? c.gdk_scale : "(none)") << " / " << c.resources;
    }
}

TEST_F(Displays, RectToLogicalUsesTheDisplayNearestTheCentre)
{
    set_displays({ display(1, 0, 0, 1000, 1000, 1.0, true), display(2, 1000, 0, 1000, 1000, 2.0) });
    EXPECT_EQ(rect_to_logical({ 900, 0, 1300, 100 }), (Rect { 450, 0, 200, 50 }));
    EXPECT_EQ(rect_to_logical({ 500, 0, 1300, 100 }), (Rect { 500, 0, 800, 100 }));
    // (-3 + 0) / 2 is -1: one pixel left of display 3, which is nearer than display 1.
    set_displays({ display(1, 0, 0, 1000, 1000, 1.0, true), display(3, -1000, 0, 999, 1000, 2.0) });
    EXPECT_EQ(rect_to_logical({ -3, 0, 0, 10 }).width, 3.0);
    set_displays({ display(1, 0, 0, 1000, 1000, 1.0, true), display(3, -1000, 0, 998, 1000, 2.0) });
    EXPECT_EQ(rect_to_logical({ -3, 0, 0, 10 }).width, 3.0);
    set_displays({ display(1, 1, 0, 1000, 1000, 1.0, true), display(3, -1000, 0, 999, 1000, 2.0) });
    EXPECT_EQ(rect_to_logical({ -3, 0, 0, 10 }).width, 1.5);
}

TEST_F(Displays, TheSharedEdgeBelongsToTheRightDisplay)
{
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1920, 1080) }, PixelPoint { 1920, 5 });
    EXPECT_EQ(display_under_cursor({ 1, 2 }), 2u);
    EXPECT_EQ(display_under_cursor({ 1 }), std::nullopt);
    EXPECT_EQ(display_under_cursor({}), std::nullopt);
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true) }, std::nullopt);
    EXPECT_EQ(display_under_cursor({ 1 }), std::nullopt);
}

TEST_F(Displays, CursorIsDividedByTheScaleOfItsDisplay)
{
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 2560, 1440, 1.5) }, PixelPoint { 3000, 300 });
    auto cursor = cursor_position_logical();
    ASSERT_TRUE(cursor);
    EXPECT_DOUBLE_EQ(cursor->first, 2000);
    EXPECT_DOUBLE_EQ(cursor->second, 200);
    EXPECT_EQ(display_under_cursor({ 1, 2 }), 2u);
}

TEST_F(Displays, MonitorAtPointFallsBackToTheNearestOrAStandIn)
{
    set_displays({ display(1, 0, 0, 100, 100, 1.0, true), display(2, 300, 0, 100, 100, 2.0) });
    EXPECT_EQ(monitor_at_point(50, 50).id, 1u);
    EXPECT_EQ(monitor_at_point(260, 50).id, 2u);
    EXPECT_EQ(monitor_at_point(100, 50).id, 1u);
    set_displays({});
    auto stand_in = monitor_at_point(7, 9);
    EXPECT_EQ(stand_in.left, 7);
    EXPECT_EQ(stand_in.right, 8);
    EXPECT_EQ(stand_in.scale, 1.0);
    EXPECT_FALSE(stand_in.primary);
}

TEST(RectJson, WritesShortestNumbersAndKeepsFractionMarks)
{
    EXPECT_EQ(write_rect_json({ 0, 0, 1920, 1080 }), R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0})");
    EXPECT_EQ(write_rect_json({ 2560 / 1.5, -0.5, 0.1, 1e21 }),
        R"({"x":1706.6666666666667,"y":-0.5,"width":0.1,"height":1e+21})");
    EXPECT_EQ(write_rect_json({ std::nan(""), INFINITY, 1, 2 }), R"({"x":null,"y":null,"width":1.0,"height":2.0})");
}

TEST_F(Displays, AScriptedDesktopCanBeReadFromJson)
{
    auto desktop = sim_desktop_from_json(tovrenic::core::Json::parse(R"({
        "displays": [{"id": 5, "name": "A", "x": 1920, "y": 0, "width": 2560, "height": 1440, "scale": 1.5},
                     {"id": 6, "x": 0, "y": 0, "width": 1920, "height": 1080, "primary": true, "builtin": true}],
        "cursor": {"x": 2000, "y": 10},
        "windows": [{"id": 9, "title": "Notes", "appName": "notes", "x": 10, "y": 20, "width": 300, "height": 200,
                     "owned": true}]
    })"));
    set_sim_desktop(desktop);
    EXPECT_EQ(list_display_ids(), (std::vector<DisplayId> { 6, 5 }));
    EXPECT_EQ(display_by_id(5)->scale, 1.5);
    EXPECT_TRUE(display_by_id(6)->builtin);
    EXPECT_EQ(display_under_cursor({ 5, 6 }), 5u);
    ASSERT_EQ(desktop.windows.size(), 1u);
    EXPECT_EQ(desktop.windows[0].frame, (PixelRect { 10, 20, 310, 220 }));
    EXPECT_TRUE(desktop.windows[0].traits.owned);
    EXPECT_TRUE(desktop.windows[0].traits.visible);
}
