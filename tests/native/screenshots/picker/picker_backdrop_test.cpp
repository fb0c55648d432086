/*
 * Covers the still pictures that pickers show when the desktop has no compositor and windows
 * cannot be translucent. Opening reads each display once and keeps the picture; the hidden
 * picker's page fetches it with `area_picker_backdrop` and then sends `area-picker-ready`, upon
 * which the window is shown. A scripted screen supplies recognisable pictures and counts the
 * reads, so the tests can tell a kept picture from a fresh one. A display that cannot be read gets
 * a plain visible picker instead.
 */
#include "picker_fixture.h"

#include "platform/sim/sim_screen.h"

namespace tovrenic::screenshots::testing {
namespace {

// Every display's picture is one colour made from its left edge, so a picture shows whose it is.
platform::RgbaImage picture_of(const platform::ScreenReadTarget& target)
{
    auto width = uint32_t(target.rect.right - target.rect.left);
    auto height = uint32_t(target.rect.bottom - target.rect.top);
    platform::RgbaImage image { width, height, {} };
    image.pixels.reserve(size_t(width) * height * 4);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        image.pixels.push_back(uint8_t(target.rect.left == 0 ? 200 : 30));
        // Varies along the pixels so that a shifted or cropped picture does not match either. A
        // row of 1920 is not a multiple of 251, so neighbouring rows differ too.
        image.pixels.push_back(uint8_t(i % 251));
        image.pixels.push_back(90);
        image.pixels.push_back(255);
    }
    return image;
}

class PickerBackdrop : public PickerTest {
protected:
    void SetUp() override
    {
        PickerTest::SetUp();
        // The script and the record of reads live outside the fixture, so they are cleared before
        // and after each test; otherwise reads from one test would be counted in the next.
        platform::sim::reset_screen_record();
        platform::sim::set_screen_script([](const platform::ScreenReadTarget& target) { return picture_of(target); });
    }
    void TearDown() override
    {
        platform::sim::reset_screen_record();
        PickerTest::TearDown();
    }

    // Replaces the whole simulated desktop, so it has to be called before the pickers open.
    void use_compositor(bool running)
    {
        auto desktop = two_displays();
        desktop.compositor = running;
        platform::set_sim_desktop(desktop);
    }

    // Sends the call by hand because the reply is raw bytes. It waits for the answer and returns
    // the PNG, or the error's message as a string; a JSON reply becomes a string as well, so a
    // test that expects bytes fails on it.
    std::variant<framework::Bytes, std::string> backdrop(const std::string& label)
    {
        // Shared because a promise cannot be copied, while the reply callback holds on to it until
        // the answer arrives.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = "area_picker_backdrop";
        call.payload = framework::Payload(core::Json::object());
        call.window_label = label;
        call.invoke_key = app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        app().handle_call(std::move(call));
        auto response = promise->get_future().get();
        if (auto* bytes = std::get_if<framework::Bytes>(&response))
            return *bytes;
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return failure->message;
        return std::string("a JSON reply");
    }

