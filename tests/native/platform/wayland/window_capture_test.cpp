// Windows of Wayland programs, which the desktop's own dialog chooses: recorded and taken through
// the portal's window source on GNOME, refused with a sentence on sway, whose portal shares whole
// displays only. GNOME's dialog cannot be answered in a headless session: the test stores the
// record its "Remember this selection" leaves for the window (its application and title), as the
// session does for the display.
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "platform/capture_target.h"
#include "platform/desktop_window_choice.h"
#include "platform/frame_capture.h"
#include "platform/linux/portal_screencast.h"
#include "platform/platform_kind.h"
#include "platform/screen_reader.h"
#include "wayland_test_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace tovrenic::platform;
using namespace tovrenic::platform::wayland_test;
using namespace std::chrono_literals;

constexpr std::array<uint8_t, 3> kWindowColour { 0xD8, 0x60, 0x18 };
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 400;

// What GNOME Shell's JavaScript answers, as JSON; none when the shell did not run it.
std::optional<std::string> gnome_eval(const std::string& script)
{
    auto out = command_output(
        "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval '" + script + "' 2>/dev/null");
    const std::string start = "(true, '";
    if (!out.starts_with(start) || out.size() < start.size() + 3)
        return std::nullopt;
    return out.substr(start.size(), out.rfind("')") - start.size());
}

// The application id GNOME gives the window of the title, unquoted; none while it has no window.
std::optional<std::string> gnome_app_of(const std::string& title)
{
    auto answer = gnome_eval("(function () { const w = global.get_window_actors().map(a => a.meta_window)"
                             ".find(w => w.get_title() === \"" + title + "\"); if (!w) return null; "
                             "const app = imports.gi.Shell.WindowTracker.get_default().get_window_app(w); "
                             "return app ? app.get_id() : null; })()");
    if (!answer || answer->size() < 2 || answer->front() != '"')
        return std::nullopt;
    return answer->substr(1, answer->size() - 2);
}

// Stores what GNOME's portal keeps when the person shares the window and lets it remember that, under
// a new token, and the program's own record of the token.
bool remember_gnome_window(const std::string& app, const std::string& title)
{
    auto token = command_output("cat /proc/sys/kernel/random/uuid");
    while (!token.empty() && (token.back() == '\n'))
        token.pop_back();
    auto out = command_output("gdbus call --session -d org.freedesktop.impl.portal.PermissionStore -o "
                              "/org/freedesktop/impl/portal/PermissionStore -m "
                              "org.freedesktop.impl.portal.PermissionStore.Set screencast true "
        + token + " \"{'': ['yes']}\" \"<('GNOME', uint32 1, <(int64 0, int64 0, [(uint32 0, uint32 2, <('" + app
        + "', '" + title + "')>)])>)>\" 2>&1");
    if (!out.starts_with("()"))
        return false;
    portal::store_window_token(portal::restore_token_file(), token);
    return true;
}

size_t count_colour(std::span<const uint8_t> bgrx, const std::array<uint8_t, 3>& rgb)
{
    size_t count = 0;
    for (size_t at = 0; at + 3 < bgrx.size(); at += 4)
        count += bgrx_is(bgrx, at, rgb);
    return count;
}

std::string failure(const std::function<void()>& start)
{
    try {
        start();
    } catch (const tovrenic::core::AppError& error) {
        return error.what();
    }
    return {};
}

class WaylandWindowCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TOVRENIC_TEST_WAYLAND"))
            GTEST_SKIP() << "runs in the Wayland session of ./dev with-services --wayland";
        ASSERT_TRUE(wayland_session());
        m_config = std::filesystem::temp_directory_path() / ("tovrenic-window-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_config);
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
        grant_screen_sharing(m_config);
    }

    void TearDown() override
    {
        m_window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_config, ignored);
    }

    // The window of one colour, shown and remembered as shared on GNOME.
    void open_window()
    {
        m_window = std::make_unique<PatternWindow>("#D86018", std::to_string(kWidth) + "x" + std::to_string(kHeight));
        ASSERT_TRUE(m_window->drawn());
        std::optional<std::string> app;
        ASSERT_TRUE(wait_until([&] { return (app = gnome_app_of("Tovrenic test pattern")).has_value(); }, 20s));
        ASSERT_TRUE(remember_gnome_window(*app, "Tovrenic test pattern"));
    }

    CaptureTarget window_target() const
    {
        CaptureSource source;
        source.kind = CaptureSource::Kind::Window;
        source.window_id = kWindowChosenByDesktop;
        return resolve_capture_target(source, std::nullopt);
    }

    std::filesystem::path m_config;
    std::unique_ptr<PatternWindow> m_window;
};

