// Captures of a Wayland session through the desktop portal: the headless desktops of
// ./dev with-services --wayland [gnome], one output, a native Wayland window of one colour filling it, and
// windows of this process shown through Xwayland, which no capture may show.
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "platform/capture_target.h"
#include "platform/window.h"
#include "platform/display.h"
#include "platform/frame_capture.h"
#include "platform/linux/portal_screencast.h"
#include "platform/linux/wayland_capture.h"
#include "platform/platform_kind.h"
#include "platform/screen_reader.h"
#include "platform/stream_pointer.h"
#include "wayland_test_support.h"


#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace tovrenic::platform;
using namespace tovrenic::platform::wayland_test;
using namespace std::chrono_literals;

constexpr std::array<uint8_t, 3> kPattern { 0x1E, 0x90, 0xC8 };
constexpr std::array<uint8_t, 3> kMarker { 0x20, 0xC0, 0x40 };

// The compositor's own picture of one pixel: grim on sway, the shell's screenshot on GNOME.
std::optional<std::array<uint8_t, 3>> output_pixel(int x, int y)
{
    std::string area = std::to_string(x) + " " + std::to_string(y) + " 1 1";
    std::string command = "grim -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' -t ppm - 2>/dev/null";
    if (test_desktop() == "gnome") {
        auto file = std::filesystem::temp_directory_path() / ("tovrenic-pixel-" + std::to_string(getpid()) + ".png");
        command = "gdbus call --session -d org.gnome.Shell.Screenshot -o /org/gnome/Shell/Screenshot -m "
                  "org.gnome.Shell.Screenshot.ScreenshotArea "
            + area + " false '" + file.string() + "' >/dev/null 2>&1 && convert '" + file.string()
            + "' -depth 8 ppm:- 2>/dev/null; rm -f '" + file.string() + "'";
    }
    auto bytes = command_output(command);
    if (bytes.size() < 3)
        return std::nullopt;
    auto tail = bytes.substr(bytes.size() - 3);
    return std::array<uint8_t, 3> { uint8_t(tail[0]), uint8_t(tail[1]), uint8_t(tail[2]) };
}

// Pixels of a BGRX frame that have the colour.
size_t count_bgra(std::span<const uint8_t> pixels, const std::array<uint8_t, 3>& rgb)
{
    size_t count = 0;
    for (size_t at = 0; at + 3 < pixels.size(); at += 4)
        count += bgrx_is(pixels, at, rgb);
    return count;
}

size_t count_rgba(const RgbaImage& image, const std::array<uint8_t, 3>& rgb)
{
    size_t count = 0;
    for (size_t at = 0; at + 3 < image.pixels.size(); at += 4)
        count += image.pixels[at] == rgb[0] && image.pixels[at + 1] == rgb[1] && image.pixels[at + 2] == rgb[2];
    return count;
}

// Moves GNOME Shell's pointer to the desktop point through a virtual pointer of the shell, as a
// person's mouse moves it; false when the shell did not take it.
bool move_gnome_pointer(int x, int y)
{
    std::string script = "(function () { const C = imports.gi.Clutter; if (!global.tovrenicPointer) "
                         "global.tovrenicPointer = C.get_default_backend().get_default_seat()"
                         ".create_virtual_device(C.InputDeviceType.POINTER_DEVICE); "
                         "global.tovrenicPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), "
        + std::to_string(x) + ", " + std::to_string(y) + "); return true; })()";
    auto out = command_output("gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval '"
        + script + "' 2>/dev/null");
    return out.starts_with("(true, 'true')");
}

// Pixels of the frame's square of `side` from the point that are not the pattern's colour.
size_t drawn_near(const Frame& frame, int x, int y, int side)
{
    size_t count = 0;
    for (int py = std::max(y, 0); py < std::min(y + side, int(frame.height())); ++py) {
        for (int px = std::max(x, 0); px < std::min(x + side, int(frame.width())); ++px)
            count += !bgrx_is(frame.pixels(), (size_t(py) * frame.width() + size_t(px)) * 4, kPattern);
    }
    return count;
}

