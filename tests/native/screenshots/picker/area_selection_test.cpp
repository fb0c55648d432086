/*
 * Follows a drawn area from the picker page to its outcome. `fit_selected_area` is checked alone
 * with a table of numbers, then the `area_selected` command is run through the app, where the same
 * fitting is followed by closing the pickers and either announcing and remembering the area or
 * starting a text capture. A call counts only while its picker is open, so the tests open pickers
 * before selecting. The last test covers the window frames offered for snapping.
 */
#include "picker_fixture.h"

namespace tovrenic::screenshots::testing {
namespace {

using screenshots::testing::PrintTo;

struct FitCase {
    std::string name;
    PickerDisplay display;
    // The picker window's logical position; none when it cannot be read.
    std::optional<platform::Rect> window;
    // As sent by the page, relative to the picker window. The expected result is relative to the
    // display, so a window that is not exactly on its display's corner shifts x and y.
    double x, y, width, height;
    // Kept only as a pair, each side then held between 2 and 16384.
    std::optional<uint32_t> pixel_width, pixel_height;
    SelectedArea expected;
};

const PickerDisplay kFullHd { 1, { 0, 0, 1920, 1080 } };
// Starts at a negative x, which shows that a fitted position does not include the display's place
// on the desktop.
const PickerDisplay kLeft { 2, { -1280, 0, 1280, 720 } };

SelectedArea fitted(platform::DisplayId id, double x, double y, double width, double height,
    std::optional<uint32_t> pixel_width = std::nullopt, std::optional<uint32_t> pixel_height = std::nullopt)
{
    return { id, x, y, width, height, pixel_width, pixel_height };
}

class FitSelectedArea : public ::testing::TestWithParam<FitCase> { };

TEST_P(FitSelectedArea, KeepsTheAreaOnItsDisplay)
{
    const auto& c = GetParam();
    EXPECT_EQ(
        fit_selected_area(c.display, c.window, c.x, c.y, c.width, c.height, c.pixel_width, c.pixel_height), c.expected);
}

// A side is at least 16 and the area ends at the display's edge: x 5000 on a width of 1920 becomes
// 1904 with width 16, and an area of 500 by 500 at 1800, 1000 is cut to 120 by 80. Window offsets
// are added: a window at -1272 on a display at -1280 turns x 100 into 108, and one at -8, -4 turns
// 100, 10 into 92, 6. An offset as large as the display's width is ignored, as the window's
// position then cannot belong to this display.
INSTANTIATE_TEST_SUITE_P(Cases, FitSelectedArea,
    ::testing::Values(FitCase { "Inside", kFullHd, platform::Rect { 0, 0, 1920, 1080 }, 10, 20, 300, 200, {}, {},
                          fitted(1, 10, 20, 300, 200) },
        FitCase { "LeftOfTheDisplay", kFullHd, {}, -50, 20, 300, 200, {}, {}, fitted(1, 0, 20, 300, 200) },
        FitCase { "BeyondTheRightEdge", kFullHd, {}, 5000, 20, 300, 200, {}, {}, fitted(1, 1904, 20, 16, 200) },
        FitCase { "TooNarrow", kFullHd, {}, 10, 20, 5, 2, {}, {}, fitted(1, 10, 20, 16, 16) },
        FitCase { "CrossingTheRightEdge", kFullHd, {}, 1800, 1000, 500, 500, {}, {}, fitted(1, 1800, 1000, 120, 80) },
        FitCase {
            "RoundsHalvesAwayFromZero", kFullHd, {}, 10.5, 20.49, 100.4, 99.5, {}, {}, fitted(1, 11, 20, 100, 100) },
        FitCase { "WidthLimitUsesTheUnroundedX", PickerDisplay { 1, { 0, 0, 1706.6, 960 } }, {}, 1000.5, 0, 800, 100,
            {}, {}, fitted(1, 1001, 0, 706, 100) },
        FitCase { "PixelSizesClampedBothWays", kFullHd, {}, 0, 0, 100, 100, 0u, 100000u,
            fitted(1, 0, 0, 100, 100, 2u, 16384u) },
        FitCase { "OnePixelSideAloneIsDropped", kFullHd, {}, 0, 0, 100, 100, 640u, {}, fitted(1, 0, 0, 100, 100) },
        FitCase { "WindowRightOfItsDisplayShiftsTheArea", kLeft, platform::Rect { -1272, 0, 1280, 720 }, 100, 10, 200,
            100, {}, {}, fitted(2, 108, 10, 200, 100) },
        FitCase { "WindowLeftOfItsDisplayShiftsTheAreaBack", kFullHd, platform::Rect { -8, -4, 1920, 1080 }, 100, 10,
            200, 100, {}, {}, fitted(1, 92, 6, 200, 100) },
        FitCase { "WindowFartherThanTheDisplayWidthIsNoShift", kFullHd, platform::Rect { 1920, 0, 1920, 1080 }, 100, 10,
            200, 100, {}, {}, fitted(1, 100, 10, 200, 100) }),
    [](const auto& info) { return info.param.name; });

class AreaSelected : public PickerTest { };

TEST_F(AreaSelected, CallersThatAreNoOpenPickerAreRefused)
{
    start();
    // The label has the right form and gets past the permission set, but no picker is open yet, so
    // the picker state refuses it.
    EXPECT_EQ(
        reply("area_selected", { { "x", 1 }, { "y", 1 }, { "width", 100 }, { "height", 100 } }, "area-picker-65537"),
        "error: Not allowed");
    reply("open_area_picker");
    EXPECT_EQ(reply("area_selected", { { "x", 1 }, { "y", 1 }, { "width", 100 }, { "height", 100 } }, "area-picker-4"),
        "error: Not allowed");
    EXPECT_EQ(labels_with("area-picker-").size(), 2u);
}

TEST_F(AreaSelected, AnnouncesTheFittedAreaRemembersItAndClosesThePickers)
{
    start();
    auto selected = heard("area-selected");
    reply("open_area_picker", { { "purpose", "screenshot" } });
    // Moves the window 8 units right of its display's corner, so the position sent below has to be
    // shifted by 8.
    app().windows().set_position("area-picker-131073", { -1272, 0 });

    EXPECT_EQ(reply("area_selected",
                  { { "x", 100.4 }, { "y", -3 }, { "width", 2000 }, { "height", 50 }, { "pixelWidth", 1u },
                      { "pixelHeight", 20000u } },
                  "area-picker-131073"),
        "null");

    // x is 100.4 + 8 = 108.4, rounded to 108; y of -3 is raised to 0; the width is cut to 1280 -
    // 108.4 = 1171.6, rounded to 1172. The pixel sizes 1 and 20000 move to the limits 2 and 16384.
    core::Json expected = { { "displayId", 131073 }, { "x", 108.0 }, { "y", 0.0 }, { "width", 1172.0 },
        { "height", 50.0 }, { "pixelWidth", 2 }, { "pixelHeight", 16384 } };
    ASSERT_EQ(selected->size(), 1u);
    // Comparing the text also fixes the key order and the decimals, so 108.0 and 108 are not the
    // same here.
    EXPECT_EQ(core::to_compact_json(selected->front()), core::to_compact_json(expected));
    EXPECT_TRUE(labels_with("area-picker-").empty());
    auto stored = shell::read_capture_prefs(read_text(settings() / "capture-prefs.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last_area_display, 131073u);
    EXPECT_EQ(stored->areas.at("131073"),
        (shell::AreaSelection { 131073, 108, 0, 1172, 50, uint32_t { 2 }, uint32_t { 16384 } }));
    EXPECT_FALSE(stored->text_area);

    // The first selection closed the pickers, so the same label cannot announce a second area.
    EXPECT_EQ(
        reply("area_selected", { { "x", 1 }, { "y", 1 }, { "width", 100 }, { "height", 100 } }, "area-picker-131073"),
        "error: Not allowed");
}

TEST_F(AreaSelected, AreaWithoutPixelSizeIsAnnouncedWithoutThem)
{
    start();
    auto selected = heard("area-selected");
    reply("open_area_picker");
    // A null pixel size is accepted like a missing one, and neither key may then appear in the
    // event, not even as null.
    reply("area_selected", { { "x", 10 }, { "y", 20 }, { "width", 30 }, { "height", 40 }, { "pixelWidth", nullptr } },
        "area-picker-65537");
    ASSERT_EQ(selected->size(), 1u);
    EXPECT_EQ(core::to_compact_json(selected->front()),
        R"({"displayId":65537,"x":10.0,"y":20.0,"width":30.0,"height":40.0})");
}

TEST_F(AreaSelected, ATextCaptureAreaStartsTheCaptureInsteadOfAnnouncingIt)
{
    shell::CapturePrefs prefs;
    // An ordinary remembered area on the same display; the text capture must store its own area in
    // `text_area` and leave this one at width 300.
    prefs.areas["65537"] = { 65537, 1, 2, 300, 200, std::nullopt, std::nullopt };
    prefs.last_area_display = 65537;
    seed_prefs(prefs);
    platform::EnginePage page;
    page.picture = { 40, 20, std::vector<uint8_t>(40 * 20 * 4, 255) };
    page.lines = { { "Hello there", { { "Hello", 1, 1, 10, 5 }, { "there", 12, 1, 10, 5 } } } };
    // The engine's answer has to be in place before the area is selected, since the selection sets
    // off the recognition.
    platform::sim_text_recognition().script(std::move(page));
    start();
    auto selected = heard("area-selected");
    reply("capture_text");

    EXPECT_EQ(
        reply("area_selected", { { "x", 40 }, { "y", 50 }, { "width", 320 }, { "height", 90 } }, "area-picker-65537"),
        "null");
    // The reply to `area_selected` does not carry the recognised text; the toast marks the end of
    // the capture, so the clipboard and the recorded call are looked at only after it.
    ASSERT_TRUE(wait_for_toast());

    EXPECT_TRUE(selected->empty());
    EXPECT_TRUE(labels_with("area-picker-").empty());
    EXPECT_FALSE(picker().text_capture.load());
    EXPECT_EQ(clipboard_text(), "Hello there");
    {
        std::lock_guard lock(m_captures->mutex);
        ASSERT_EQ(m_captures->calls.size(), 1u);
        const auto& source = m_captures->calls.front().first;
        EXPECT_EQ(source.kind, platform::CaptureSource::Kind::Area);
        EXPECT_EQ(
            (platform::Rect { source.x, source.y, source.width, source.height }), (platform::Rect { 40, 50, 320, 90 }));
        EXPECT_EQ(source.display_id, 65537u);
    }
    auto stored = shell::read_capture_prefs(read_text(settings() / "capture-prefs.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text_area, (shell::AreaSelection { 65537, 40, 50, 320, 90, std::nullopt, std::nullopt }));
    EXPECT_EQ(stored->areas.size(), 1u);
    EXPECT_EQ(stored->areas.at("65537").width, 300);
}

TEST_F(AreaSelected, SnapTargetsAreOtherWindowsFramesInLogicalUnits)
{
    auto desktop = two_displays();
    auto window = [](platform::WindowId id, platform::PixelRect frame) {
        platform::SimWindow sim;
        sim.id = id;
        sim.title = "W" + std::to_string(id);
        sim.app_name = "app";
        sim.frame = frame;
        return sim;
    };
    // Frames are left, top, right and bottom in pixels. This one is 79 wide, one short of the 80
    // by 60 frames that are kept, and is left out.
    desktop.windows.push_back(window(1, { 10, 10, 89, 210 }));
    // On the left display at scale 1.5: x is -1500 / 1.5 = -1000, y is 30 / 1.5 = 20, and 120 by
    // 90 pixels become 80 by 60.
    desktop.windows.push_back(window(2, { -1500, 30, -1380, 120 }));
    auto minimised = window(3, { 100, 100, 600, 600 });
    minimised.traits.minimized = true;
    desktop.windows.push_back(minimised);
    // Seventy more windows bring the usable ones to 71, beyond the 64 that are returned. Index 0
    // is window 2 and index 1 is window 10, so index 63 is window 72.
    for (platform::WindowId id = 10; id < 80; ++id)
        desktop.windows.push_back(window(id, { int32_t(id), 0, int32_t(id) + 80, 60 }));
    platform::set_sim_desktop(desktop);
    start();

    auto targets = core::Json::parse(reply("area_snap_targets", {}, "area-picker-65537"));
    ASSERT_EQ(targets.size(), 64u);
    EXPECT_EQ(core::to_compact_json(targets[0]), R"({"x":-1000.0,"y":20.0,"width":80.0,"height":60.0})");
    EXPECT_EQ(core::to_compact_json(targets[1]), R"({"x":10.0,"y":0.0,"width":80.0,"height":60.0})");
    EXPECT_EQ(core::to_compact_json(targets[63]), R"({"x":72.0,"y":0.0,"width":80.0,"height":60.0})");
}

}
}
