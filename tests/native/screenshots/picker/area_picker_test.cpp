/*
 * Opens the area pickers on a simulated desktop and checks the windows, their addresses and the
 * shared picker state. Commands go in through `reply`, which gives back the JSON text or an
 * "error: " string; the tests then compare the window list with `picker().windows()` and the text
 * flag, which have to change together. The parameterised cases cover which area an address asks
 * the page to draw. The rest cover reopening, cancelling, refused calls and the recorder bar's
 * place above the pickers.
 */
#include "picker_fixture.h"

namespace tovrenic::screenshots::testing {
namespace {

using screenshots::testing::PrintTo;

// Each display is written as id, x, y, width, height and scale, in logical units. The left one is
// 1920 by 1080 pixels at scale 1.5, hence 1280 by 720 starting at -1280. Every picker gets the
// whole list, not just its own display.
constexpr const char* kDisplays = "&displays=65537,0,0,1920,1080,1;131073,-1280,0,1280,720,1.5";

// Positions are relative to the display's own corner, as in the remembered prefs; the pixel sizes
// stay unset.
shell::AreaSelection area(platform::DisplayId id, double x, double y, double width, double height)
{
    return { id, x, y, width, height, std::nullopt, std::nullopt };
}

class AreaPickerWindows : public PickerTest { };

TEST_F(AreaPickerWindows, OpensOneBorderlessPickerCoveringEachDisplay)
{
    start();
    // A null argument counts as a missing one: the picker opens for recording and the address
    // carries no purpose.
    EXPECT_EQ(reply("open_area_picker", { { "current", nullptr }, { "purpose", nullptr } }), "null");

    // The expected order is that of the label text, where "131073" comes before "65537", and not
    // the order of the displays.
    EXPECT_EQ(labels_with("area-picker-"), (std::vector<std::string> { "area-picker-131073", "area-picker-65537" }));
    auto first = *app().windows().get("area-picker-65537");
    EXPECT_EQ((platform::Rect { first.x, first.y, first.width, first.height }), (platform::Rect { 0, 0, 1920, 1080 }));
    EXPECT_EQ(fragment(first.url), std::string("#area-picker?display=65537") + kDisplays);
    EXPECT_EQ(first.title, "Select an area to record");
    EXPECT_TRUE(first.always_on_top);
    auto second = *app().windows().get("area-picker-131073");
    EXPECT_EQ(
        (platform::Rect { second.x, second.y, second.width, second.height }), (platform::Rect { -1280, 0, 1280, 720 }));
    EXPECT_EQ(fragment(second.url), std::string("#area-picker?display=131073") + kDisplays);
    EXPECT_EQ(picker().windows(),
        (std::map<std::string, PickerDisplay> { { "area-picker-65537", { 65537, { 0, 0, 1920, 1080 } } },
            { "area-picker-131073", { 131073, { -1280, 0, 1280, 720 } } } }));
    EXPECT_FALSE(picker().text_capture.load());
}

struct AddressCase {
    std::string name;
    core::Json args;
    // Picks the display whose remembered area is drawn; a point off every display falls back to
    // the last display used.
    platform::PixelPoint cursor;
    // The address of the first display's picker after "&displays=…".
    std::string tail;
    bool text_capture;
};

class PickerAddresses : public PickerTest, public ::testing::WithParamInterface<AddressCase> { };

TEST_P(PickerAddresses, DrawTheRightAreaForThePurpose)
{
    const auto& param = GetParam();
    auto desktop = two_displays(param.cursor);
    platform::set_sim_desktop(desktop);
    shell::CapturePrefs prefs;
    prefs.areas["65537"] = area(65537, 100, 200, 300, 150);
    prefs.areas["131073"] = area(131073, 10, 20, 640, 360);
    // Display 7 is not part of the desktop, so its areas must never reach an address.
    prefs.areas["7"] = area(7, 1, 1, 100, 100);
    prefs.last_area_display = 131073;
    prefs.text_area = area(65537, 5, 6, 70, 80);
    // These two cases are recognised by name and change the seeded prefs. Renaming a case without
    // changing the string here would make it run with the ordinary prefs.
    if (param.name == "UnpluggedLastDisplayDrawsNothing")
        prefs.last_area_display = 7;
    if (param.name == "TextAreaOfAnUnpluggedDisplayDrawsNothing")
        prefs.text_area = area(7, 5, 6, 70, 80);
    seed_prefs(prefs);
    start();

    EXPECT_EQ(reply("open_area_picker", param.args), "null");
    // The first display's address is checked even when the area lies on the other one, since the
    // area is given in desktop coordinates that suit any picker.
    EXPECT_EQ(fragment(app().windows().get("area-picker-65537")->url),
        std::string("#area-picker?display=65537") + kDisplays + param.tail);
    EXPECT_EQ(picker().text_capture.load(), param.text_capture);
}

// An area's desktop position is its display's corner plus its own offset: the remembered x of 10
// on the left display becomes -1280 + 10 = -1270, and a current x of 1.5 becomes -1278.5.
// `restored=1` appears only for a remembered area. NothingRemembered has seeded areas too, but its
// call does not ask for them. Purposes match by exact case, and an unknown one falls back to
// recording, which adds nothing to the address.
INSTANTIATE_TEST_SUITE_P(Cases, PickerAddresses,
    ::testing::Values(AddressCase { "NothingRemembered", { { "purpose", "screenshot" } }, { 100, 100 },
                          "&purpose=screenshot", false },
        AddressCase { "RememberedUnderTheCursor", { { "purpose", "screenshot" }, { "remembered", true } }, { 100, 100 },
            "&gx=100&gy=200&gw=300&gh=150&purpose=screenshot&restored=1", false },
        AddressCase { "LastDisplayWhenTheCursorIsOffEveryDisplay",
            { { "purpose", "scrolling" }, { "remembered", true } }, { 5000, 5000 },
            "&gx=-1270&gy=20&gw=640&gh=360&purpose=scrolling&restored=1", false },
        AddressCase { "UnpluggedLastDisplayDrawsNothing", { { "remembered", true } }, { 5000, 5000 }, "", false },
        AddressCase { "TextPurposeDrawsTheTextArea", { { "purpose", "text" }, { "remembered", true } }, { 100, 100 },
            "&gx=5&gy=6&gw=70&gh=80&purpose=text&restored=1", true },
        AddressCase { "TextAreaOfAnUnpluggedDisplayDrawsNothing", { { "purpose", "text" }, { "remembered", true } },
            { 100, 100 }, "&purpose=text", true },
        AddressCase { "CurrentWinsAndIsNeverRestored",
            { { "current",
                  { { "displayId", 131073u }, { "x", 1.5 }, { "y", 2 }, { "width", 300 }, { "height", 200 } } },
                { "remembered", true } },
            { 100, 100 }, "&gx=-1278.5&gy=2&gw=300&gh=200", false },
        AddressCase { "CurrentOfAnUnknownDisplayIsDropped",
            { { "current", { { "displayId", 9u }, { "x", 10 }, { "y", 10 }, { "width", 300 }, { "height", 200 } } },
                { "purpose", "screenshot" } },
            { 100, 100 }, "&purpose=screenshot", false },
        AddressCase { "CapitalisedPurposeMeansRecording", { { "purpose", "Text" } }, { 100, 100 }, "", false },
        AddressCase { "UnknownPurposeMeansRecording", { { "purpose", "video" } }, { 100, 100 }, "", false }),
    [](const auto& info) { return info.param.name; });

TEST_F(AreaPickerWindows, MalformedCurrentIsRefusedBeforeAnythingOpens)
{
    start();
    // The area has a negative display id and lacks y, width and height; arguments are parsed
    // before the command acts, so no window may appear.
    auto refused = reply("open_area_picker", { { "current", { { "displayId", -1 }, { "x", 1 } } } });
    EXPECT_TRUE(refused.starts_with("error: invalid args `current` for command `open_area_picker`")) << refused;
    EXPECT_TRUE(labels_with("area-picker-").empty());
}

TEST_F(AreaPickerWindows, NoDisplayIsReported)
{
    platform::set_sim_desktop({});
    start();
    EXPECT_EQ(reply("open_area_picker"), "error: No display found");
    EXPECT_TRUE(picker().windows().empty());
}

TEST_F(AreaPickerWindows, OpeningAgainReplacesThePickersAndTheTextFlag)
{
    start();
    EXPECT_EQ(reply("capture_text"), "null");
    EXPECT_TRUE(picker().text_capture.load());
    // Both earlier displays are gone by the second call, so the old pickers have to be closed and
    // cannot simply be reused under their labels.
    platform::set_sim_desktop(
        platform::SimDesktop { { sim_display(3, { 0, 0, 1280, 720 }, 1.0, true) }, platform::PixelPoint { 1, 1 }, {} });
    EXPECT_EQ(reply("open_area_picker", { { "purpose", "screenshot" } }), "null");

    EXPECT_EQ(labels_with("area-picker-"), (std::vector<std::string> { "area-picker-3" }));
    EXPECT_EQ(picker().windows().size(), 1u);
    EXPECT_FALSE(picker().text_capture.load());
}

TEST_F(AreaPickerWindows, TwoTextCapturesLeaveTheSecondPickersAndNoToast)
{
    start();
    // The toast window and the stored outcome are separate: a new capture closes the window, while
    // the old outcome can still be asked for afterwards.
    captures().store({ std::nullopt, std::nullopt, "old" });
    framework::WindowAttributes toast;
    toast.label = "text-toast";
    app().windows().create(toast);
    EXPECT_EQ(reply("capture_text"), "null");
    EXPECT_EQ(reply("capture_text"), "null");

    EXPECT_FALSE(app().windows().exists("text-toast"));
    EXPECT_EQ(labels_with("area-picker-").size(), 2u);
    EXPECT_EQ(picker().windows().size(), 2u);
    EXPECT_EQ(reply("text_capture_result", {}, "text-toast"), R"({"result":null,"copied":null,"error":"old"})");
}

TEST_F(AreaPickerWindows, TheCaptureTextShortcutOpensPickersForText)
{
    start();
    auto services = app().state().try_get<shell::ScreenshotServices>();
    // The shell reaches text capture through this callable, so both the service and its function
    // have to be set once the app has started.
    ASSERT_TRUE(services && services->start_text_capture);
    services->start_text_capture(app());
    EXPECT_EQ(labels_with("area-picker-").size(), 2u);
    EXPECT_TRUE(picker().text_capture.load());
}

TEST_F(AreaPickerWindows, CancelFromAPickerClosesAllAndTellsEveryWindow)
{
    start();
    reply("capture_text");
    // Listening has to begin before the cancel. Closing two pickers must give one event, with a
    // null payload.
    auto cancelled = heard("area-cancelled");

    EXPECT_EQ(reply("close_area_picker", {}, "main"), "error: Command close_area_picker not allowed by ACL");
    EXPECT_EQ(labels_with("area-picker-").size(), 2u);
    EXPECT_EQ(reply("close_area_picker", {}, "area-picker-131073"), "null");

    EXPECT_TRUE(labels_with("area-picker-").empty());
    EXPECT_TRUE(picker().windows().empty());
    EXPECT_FALSE(picker().text_capture.load());
    EXPECT_EQ(*cancelled, (std::vector<core::Json> { nullptr }));
}

TEST_F(AreaPickerWindows, CancelFromAWindowThatIsNoPickerChangesNothing)
{
    start();
    reply("capture_text");
    // Called directly because the permission set would stop "main" before the function ran; this
    // reaches the function's own check of the label.
    close_area_picker(app(), picker(), "main");
    EXPECT_EQ(labels_with("area-picker-").size(), 2u);
    EXPECT_TRUE(picker().text_capture.load());
}

TEST_F(AreaPickerWindows, AVisibleRecorderBarStaysAboveThePickers)
{
    start();
    ASSERT_TRUE(app().windows().exists("recorder"));
    app().windows().show("recorder");
    // Cleared first so that a true value afterwards can only come from opening the pickers. The
    // second half repeats this with the bar hidden, where the flag has to stay clear.
    app().windows().set_always_on_top("recorder", false);
    reply("open_area_picker");
    EXPECT_TRUE(app().windows().get("recorder")->always_on_top);

    app().windows().hide("recorder");
    app().windows().set_always_on_top("recorder", false);
    reply("open_area_picker");
    EXPECT_FALSE(app().windows().get("recorder")->always_on_top);
}

}
}
