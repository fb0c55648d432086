/*
 * Checks how displays are listed, ordered, described and found by id, point or pointer, and how
 * physical pixels become logical units. The tests script a desktop, with edges in physical pixels
 * and a scale per display, and then call the free functions, which read that shared state; a later
 * set_displays in the same test replaces the earlier one. Scale detection, from DPI, GDK_SCALE or
 * the XSETTINGS bytes, is tested on plain values, for which XSettingsBytes builds the input in
 * either byte order. The last tests cover the JSON form of rectangles and of a scripted desktop.
 */
#include "core/app_error.h"
#include "core/json.h"
#include "platform/display.h"
#include "sim_fixture.h"

using namespace tovrenic::platform;
using tovrenic::core::to_compact_json;

using Displays = SimDesktopTest;

TEST_F(Displays, ListsThePrimaryFirstThenByLeftThenTopEdge)
{
    // Display 2 leads as the primary. Then come the two left edges at -1280 and the smaller top,
    // so 4 (top -220) precedes 3 and 6 (top 500). Those two tie on both edges and keep the order
    // they were given in, followed by 1 at 0 and 5 at 1920.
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

    // Only the size is rounded in the reply: 2560 / 1.5 = 1706.67 is written as width 1707, while
    // x keeps its fraction.
    auto reply = describe_displays();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(to_compact_json(reply[1]),
        R"({"id":11,"x":1706.6666666666667,"y":0.0,"width":1707,"height":960,"isMain":false,"isBuiltin":false,"hasPointer":false})");
}

TEST_F(Displays, MarksTheMainBuiltinAndPointerDisplays)
{
    auto laptop = display(7, 0, 0, 1920, 1200, 1.25, true);
    laptop.builtin = true;
    // x = 2000 lies between 1920 and 3840, so the pointer is on display 8 although display 7 is
    // the main one.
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
        // FAIL() returns from the test at once, so a call that does not throw is reported here and
        // nothing after it runs.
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
    // The lookups report an empty desktop through an empty result, where the two calls above
    // throw.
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
    // Each call moves the span past the ids it has used. The first skips the unknown 99 and
    // returns 1, the second skips 98 and returns 2, and the third finds the span used up. The span
    // has to be a named variable that lives across the calls.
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
    // The scale is the DPI divided by 96. 48 gives 0.5 and is still accepted, but 47 is too low to
    // be believed and falls back to 1.0 instead of rounding to 0.5.
    EXPECT_EQ(scale_for_dpi(47), 1.0);
    EXPECT_EQ(scale_for_dpi(48), 0.5);
    EXPECT_EQ(scale_for_dpi(96), 1.0);
    EXPECT_EQ(scale_for_dpi(95.9), 1.0);
    EXPECT_EQ(scale_for_dpi(144), 1.5);
    EXPECT_EQ(scale_for_dpi(192), 2.0);
    // Taking 339 as millimetres, 1280 pixels make 1280 * 25.4 / 339 = 95.9 DPI, which rounds to
    // scale 1. A physical width of 0 gives no DPI at all, so the scale is 1 however many pixels
    // there are.
    EXPECT_EQ(scale_for_monitor(1280, 339), 1.0);
    EXPECT_EQ(scale_for_monitor(3840, 0), 1.0);
}

TEST_F(Displays, TheDesktopScaleIsTheWholeScaleGtkPlacesWindowsAt)
{
    // A null gdk_scale means the variable is not set, which differs from an empty one: null lets
    // the XSETTINGS value decide, while "" overrides it and gives 1. Zero and negative XSETTINGS
    // values also give 1, so the result can be divided by.
    struct Case {
        const char* gdk_scale;
        std::optional<int32_t> xsettings;
        double scale;
    };
    for (const auto& c : std::initializer_list<Case> {
             { nullptr, std::nullopt, 1.0 },
             { nullptr, 2, 2.0 },
             { nullptr, 3, 3.0 },
             { nullptr, 0, 1.0 },
             { nullptr, -2, 1.0 },
             // GDK_SCALE, once set, fixes the scale as GTK reads it.
             { "2", std::nullopt, 2.0 },
             { "2", 1, 2.0 },
             { "1", 2, 1.0 },
             { "1.5", 2, 1.0 },
             { "0", 2, 1.0 },
             { "", 2, 1.0 },
             { "large", std::nullopt, 1.0 },
         }) {
        EXPECT_EQ(desktop_scale(c.gdk_scale, c.xsettings), c.scale)
            << (c.gdk_scale ? c.gdk_scale : "(none)") << " / " << c.xsettings.value_or(-99);
    }
}

