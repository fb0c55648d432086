/*
 * Checks how a capture source, or the absence of one, is resolved into the monitor, crop, logical
 * rectangle and output size to record, and how a source is read from and written to JSON. Each
 * resolving test first scripts the desktop with set_displays or set_windows, because
 * resolve_capture_target is given only the source and an optional display id and finds the rest in
 * that simulated state. The JSON test needs no desktop and so runs without the fixture.
 */
#include "error_of.h"
#include "core/app_error.h"
#include "platform/capture_target.h"
#include "sim_fixture.h"

using namespace tovrenic::platform;
using tovrenic::core::AppError;
using tovrenic::core::Json;

using CaptureTargets = SimDesktopTest;
using tovrenic::test_support::error_of;

namespace {

// The 0 fills the window id, which an area does not use. Without both pw and ph the output size
// follows from w, h and the scale of the display.
CaptureSource area(DisplayId id, double x, double y, double w, double h, std::optional<uint32_t> pw = std::nullopt,
    std::optional<uint32_t> ph = std::nullopt)
{
    return { CaptureSource::Kind::Area, id, 0, x, y, w, h, pw, ph };
}

CaptureSource display_source(DisplayId id)
{
    // The kind keeps its default, and the first test relies on that being Display.
    CaptureSource source;
    source.display_id = id;
    return source;
}

CaptureSource window_source(WindowId id)
{
    CaptureSource source;
    source.kind = CaptureSource::Kind::Window;
    source.window_id = id;
    return source;
}

}

TEST_F(CaptureTargets, ADisplayRecordsItsEvenPixelsAndLogicalBounds)
{
    // Sizes go in as physical pixels. The odd 2881 by 1621 of display 2 is recorded as 2880 by
    // 1620, and its logical left edge is 1920 / 1.5 = 1280.
    set_displays({ display(1, 0, 0, 1366, 768, 1.0, true), display(2, 1920, 0, 2881, 1621, 1.5) });
    auto first = resolve_capture_target(display_source(1), std::nullopt);
    EXPECT_EQ(first.kind, CaptureTarget::Kind::Display);
    EXPECT_EQ(first.monitor.id, 1u);
    EXPECT_EQ(first.output_width, 1366u);
    EXPECT_EQ(first.output_height, 768u);
    EXPECT_EQ(first.logical_rect, (Rect { 0, 0, 1366, 768 }));
    EXPECT_FALSE(first.crop);
    EXPECT_FALSE(first.size_from_item);

    auto second = resolve_capture_target(display_source(2), std::nullopt);
    EXPECT_EQ(second.output_width, 2880u);
    EXPECT_EQ(second.output_height, 1620u);
    EXPECT_DOUBLE_EQ(second.logical_rect.x, 1280);
}

TEST_F(CaptureTargets, WithoutASourceTakesTheGivenThenThePointerThenThePrimaryDisplay)
{
    // The pointer is on display 1 while display 2 is primary, so getting 1 shows that the pointer
    // outranks the primary, and getting 2 on the next call that a given id outranks the pointer.
    set_displays({ display(1, 0, 0, 800, 600), display(2, 800, 0, 800, 600, 1.0, true) }, PixelPoint { 100, 100 });
    EXPECT_EQ(resolve_capture_target(std::nullopt, std::nullopt).monitor.id, 1u);
    EXPECT_EQ(resolve_capture_target(std::nullopt, DisplayId(2)).monitor.id, 2u);
    // The displays end at x = 1600, so a pointer at 5000 is on neither and the primary is taken.
    set_displays({ display(1, 0, 0, 800, 600), display(2, 800, 0, 800, 600, 1.0, true) }, PixelPoint { 5000, 100 });
    EXPECT_EQ(resolve_capture_target(std::nullopt, std::nullopt).monitor.id, 2u);
    set_displays({ display(1, 0, 0, 800, 600), display(2, 800, 0, 800, 600, 1.0, true) }, std::nullopt);
    EXPECT_EQ(resolve_capture_target(std::nullopt, std::nullopt).monitor.id, 2u);
    // An id that matches no display is no error here: with no pointer to go by, the choice ends at
    // the primary.
    EXPECT_EQ(resolve_capture_target(std::nullopt, DisplayId(77)).monitor.id, 2u);
}

TEST_F(CaptureTargets, NoDisplayAtAllIsAnError)
{
    set_displays({});
    EXPECT_EQ(error_of([] { resolve_capture_target(std::nullopt, std::nullopt); }), "No display to record");
    EXPECT_EQ(error_of([] { resolve_capture_target(area(1, 0, 0, 100, 100), std::nullopt); }), "No display to record");
}

TEST_F(CaptureTargets, AWindowFollowsItsFrame)
{
    SimWindow editor;
    editor.id = 9;
    // The frame is left, top, right, bottom, so the window is 801 by 601. The output size is
    // rounded down to even numbers, while the logical rectangle keeps the odd ones.
    editor.frame = { 100, 50, 901, 651 };
    set_windows({ editor });
    auto target = resolve_capture_target(window_source(9), std::nullopt);
    EXPECT_EQ(target.kind, CaptureTarget::Kind::Window);
    EXPECT_EQ(target.window, 9u);
    EXPECT_EQ(target.output_width, 800u);
    EXPECT_EQ(target.output_height, 600u);
    EXPECT_EQ(target.logical_rect, (Rect { 100, 50, 801, 601 }));
    EXPECT_TRUE(target.size_from_item);

    // Rounding one pixel down to an even number would give 0, so the output width is held at 2 or
    // more.
    editor.frame = { 0, 0, 1, 1 };
    set_windows({ editor });
    EXPECT_EQ(resolve_capture_target(window_source(9), std::nullopt).output_width, 2u);
}