// The screen casts' sessions started on the session bus while it lives, as dbus-monitor sees their
// CreateSession calls to the portal.
class SessionCount {
public:
    SessionCount()
        : m_log(std::filesystem::temp_directory_path() / ("tovrenic-sessions-" + std::to_string(getpid()) + ".log"))
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string rule = "type='method_call',interface='org.freedesktop.portal.ScreenCast',member='CreateSession'";
        char* argv[] = { const_cast<char*>("dbus-monitor"), const_cast<char*>("--session"), rule.data(), nullptr };
        if (posix_spawnp(&m_pid, "dbus-monitor", &actions, nullptr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SessionCount()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(m_log, ignored);
    }
    SessionCount(const SessionCount&) = delete;
    SessionCount& operator=(const SessionCount&) = delete;

    // Watching: the monitor has written its first lines (its own name on the bus).
    bool watching() const
    {
        return m_pid > 0 && wait_until([&] { return !log().empty(); }, 10s);
    }

    size_t sessions() const
    {
        auto text = log();
        size_t count = 0;
        for (size_t at = text.find("member=CreateSession"); at != std::string::npos;
             at = text.find("member=CreateSession", at + 1))
            ++count;
        return count;
    }

private:
    std::string log() const
    {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path m_log;
    pid_t m_pid = 0;
};

// The PipeWire nodes of the desktop's screen casts (the video they offer), by id.
std::vector<std::string> screen_cast_nodes()
{
    auto listing = command_output("pw-cli ls Node 2>/dev/null");
    std::vector<std::string> nodes;
    std::string id;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (auto found = line.find("id "); found != std::string::npos && line.find("type PipeWire") != std::string::npos)
            id = line.substr(found + 3, line.find(',', found) - found - 3);
        else if (line.find("media.class = \"Stream/Output/Video\"") != std::string::npos
            || line.find("media.class = \"Video/Source\"") != std::string::npos)
            nodes.push_back(id);
    }
    return nodes;
}

class WaylandCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TOVRENIC_TEST_WAYLAND"))
            GTEST_SKIP() << "runs in the Wayland session of ./dev with-services --wayland";
        ASSERT_TRUE(wayland_session());
        m_config = std::filesystem::temp_directory_path() / ("tovrenic-wayland-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_config);
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
        grant_screen_sharing(m_config);
        auto monitor = primary_display();
        ASSERT_TRUE(monitor);
        m_monitor = *monitor;
        m_pattern = std::make_unique<PatternWindow>();
        ASSERT_TRUE(m_pattern->drawn());
        // The compositor shows it.
        ASSERT_TRUE(wait_until([&] { return output_pixel(m_monitor.width() / 2, m_monitor.height() / 2) == kPattern; }));
    }

    void TearDown() override
    {
        wayland::close_kept_screen_casts();
        m_pattern.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_config, ignored);
    }

    CaptureTarget display_target() const
    {
        CaptureTarget target;
        target.monitor = m_monitor;
        target.output_width = uint32_t(m_monitor.width());
        target.output_height = uint32_t(m_monitor.height());
        return target;
    }

    // The next frame that shows the pattern in its centre, after `after`.
    FrameRef pattern_frame(FrameCapture& capture, std::chrono::steady_clock::time_point after = {})
    {
        FrameRef found;
        wait_until([&] {
            auto frame = capture.slot()->latest();
            if (!frame || frame->arrival <= after)
                return false;
            size_t centre = (size_t(frame->height() / 2) * frame->width() + frame->width() / 2) * 4;
            if (!bgrx_is(frame->pixels(), centre, kPattern))
                return false;
            found = frame;
            return true;
        });
        return found;
    }

    void expect_recording_paints_over_our_window(bool shown_before);

    std::filesystem::path m_config;
    MonitorRecord m_monitor;
    std::unique_ptr<PatternWindow> m_pattern;
};