// The bytes of an _XSETTINGS_SETTINGS property, in either byte order.
class XSettingsBytes {
public:
    // Writes the 12-byte header: the byte order (0 little, 1 big) with three unused bytes, a
    // serial number, and the count of settings at offset 8, which starts at 0 and is rewritten by
    // count_one.
    explicit XSettingsBytes(bool big_endian)
        : m_big(big_endian)
    {
        m_bytes = { char(big_endian ? 1 : 0), 0, 0, 0 };
        card32(7);
        card32(0);
    }
    // Each adder writes the common head, then the value in the form of its type, and raises the
    // count last. They return the builder so that calls can be chained.
    XSettingsBytes& integer(std::string_view name, int32_t value)
    {
        head(0, name);
        card32(uint32_t(value));
        return count_one();
    }
    // The length written is that of the text without its padding, so a reader has to round it up
    // to find the next setting. "Adwaita" is 7 bytes and takes 8.
    XSettingsBytes& text(std::string_view name, std::string_view value)
    {
        head(1, name);
        card32(uint32_t(value.size()));
        m_bytes.append(value);
        pad();
        return count_one();
    }
    XSettingsBytes& colour(std::string_view name)
    {
        head(2, name);
        m_bytes.append(8, '\x7f');
        return count_one();
    }
    // Returns a copy, so the bytes outlive a builder made and chained within one expression.
    std::string bytes() const { return m_bytes; }

private:
    // The parts are laid out low byte first and swapped for big-endian, so the result does not
    // depend on the byte order of the machine running the test.
    void card16(uint16_t value)
    {
        char parts[2] = { char(value & 0xff), char(value >> 8) };
        if (m_big)
            std::swap(parts[0], parts[1]);
        m_bytes.append(parts, 2);
    }
    void card32(uint32_t value)
    {
        char parts[4]
            = { char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char(value >> 24) };
        if (m_big) {
            std::swap(parts[0], parts[3]);
            std::swap(parts[1], parts[2]);
        }
        m_bytes.append(parts, 4);
    }
    // Pads to a multiple of 4 measured from the start of the buffer, which works because the
    // header and each finished setting are such multiples. The outer % 4 adds nothing when the
    // size already fits, where 4 - 0 would add four bytes.
    void pad() { m_bytes.append((4 - m_bytes.size() % 4) % 4, '\0'); }
    // Type, an unused byte, the name length, the padded name and a serial number come before every
    // value. The length leaves out the padding.
    void head(char type, std::string_view name)
    {
        m_bytes.push_back(type);
        m_bytes.push_back(0);
        card16(uint16_t(name.size()));
        m_bytes.append(name);
        pad();
        card32(3);
    }
    // The count sits in front of the settings, so it is replaced in place: the first 8 bytes are
    // kept, the new count is written in the buffer's byte order, and all from offset 12 is put
    // back.
    XSettingsBytes& count_one()
    {
        ++m_count;
        auto bytes = m_bytes;
        m_bytes.resize(8);
        card32(m_count);
        m_bytes.append(bytes.substr(12));
        return *this;
    }

    bool m_big;
    uint32_t m_count = 0;
    std::string m_bytes;
};