TEST_F(CaptureTargets, AClosedWindowAsksToChooseAgain)
{
    // A missing window has no substitute, unlike a missing display, which gives way to the
    // primary.
    set_windows({});
    EXPECT_EQ(error_of([] { resolve_capture_target(window_source(9), std::nullopt); }),
        "That window is no longer open. Choose it again.");
}

TEST_F(CaptureTargets, AnAreaIsFittedAndCroppedFromItsMonitor)
{
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1920, 1080, 1.25) });
    // Display 2 is 1920 / 1.25 = 1536 logical units wide, so an area starting at 1530 has only 6
    // left. It is moved back to 1520 and becomes 16 wide, which gives a crop of 16 * 1.25 = 20
    // pixels at 1520 * 1.25 = 1900. The height is 300 * 1.25 = 375 in the crop, but 374 in the
    // output, which must be even.
    auto target = resolve_capture_target(area(2, 1530, 0, 400, 300), std::nullopt);
    EXPECT_EQ(target.monitor.id, 2u);
    ASSERT_TRUE(target.crop);
    EXPECT_EQ(target.crop->width, 20u);
    EXPECT_EQ(target.crop->height, 375u);
    EXPECT_EQ(target.crop->x, 1900u);
    EXPECT_LE(target.crop->x + target.crop->width, 1920u);
    EXPECT_EQ(target.output_width, 20u);
    EXPECT_EQ(target.output_height, 374u);
    EXPECT_DOUBLE_EQ(target.logical_rect.x, 1920 / 1.25 + 1520);
    EXPECT_EQ(target.logical_rect.width, 16);
}

TEST_F(CaptureTargets, AnAreaWithBothPixelSizesKeepsThem)
{
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true) });
    // With both pixel sizes given, they replace the 50 by 50 of the area and stay odd. A crop 1001
    // wide does not fit at x = 1800, so it moves left to 1920 - 1001 = 919; y = 10 leaves room for
    // 601 rows and stays.
    auto target = resolve_capture_target(area(1, 1800, 10, 50, 50, 1001, 601), std::nullopt);
    EXPECT_EQ(target.output_width, 1001u);
    EXPECT_EQ(target.output_height, 601u);
    EXPECT_EQ(target.crop->width, 1001u);
    EXPECT_EQ(target.crop->height, 601u);
    EXPECT_EQ(target.crop->x, 919u);
    EXPECT_EQ(target.crop->y, 10u);

    // One pixel size alone is ignored: the crop takes the area's own 101 and the output its even
    // 100.
    auto one_given = resolve_capture_target(area(1, 0, 0, 101, 51, 1001, std::nullopt), std::nullopt);
    EXPECT_EQ(one_given.output_width, 100u);
    EXPECT_EQ(one_given.crop->width, 101u);
}

TEST_F(CaptureTargets, AnAreaOfAGoneDisplayIsCutFromThePrimary)
{
    set_displays({ display(1, 0, 0, 1280, 720), display(2, 1280, 0, 1920, 1080, 1.0, true) });
    // The area's position counts from its display's corner. On the primary at 1280 the logical x
    // is 1280 + 10 = 1290, while the crop stays relative to the monitor at 10.
    auto target = resolve_capture_target(area(99, 10, 20, 300, 200), std::nullopt);
    EXPECT_EQ(target.monitor.id, 2u);
    EXPECT_EQ(target.logical_rect, (Rect { 1290, 20, 300, 200 }));
    EXPECT_EQ(target.crop->x, 10u);
}

TEST(CaptureSourceJson, ReadsEachKindAndNamesWhatIsWrong)
{
    auto display = capture_source_from_json(Json::parse(R"({"kind":"display","displayId":7})"));
    EXPECT_EQ(display.kind, CaptureSource::Kind::Display);
    EXPECT_EQ(display.display_id, 7u);
    auto window = capture_source_from_json(Json::parse(R"({"kind":"window","windowId":4194316})"));
    EXPECT_EQ(window.window_id, 4194316u);
    // A null pixelWidth reads as no value, and the other size is still kept.
    auto a = capture_source_from_json(Json::parse(
        R"({"kind":"area","displayId":1,"x":1.5,"y":2,"width":300,"height":200,"pixelWidth":null,"pixelHeight":400})"));
    EXPECT_EQ(a.x, 1.5);
    EXPECT_FALSE(a.pixel_width);
    EXPECT_EQ(a.pixel_height, 400u);
    EXPECT_EQ(to_json(a).dump(),
        R"({"kind":"area","displayId":1,"x":1.5,"y":2.0,"width":300.0,"height":200.0,"pixelWidth":null,"pixelHeight":400})");

    struct Case {
        const char* json;
        const char* error;
    };
    // The texts are compared whole. A wrong type, such as x as a string, is reported differently
    // from a number out of range, such as -1 for an unsigned id.
    std::vector<Case> cases = {
        { R"({"kind":"screen","displayId":1})", "unknown variant `screen`, expected one of `display`, `window`, `area`" },
        { R"({"displayId":1})", "missing field `kind`" },
        { R"({"kind":"area","displayId":1,"x":1,"y":2,"width":3})", "missing field `height`" },
        { R"({"kind":"window","windowId":-1})", "invalid value for field `windowId`: expected u32" },
        { R"({"kind":"area","displayId":1,"x":"1","y":2,"width":3,"height":4})", "invalid type for field `x`: expected f64" },
    };
    for (auto& c : cases)
        EXPECT_EQ(error_of([&] { capture_source_from_json(Json::parse(c.json)); }), c.error) << c.json;
}