TEST_F(WaylandCapture, DisplayRecordingShowsTheWaylandWindow)
{
    auto target = display_target();
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut);
    auto frame = pattern_frame(*capture);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), uint32_t(m_monitor.width()));
    EXPECT_EQ(frame->height(), uint32_t(m_monitor.height()));
    EXPECT_EQ(count_bgra(frame->pixels(), kPattern), size_t(frame->width()) * frame->height());
}

TEST_F(WaylandCapture, AreaRecordingHasTheAreaSizeAndItsPixels)
{
    auto target = display_target();
    target.crop = CropRect { 100, 50, 322, 240 };
    target.output_width = 322;
    target.output_height = 240;
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut);
    auto frame = pattern_frame(*capture);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 322u);
    EXPECT_EQ(frame->height(), 240u);
    EXPECT_EQ(count_bgra(frame->pixels(), kPattern), size_t(322) * 240);
}

TEST_F(WaylandCapture, ScreenshotOfAnAreaEqualsThePattern)
{
    ScreenReadTarget target;
    target.rect = { m_monitor.left + 40, m_monitor.top + 30, m_monitor.left + 440, m_monitor.top + 330 };
    target.single_frame = true;
    auto picture = open_screen_reader(target)->read();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 400u);
    EXPECT_EQ(picture->height, 300u);
    EXPECT_EQ(count_rgba(*picture, kPattern), size_t(400) * 300);
}

TEST_F(WaylandCapture, ScreenshotLeavesOwnWindowsOut)
{
    OwnWindow own(200, 150, 300, 200);
    own.show();
    ASSERT_TRUE(wait_until([&] { return output_pixel(350, 250) == kOwn; }));
    ScreenReadTarget target;
    target.rect = { m_monitor.left, m_monitor.top, m_monitor.right, m_monitor.bottom };
    target.hidden = own_windows();
    ASSERT_EQ(target.hidden, std::vector<WindowId> { own.id() });
    target.single_frame = true;
    auto picture = open_screen_reader(target)->read();
    ASSERT_TRUE(picture);
    EXPECT_EQ(count_rgba(*picture, kOwn), 0u);
    EXPECT_EQ(count_rgba(*picture, kPattern), size_t(picture->width) * picture->height);
    // And it is back on the screen afterwards.
    EXPECT_TRUE(wait_until([&] { return output_pixel(350, 250) == kOwn; }));
}

// The first screenshot's screen cast stays open for the next ones, which neither ask the desktop
// nor start a cast again, and still leave the program's windows out.
TEST_F(WaylandCapture, ScreenshotsOfADisplayShareOneScreenCast)
{
    SessionCount count;
    ASSERT_TRUE(count.watching());
    OwnWindow own(200, 150, 300, 200);
    own.show();
    ASSERT_TRUE(wait_until([&] { return output_pixel(350, 250) == kOwn; }));
    for (int shot = 0; shot < 3; ++shot) {
        ScreenReadTarget target;
        target.rect = { m_monitor.left, m_monitor.top, m_monitor.right, m_monitor.bottom };
        target.hidden = own_windows();
        target.single_frame = true;
        auto started = std::chrono::steady_clock::now();
        auto picture = open_screen_reader(target)->read();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        RecordProperty("screenshot" + std::to_string(shot) + "_ms", std::to_string(took.count()));
        ASSERT_TRUE(picture) << "screenshot " << shot;
        EXPECT_EQ(count_rgba(*picture, kOwn), 0u) << "screenshot " << shot;
        EXPECT_EQ(count_rgba(*picture, kPattern), size_t(picture->width) * picture->height) << "screenshot " << shot;
        ASSERT_TRUE(wait_until([&] { return output_pixel(350, 250) == kOwn; }));
    }
    EXPECT_EQ(count.sessions(), 1u);
}