TEST_F(WaylandWindowCapture, RecordingOfAWindowTheDesktopChoseHasItsSizeAndPixels)
{
    if (test_desktop() != "gnome")
        GTEST_SKIP() << "sway's portal shares no windows";
    EXPECT_TRUE(desktop_chooses_windows());
    open_window();
    auto display_token = portal::stored_restore_token(portal::restore_token_file(), portal::display_key(*primary_display()));
    auto asked = portal::stored_window_token(portal::restore_token_file());
    auto target = window_target();
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut);
    EXPECT_EQ(capture->slot()->width(), kWidth);
    EXPECT_EQ(capture->slot()->height(), kHeight);
    FrameRef frame;
    ASSERT_TRUE(wait_until([&] { return (frame = capture->slot()->latest()) != nullptr; }, 10s));
    EXPECT_EQ(count_colour(frame->pixels(), kWindowColour), size_t(kWidth) * kHeight);
    // The portal's token (GNOME's hands the same one back) is the window's; the display's stays as
    // it was.
    EXPECT_EQ(portal::stored_window_token(portal::restore_token_file()), asked);
    EXPECT_EQ(portal::stored_restore_token(portal::restore_token_file(), portal::display_key(*primary_display())),
        display_token);
}

// A window made narrower while it is recorded keeps the recording's size: it is scaled into it with
// its proportions, black beside it.
TEST_F(WaylandWindowCapture, WindowResizedWhileRecordedIsFittedIntoTheFirstSize)
{
    if (test_desktop() != "gnome")
        GTEST_SKIP() << "sway's portal shares no windows";
    open_window();
    auto target = window_target();
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut);
    ASSERT_EQ(capture->slot()->width(), kWidth);
    ASSERT_TRUE(gnome_eval("(function () { const w = global.get_window_actors().map(a => a.meta_window)"
                           ".find(w => w.get_title() === \"Tovrenic test pattern\"); "
                           "w.move_resize_frame(true, 0, 0, 320, 400); return true; })()"));
    FrameRef frame;
    EXPECT_TRUE(wait_until(
        [&] {
            frame = capture->slot()->latest();
            return frame && count_colour(frame->pixels(), kWindowColour) == size_t(320) * kHeight;
        },
        10s))
        << (frame ? count_colour(frame->pixels(), kWindowColour) : 0) << " pixels of the window";
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), kWidth);
    EXPECT_EQ(frame->height(), kHeight);
    auto at = [&](uint32_t x, uint32_t y) { return (size_t(y) * kWidth + x) * 4; };
    EXPECT_TRUE(bgrx_is(frame->pixels(), at(320, 200), kWindowColour));
    EXPECT_TRUE(bgrx_is(frame->pixels(), at(10, 200), { 0, 0, 0 }));
    EXPECT_TRUE(bgrx_is(frame->pixels(), at(630, 200), { 0, 0, 0 }));
}

TEST_F(WaylandWindowCapture, ScreenshotOfAWindowTheDesktopChoseIsTheWindow)
{
    if (test_desktop() != "gnome")
        GTEST_SKIP() << "sway's portal shares no windows";
    open_window();
    ScreenReadTarget target;
    target.kind = ScreenReadTarget::Kind::Window;
    target.window = kWindowChosenByDesktop;
    auto reader = open_screen_reader(target);
    auto picture = reader->read();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, kWidth);
    EXPECT_EQ(picture->height, kHeight);
    size_t matching = 0;
    for (size_t at = 0; at + 3 < picture->pixels.size(); at += 4)
        matching += picture->pixels[at] == kWindowColour[0] && picture->pixels[at + 1] == kWindowColour[1]
            && picture->pixels[at + 2] == kWindowColour[2];
    EXPECT_EQ(matching, size_t(kWidth) * kHeight);
}

// Opening the window picker forgets the window last chosen, so that choosing "a window of another
// program" again asks the desktop's dialog again; the displays' tokens stay.
TEST_F(WaylandWindowCapture, ForgettingTheChosenWindowLeavesTheDisplays)
{
    auto file = portal::restore_token_file();
    portal::store_restore_token(file, "0,0 640x480", "2b1e5c9e-7f7a-4d0a-9d39-4a8f0c3b6e11");
    portal::store_window_token(file, "5d6f1c1e-7f7a-4d0a-9d39-4a8f0c3b6e11");
    forget_window_chosen_by_desktop();
    EXPECT_FALSE(portal::stored_window_token(file));
    EXPECT_EQ(portal::stored_restore_token(file, "0,0 640x480"), "2b1e5c9e-7f7a-4d0a-9d39-4a8f0c3b6e11");
}

TEST_F(WaylandWindowCapture, PortalOfDisplaysOnlyOffersNoWindowAndSaysSo)
{
    if (test_desktop() == "gnome")
        GTEST_SKIP() << "GNOME's portal shares windows";
    EXPECT_FALSE(desktop_chooses_windows());
    auto target = window_target();
    EXPECT_EQ(failure([&] { start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut); }),
        "This desktop's portal shares whole displays only, not single windows, so a window of a Wayland program "
        "cannot be recorded. Record its display or an area of it instead.");
    ScreenReadTarget read;
    read.kind = ScreenReadTarget::Kind::Window;
    read.window = kWindowChosenByDesktop;
    EXPECT_EQ(failure([&] { open_screen_reader(read); }),
        "This desktop's portal shares whole displays only, not single windows, so a window of a Wayland program "
        "cannot be captured. Capture its display or an area of it instead.");
}

}