TEST_F(Displays, TheWindowScaleIsReadFromTheDesktopsXSettings)
{
    constexpr std::string_view kScale = "Gdk/WindowScalingFactor";
    // The scale comes after a text, a colour and another integer, so a reader has to step over
    // each kind of value correctly to reach it, and another setting follows it.
    auto full = [&](bool big) {
        return XSettingsBytes(big)
            .text("Net/ThemeName", "Adwaita")
            .colour("Gtk/Colour")
            .integer("Xft/DPI", 192 * 1024)
            .integer(kScale, 2)
            .integer("Gdk/UnscaledDPI", 96 * 1024)
            .bytes();
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<int32_t> scale;
    };
    std::string little = full(false);
    const Case cases[] = {
        { "little-endian", little, 2 },
        { "big-endian", full(true), 2 },
        { "first of all", XSettingsBytes(false).integer(kScale, 3).bytes(), 3 },
        { "font DPI only", XSettingsBytes(false).integer("Xft/DPI", 144 * 1024).bytes(), std::nullopt },
        { "no settings", XSettingsBytes(false).bytes(), std::nullopt },
        { "a text of that name", XSettingsBytes(false).text(kScale, "2").bytes(), std::nullopt },
        { "cut inside its value", XSettingsBytes(false).integer(kScale, 3).bytes().substr(0, 46), std::nullopt },
        { "cut inside the header", little.substr(0, 10), std::nullopt },
        { "an unknown byte order", "\x02" + little.substr(1), std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xsettings_window_scale(c.bytes), c.scale) << c.what;
    // A count of settings beyond the bytes reads no further than the bytes.
    auto overcounted = little;
    // Offset 8 is the low byte of the little-endian count, so 5 settings become 255. The scale is
    // still found among the real ones.
    overcounted[8] = char(0xff);
    EXPECT_EQ(xsettings_window_scale(overcounted), 2);
}

TEST_F(Displays, RectToLogicalUsesTheDisplayNearestTheCentre)
{
    set_displays({ display(1, 0, 0, 1000, 1000, 1.0, true), display(2, 1000, 0, 1000, 1000, 2.0) });
    // The centre picks one display, whose scale then applies to the whole rectangle. Here it is
    // (900 + 1300) / 2 = 1100, on display 2, so all values are halved; below it is 900, on display
    // 1, and nothing changes even though 300 pixels lie on display 2.
    EXPECT_EQ(rect_to_logical({ 900, 0, 1300, 100 }), (Rect { 450, 0, 200, 50 }));
    EXPECT_EQ(rect_to_logical({ 500, 0, 1300, 100 }), (Rect { 500, 0, 800, 100 }));
    // (-3 + 0) / 2 is -1: one pixel left of display 3, which is nearer than display 1.
    set_displays({ display(1, 0, 0, 1000, 1000, 1.0, true), display(3, -1000, 0, 999, 1000, 2.0) });
    // Edges on the right are exclusive, so display 3 ends with column -2. The centre -1 is one
    // pixel from it and one from display 1 at 0; the tie goes to display 1, with scale 1, and the
    // width stays 3.
    EXPECT_EQ(rect_to_logical({ -3, 0, 0, 10 }).width, 3.0);
    set_displays({ display(1, 0, 0, 1000, 1000, 1.0, true), display(3, -1000, 0, 998, 1000, 2.0) });
    // Display 3 is one column narrower and now two pixels away, so display 1 is nearer.
    EXPECT_EQ(rect_to_logical({ -3, 0, 0, 10 }).width, 3.0);
    set_displays({ display(1, 1, 0, 1000, 1000, 1.0, true), display(3, -1000, 0, 999, 1000, 2.0) });
    // Display 1 starts at 1 and is two pixels away, so display 3 is nearer and its scale gives 3 /
    // 2 = 1.5.
    EXPECT_EQ(rect_to_logical({ -3, 0, 0, 10 }).width, 1.5);
}

TEST_F(Displays, TheSharedEdgeBelongsToTheRightDisplay)
{
    // x = 1920 is one past the last column of display 1 and the first of display 2. Only the ids
    // passed in are considered, so asking about display 1 alone gives no result rather than the
    // nearest one.
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1920, 1080) }, PixelPoint { 1920, 5 });
    EXPECT_EQ(display_under_cursor({ 1, 2 }), 2u);
    EXPECT_EQ(display_under_cursor({ 1 }), std::nullopt);
    EXPECT_EQ(display_under_cursor({}), std::nullopt);
    set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true) }, std::nullopt);
    EXPECT_EQ(display_under_cursor({ 1 }), std::nullopt);
}

TEST_F(Displays, CursorIsDividedByTheScaleOfItsDisplay)
{
    // The whole coordinate is divided, not just the offset within the display: 3000 / 1.5 = 2000
    // and 300 / 1.5 = 200. This matches the logical bounds, whose left edge is 1920 / 1.5 = 1280.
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
    // x = 260 is in the gap, 40 pixels from display 2 and over 160 from display 1. x = 100 is just
    // past the exclusive right edge of display 1, which is still the nearest.
    EXPECT_EQ(monitor_at_point(260, 50).id, 2u);
    EXPECT_EQ(monitor_at_point(100, 50).id, 1u);
    set_displays({});
    // With no displays the result is a monitor one pixel wide at the point, with scale 1, so a
    // caller can still divide by its scale.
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
    // JSON has no form for NaN or infinity, so they are written as null.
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
    // Position and size in the JSON become edges: 10 + 300 = 310 and 20 + 200 = 220. The window is
    // visible although the JSON does not say so, so that is the default.
    EXPECT_EQ(desktop.windows[0].frame, (PixelRect { 10, 20, 310, 220 }));
    EXPECT_TRUE(desktop.windows[0].traits.owned);
    EXPECT_TRUE(desktop.windows[0].traits.visible);
}