// A kept cast that the desktop ends (its stream goes away) gives way to a new one at the next
// screenshot, which works as the first did.
TEST_F(WaylandCapture, ScreenshotAfterTheDesktopEndedTheKeptCastStartsANewOne)
{
    SessionCount count;
    ASSERT_TRUE(count.watching());
    ScreenReadTarget target;
    target.rect = { m_monitor.left + 40, m_monitor.top + 30, m_monitor.left + 440, m_monitor.top + 330 };
    target.single_frame = true;
    ASSERT_TRUE(open_screen_reader(target)->read());
    auto nodes = screen_cast_nodes();
    ASSERT_FALSE(nodes.empty()) << command_output("pw-cli ls Node 2>&1");
    for (const auto& node : nodes)
        command_output("pw-cli destroy " + node + " 2>&1");
    ASSERT_TRUE(wait_until([] { return screen_cast_nodes().empty(); }, 10s));
    auto picture = open_screen_reader(target)->read();
    ASSERT_TRUE(picture);
    EXPECT_EQ(count_rgba(*picture, kPattern), size_t(400) * 300);
    EXPECT_EQ(count.sessions(), 2u);
}

// An X11 program's window (xterm), which GNOME's window manager decorates with a title bar through
// Xwayland: its screenshot and its recording take the same rectangle, the
// decoration included; the recording at the even size just below.
TEST_F(WaylandCapture, WindowScreenshotAndRecordingOfAnX11WindowAgreeInSize)
{
    std::string title = "tovrenic-framed-" + std::to_string(getpid());
    pid_t xterm = 0;
    char* argv[] = { const_cast<char*>("xterm"), const_cast<char*>("-geometry"), const_cast<char*>("60x12+200+200"),
        const_cast<char*>("-title"), title.data(), nullptr };
    ASSERT_EQ(posix_spawnp(&xterm, "xterm", nullptr, nullptr, argv, environ), 0);
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop { xterm };
    std::optional<WindowId> window;
    std::optional<PixelRect> frame;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto id : window_server().top_level_windows()) {
                if (window_server().window_title(id) == title)
                    window = id;
            }
            frame = window ? window_frame_bounds(*window) : std::nullopt;
            // GNOME's window manager decorates it (sway draws its decoration outside X11).
            return frame
                && (test_desktop() != "gnome"
                    || command_output("xprop -id " + std::to_string(*window) + " _NET_FRAME_EXTENTS").find(" = ")
                        != std::string::npos);
        },
        20s));
    ScreenReadTarget read;
    read.kind = ScreenReadTarget::Kind::Window;
    read.window = *window;
    auto reader = open_screen_reader(read);
    std::optional<RgbaImage> picture;
    ASSERT_TRUE(wait_until([&] { return (picture = reader->read()).has_value(); }, 10s));
    frame = window_frame_bounds(*window);
    ASSERT_TRUE(frame);
    EXPECT_EQ(picture->width, uint32_t(frame->right - frame->left));
    EXPECT_EQ(picture->height, uint32_t(frame->bottom - frame->top));
    CaptureSource source;
    source.kind = CaptureSource::Kind::Window;
    source.window_id = *window;
    auto target = resolve_capture_target(source, std::nullopt);
    auto size = capture_frame_size(target);
    EXPECT_EQ(size.width, picture->width & ~1u);
    EXPECT_EQ(size.height, picture->height & ~1u);
    auto capture = start_frame_capture(target, size, 30, PointerInFrames::LeftOut);
    FrameRef recorded;
    ASSERT_TRUE(wait_until([&] { return (recorded = capture->slot()->latest()) != nullptr; }, 10s));
    EXPECT_EQ(recorded->width(), size.width);
    EXPECT_EQ(recorded->height(), size.height);
}