    size_t reads() const { return platform::sim::screen_record().opened.size(); }
};

TEST_F(PickerBackdrop, WithoutACompositorPickersOpenHiddenWithTheScreenTheyCover)
{
    use_compositor(false);
    start();
    EXPECT_EQ(reply("open_area_picker", { { "purpose", "screenshot" } }), "null");

    // These are pixels, not logical units: the left display's logical -1280 at scale 1.5 is -1920,
    // and its picture is 1920 wide.
    for (auto [label, left, width, height] : { std::tuple { "area-picker-65537", 0, 1920u, 1080u },
             std::tuple { "area-picker-131073", -1920, 1920u, 1080u } }) {
        SCOPED_TRACE(label);
        auto info = *app().windows().get(label);
        EXPECT_FALSE(info.visible) << "shown only once its page has drawn the picture";
        EXPECT_TRUE(info.url.ends_with("&purpose=screenshot&backdrop=1")) << info.url;

        auto answer = backdrop(label);
        // The message after `<<` is evaluated only when the check fails, so `std::get` is not
        // reached while the answer holds bytes.
        ASSERT_TRUE(std::holds_alternative<framework::Bytes>(answer)) << std::get<std::string>(answer);
        const auto& bytes = std::get<framework::Bytes>(answer);
        auto decoded = platform::decode_png(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(decoded);
        platform::ScreenReadTarget target;
        target.rect = { left, 0, left + int32_t(width), int32_t(height) };
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
        EXPECT_TRUE(decoded->pixels == picture_of(target).pixels) << "the picture of its own display";
    }
    // Fetching both pictures above added no reads, so they were served from what was kept.
    EXPECT_EQ(reads(), 2u) << "one picture per display, taken when the pickers opened";
}

TEST_F(PickerBackdrop, WithACompositorPickersAreTranslucentAndHaveNoPicture)
{
    use_compositor(true);
    start();
    reply("open_area_picker");
    auto info = *app().windows().get("area-picker-65537");
    EXPECT_TRUE(info.visible);
    EXPECT_EQ(info.url.find("backdrop"), std::string::npos);
    EXPECT_EQ(reads(), 0u);
    // A missing picture is reported as an error, distinct from the refusal given to a caller that
    // is no open picker.
    EXPECT_EQ(std::get<std::string>(backdrop("area-picker-65537")), "This picker has no picture of the screen.");
}

TEST_F(PickerBackdrop, OnlyAnOpenPickerGetsAPicture)
{
    use_compositor(false);
    start();
    reply("open_area_picker");
    // The main window is refused by the permission set, a picker label not open by the picker state.
    EXPECT_EQ(std::get<std::string>(backdrop("main")), "Command area_picker_backdrop not allowed by ACL");
    EXPECT_EQ(std::get<std::string>(backdrop("area-picker-9")), "Not allowed");
    reply("close_area_picker", core::Json::object(), "area-picker-65537");
    EXPECT_EQ(std::get<std::string>(backdrop("area-picker-65537")), "Not allowed");
}

TEST_F(PickerBackdrop, OpeningAgainKeepsThePicturesOfTheScreenBeneath)
{
    use_compositor(false);
    start();
    reply("open_area_picker");
    // Kept as the encoded PNG bytes, so the comparison at the end asks for the very same picture.
    auto first = std::get<framework::Bytes>(backdrop("area-picker-65537"));
    // What the screen shows now is the pickers themselves.
    platform::sim::set_screen_script([](const platform::ScreenReadTarget& target) {
        platform::RgbaImage black { uint32_t(target.rect.right - target.rect.left),
            uint32_t(target.rect.bottom - target.rect.top), {} };
        black.pixels.assign(size_t(black.width) * black.height * 4, 0);
        return black;
    });
    reply("open_area_picker", { { "purpose", "text" } });
    // Still the two reads of the first opening: the second one must reuse those pictures, or the
    // pickers would show themselves as the backdrop.
    EXPECT_EQ(reads(), 2u);
    EXPECT_EQ(std::get<framework::Bytes>(backdrop("area-picker-65537")), first);
}

TEST_F(PickerBackdrop, APictureThatCannotBeTakenLeavesAVisiblePicker)
{
    use_compositor(false);
    // The return type is spelled out because the two returns, an empty optional and an image,
    // would not deduce to one type.
    platform::sim::set_screen_script([](const platform::ScreenReadTarget& target) -> std::optional<platform::RgbaImage> {
        if (target.rect.left == 0)
            return std::nullopt;
        return picture_of(target);
    });
    start();
    EXPECT_EQ(reply("open_area_picker"), "null");
    // Only this display's read failed. Its picker must be visible at once, as a page without a
    // picture has nothing to wait for, while the other still opens hidden.
    auto without = *app().windows().get("area-picker-65537");
    EXPECT_TRUE(without.visible);
    EXPECT_EQ(without.url.find("backdrop"), std::string::npos);
    EXPECT_FALSE(app().windows().get("area-picker-131073")->visible);
}

TEST_F(PickerBackdrop, APageThatDrewItsPictureIsShownFocusedBelowTheBar)
{
    use_compositor(false);
    start();
    app().windows().show("recorder");
    reply("open_area_picker");
    // Opening the pickers lifts a visible bar, so the flag is cleared again here; when it is set
    // at the end, the ready event did it.
    app().windows().set_always_on_top("recorder", false);

    // Any window may send the event; only a hidden open picker is shown by it.
    app().events().emit("area-picker-ready", { { "label", "main" } });
    // The label is a number, which has to be ignored like the label of a window that is no picker.
    app().events().emit("area-picker-ready", { { "label", 7 } });
    EXPECT_FALSE(app().windows().get("recorder")->always_on_top);

    app().events().emit("area-picker-ready", { { "label", "area-picker-65537" } });
    auto shown = *app().windows().get("area-picker-65537");
    EXPECT_TRUE(shown.visible);
    EXPECT_TRUE(shown.focused);
    // Each picker waits for its own event; one page being ready does not show the others.
    EXPECT_FALSE(app().windows().get("area-picker-131073")->visible);
    EXPECT_TRUE(app().windows().get("recorder")->always_on_top) << "the bar is lifted above the shown picker";
}

}
}