// A recording paints the program's window over with the display beneath it, never black, whether
// the window came on the screen after the recording started or was there before.
void WaylandCapture::expect_recording_paints_over_our_window(bool shown_before)
{
    OwnWindow own(200, 150, 300, 200);
    if (shown_before) {
        own.show();
        ASSERT_TRUE(wait_until([&] { return output_pixel(350, 250) == kOwn; }));
    }
    auto target = display_target();
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut, { own.id() });
    ASSERT_TRUE(pattern_frame(*capture));
    if (!shown_before)
        own.show();
    // On the screen (back, once the first picture came, when it was shown before).
    ASSERT_TRUE(wait_until([&] { return output_pixel(350, 250) == kOwn; }));
    // A marker window that is not the program's comes up after that: a frame that shows it was
    // made while the program's window was on the output.
    OwnWindow marker(0, 0, 40, 40, kMarker);
    marker.show();
    FrameRef frame;
    ASSERT_TRUE(wait_until([&] {
        frame = capture->slot()->latest();
        return frame && bgrx_is(frame->pixels(), (size_t(20) * frame->width() + 20) * 4, kMarker);
    }));
    EXPECT_EQ(count_bgra(frame->pixels(), kOwn), 0u);
    EXPECT_EQ(count_bgra(frame->pixels(), { 0, 0, 0 }), 0u);
    EXPECT_EQ(count_bgra(frame->pixels(), kMarker), size_t(40) * 40);
    EXPECT_EQ(count_bgra(frame->pixels(), kPattern), size_t(frame->width()) * frame->height() - 40 * 40);
}

// A window shown after the recording started is painted over with what the stream showed before it came.
TEST_F(WaylandCapture, RecordingPaintsOwnWindowsOverWithTheDisplayBeneath)
{
    expect_recording_paints_over_our_window(false);
}

// A window of the program that is on the screen before the recording starts: the stream has never
// shown what lies beneath it, so it is off the screen for the first picture, and painted over with
// that picture afterwards; never black.
TEST_F(WaylandCapture, RecordingOfOwnWindowsShownBeforeItStartsHasNoBlack)
{
    expect_recording_paints_over_our_window(true);
}

TEST_F(WaylandCapture, RestoreTokenIsKeptForTheDisplay)
{
    auto target = display_target();
    {
        auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut);
        ASSERT_TRUE(pattern_frame(*capture));
    }
    auto file = portal::restore_token_file();
    ASSERT_TRUE(std::filesystem::exists(file));
    auto first = portal::stored_restore_token(file, portal::display_key(m_monitor));
    ASSERT_TRUE(first);
    // The next session is started from it, and the portal hands a new one. The screen has not
    // changed since the first session: its stream has a picture all the same.
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::LeftOut);
    ASSERT_TRUE(pattern_frame(*capture));
    auto second = portal::stored_restore_token(file, portal::display_key(m_monitor));
    ASSERT_TRUE(second);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::group_read,
        std::filesystem::perms::none);
}

TEST_F(WaylandCapture, RecordingFollowsThePointerOverWaylandWindows)
{
    if (test_desktop() != "gnome")
        GTEST_SKIP() << "sway's portal offers no pointer metadata: recordings there read the pointer through Xwayland";
    auto target = display_target();
    auto capture = start_frame_capture(target, capture_frame_size(target), 30, PointerInFrames::Drawn);
    ASSERT_TRUE(pattern_frame(*capture));
    // Over the Wayland pattern window, where Xwayland does not see the pointer: the positions come
    // from the stream, and the stream's pointer picture is drawn there and nowhere else.
    struct Place {
        int x;
        int y;
    };
    std::optional<Place> before;
    for (Place place : { Place { 300, 200 }, Place { 1500, 900 }, Place { 40, 1000 } }) {
        ASSERT_TRUE(move_gnome_pointer(place.x, place.y));
        std::optional<std::pair<double, double>> seen;
        EXPECT_TRUE(wait_until(
            [&] {
                seen = recording_pointer_position();
                return seen && std::abs(seen->first - place.x) < 1 && std::abs(seen->second - place.y) < 1;
            },
            10s))
            << "the pointer was moved to " << place.x << "," << place.y << " and read at "
            << (seen ? std::to_string(seen->first) + "," + std::to_string(seen->second) : "nothing");
        FrameRef frame;
        EXPECT_TRUE(wait_until(
            [&] {
                frame = capture->slot()->latest();
                return frame && drawn_near(*frame, place.x - 4, place.y - 4, 24) > 20
                    && (!before || drawn_near(*frame, before->x - 4, before->y - 4, 24) == 0);
            },
            10s))
            << "no pointer drawn at " << place.x << "," << place.y << " alone";
        before = place;
    }
    capture.reset();
    EXPECT_FALSE(StreamPointer::position());
}

}
