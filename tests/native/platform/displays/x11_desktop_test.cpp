/*
 * Runs the display, window list, preview and capture target code against a real X server.
 * TestX11Client plays the other application: a test opens, covers, iconifies or closes windows
 * through it, then asks the platform functions what they see. Those changes take effect at their
 * own pace, so tests poll with wait_until before they judge. The fixture clears the settings that
 * would change the answers and skips where no server can be reached; DesktopSettings lends the
 * server other settings for one scope and puts the old resources back.
 */
#include "command_output.h"
#include "core/app_error.h"
#include "platform/capture_target.h"
#include "platform/display.h"
#include "platform/png_image.h"
#include "platform/window_list.h"
#include "x11_test_client.h"
#include "read_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

using namespace tovrenic::platform;
namespace fs = std::filesystem;

extern char** environ;

using tovrenic::test_support::read_text;

namespace {

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values left in the environment would choose another platform or scale, so each test
        // starts without them.
        unsetenv("TOVRENIC_PLATFORM");
        unsetenv("TOVRENIC_SCALE");
        if (!std::getenv("DISPLAY") || !m_client.connected())
            GTEST_SKIP() << "no X server";
        // Set only once the test is sure to run, so an empty path tells TearDown there is nothing
        // to remove. The process id keeps runs at the same time apart.
        m_previews = fs::temp_directory_path() / ("tovrenic-x11-previews-" + std::to_string(getpid()));
    }

    void TearDown() override
    {
        if (!m_previews.empty())
            fs::remove_all(m_previews);
    }

    static int expected_monitors()
    {
        // A run with two monitors sets this to 2, which turns on the checks of the second one;
        // unset means one monitor.
        const char* count = std::getenv("TOVRENIC_TEST_MONITORS");
        return count ? std::atoi(count) : 1;
    }

    static std::optional<TopWindow> listed(WindowId id)
    {
        // The limits of 1 x 1 keep the size filter out of the question, so a missing window is
        // missing for another reason.
        for (auto& window : list_top_windows(1, 1)) {
            if (window.id == id)
                return window;
        }
        return std::nullopt;
    }

    static bool managed(WindowId id)
    {
        // Being enumerated is not enough: the window must also count as visible, which may come
        // later than its creation.
        auto all = enum_top_level_windows();
        return std::find(all.begin(), all.end(), id) != all.end() && window_traits_visible(id);
    }

    bool viewable(Window window)
    {
        // Asks the server itself, not the platform code, so it also works for override-redirect
        // windows that no window manager handles. The call gives 0 when it fails, and IsViewable
        // needs the window and its ancestors to be mapped.
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_client.display(), window, &attributes) && attributes.map_state == IsViewable;
    }

    static bool window_traits_visible(WindowId id) { return window_server().window_traits(id).visible; }

    TestX11Client m_client;
    fs::path m_previews;
};

// Runs a program for the length of a scope: the constructor looks it up on PATH and starts it, the
// destructor ends it and waits. When the start fails, pid() is 0, which the test has to check.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> arguments)
    {
        // These pointers lead into the strings of the parameter, so the strings must stay
        // unchanged until the program has been started.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
    }
    ~ChildProcess()
    {
        // kill() with 0 would signal the test's own process group, so a failed start must end
        // here.
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        // Without the wait the ended child would stay a zombie for as long as the tests run.
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

}

TEST_F(X11Desktop, ListsTheMonitorsPrimaryFirst)
{
    auto monitors = enumerate_monitors();
    ASSERT_EQ(int(monitors.size()), expected_monitors());
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].left, 0);
    EXPECT_EQ(monitors[0].top, 0);
    EXPECT_EQ(monitors[0].width(), 1920);
    EXPECT_EQ(monitors[0].height(), 1080);
    EXPECT_EQ(monitors[0].scale, 1.0);
    if (expected_monitors() == 2) {
        EXPECT_EQ(monitors[0].name, "DUMMY0");
        EXPECT_EQ(monitors[1].name, "MonB");
        EXPECT_EQ(monitors[1].left, 1920);
        EXPECT_EQ(monitors[1].width(), 1280);
        EXPECT_EQ(monitors[1].height(), 720);
        EXPECT_FALSE(monitors[1].primary);
        EXPECT_NE(monitors[0].id, monitors[1].id);
    }

    auto reply = describe_displays();
    ASSERT_EQ(int(reply.size()), expected_monitors());
    // The reply keeps the order of the monitors, so index i means the same display in both.
    for (size_t i = 0; i < monitors.size(); ++i)
        EXPECT_EQ(reply[i]["id"], monitors[i].id);
    EXPECT_EQ(reply[0]["isMain"], true);
    EXPECT_EQ(reply[0]["isBuiltin"], false);
    EXPECT_EQ(display_logical_bounds(monitors[0].id), (Rect { 0, 0, 1920, 1080 }));
}

TEST_F(X11Desktop, TakesTheScaleFromTheSettingWhereTheServerHasNone)
{
    setenv("TOVRENIC_SCALE", "1.5", 1);
    auto every = enumerate_monitors();
    for (auto& monitor : every)
        EXPECT_EQ(monitor.scale, 1.5) << monitor.name;
    // The reply is in logical units: 1920 / 1.5 = 1280.
    EXPECT_EQ(describe_displays()[0]["width"], 1280);

    if (expected_monitors() == 2) {
        // A list gives scales by monitor name. The first monitor is not in it and stays at 1.0,
        // and the entry for a name that no monitor has changes nothing.
        setenv("TOVRENIC_SCALE", "MonB=2,Nothing=3", 1);
        auto named = enumerate_monitors();
        EXPECT_EQ(named[0].scale, 1.0);
        EXPECT_EQ(named[1].scale, 2.0);
        // Position and size are both divided by the monitor's own scale of 2: left 1920 / 2 = 960,
        // width 1280 / 2 = 640, height 720 / 2 = 360.
        EXPECT_EQ(display_logical_bounds(named[1].id), (Rect { 960, 0, 640, 360 }));
    }
    // Text that is neither a number nor a list falls back to 1.0.
    setenv("TOVRENIC_SCALE", "fast", 1);
    EXPECT_EQ(enumerate_monitors()[0].scale, 1.0);
}

// While it lives, the desktop's settings as an XSETTINGS manager hands them to GTK (one window
// scale, when given) and the server's resources as a desktop's start-up loads them.
class DesktopSettings {
public:
    DesktopSettings(Display* display, std::optional<int32_t> window_scale, const std::string& resources)
        : m_display(display)
    {
        Window root = DefaultRootWindow(m_display);
        // Has to be read before the property is replaced below, as the destructor puts this value
        // back.
        m_resources_before = read_resources();
        XChangeProperty(m_display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
        if (window_scale) {
            // One integer setting, little-endian: header, type, name, its serial and the value.
            std::string name = "Gdk/WindowScalingFactor";
            // These 16 bytes are the byte order with its padding, a serial of 1, a count of 1,
            // then the type with its padding and the name's length in two bytes. The name has 23
            // characters, so its length fits the low byte.
            std::string bytes { '\0', '\0', '\0', '\0', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, char(name.size()), 0 };
            bytes += name;
            // Fills the name up to a multiple of four: 23 characters need (4 - 3) % 4 = 1 zero
            // byte. The outer remainder makes it 0, not 4, for a name that already fits.
            bytes.append((4 - name.size() % 4) % 4, '\0');
            bytes.append({ 1, 0, 0, 0 });
            // Lowest byte first, to match the byte order in the header: a scale of 2 becomes 2, 0,
            // 0, 0.
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(char((uint32_t(*window_scale) >> shift) & 0xff));
            m_manager = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
            Atom settings = XInternAtom(m_display, "_XSETTINGS_SETTINGS", False);
            // The settings are written before the selection is claimed, so whoever finds the owner
            // finds its settings as well.
            XChangeProperty(m_display, m_manager, settings, settings, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
            auto selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(m_display));
            XSetSelectionOwner(m_display, XInternAtom(m_display, selection.c_str(), False), m_manager, CurrentTime);
        }
        XSync(m_display, False);
    }
    ~DesktopSettings()
    {
        Window root = DefaultRootWindow(m_display);
        // No value means the property did not exist before, so it is deleted instead of being left
        // empty.
        if (m_resources_before)
            XChangeProperty(m_display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(m_resources_before->data()), int(m_resources_before->size()));
        else
            XDeleteProperty(m_display, root, XA_RESOURCE_MANAGER);
        // The selection goes with its owner window, so the next case starts without a settings
        // manager.
        if (m_manager)
            XDestroyWindow(m_display, m_manager);
        XSync(m_display, False);
    }
    // A copy would restore the resources and destroy the window a second time.
    DesktopSettings(const DesktopSettings&) = delete;
    DesktopSettings& operator=(const DesktopSettings&) = delete;

private:
    std::optional<std::string> read_resources()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is counted in units of four bytes, so 1 << 16 reads up to 256 KiB from the
        // start. A property that does not exist leaves data null even though the call succeeds.
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER, 0, 1 << 16, False,
                XA_STRING, &type, &format, &count, &after, &data)
                != Success
            || !data)
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return text;
    }

    Display* m_display;
    Window m_manager = 0;
    std::optional<std::string> m_resources_before;
};

// Compares the scale of enumerate_monitors() with the one a GTK program reports under the same
// settings, and both with the expected value. The second case shows that a large font resolution
// alone does not scale windows, the last that GDK_SCALE wins over the desktop's setting.
TEST_F(X11Desktop, TheScaleIsTheOneGtkPlacesItsWindowsAt)
{
    struct Case {
        const char* what;
        std::optional<int32_t> window_scale;
        const char* resources;
        const char* gdk_scale;
        double scale;
    };
    const Case cases[] = {
        { "nothing set", std::nullopt, "", nullptr, 1.0 },
        { "a large font only", std::nullopt, "Xft.dpi:\t192\n", nullptr, 1.0 },
        { "the desktop's window scale", 2, "Xft.dpi:\t192\n", nullptr, 2.0 },
        { "a window scale under GDK_SCALE", 2, "", "1", 1.0 },
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the old resources are back before the next case saves
        // and replaces them.
        DesktopSettings settings(m_client.display(), c.window_scale, c.resources);
        // Set in this process because the GTK program started below inherits it, so both sides see
        // the same value.
        if (c.gdk_scale)
            setenv("GDK_SCALE", c.gdk_scale, 1);
        else
            unsetenv("GDK_SCALE");
        auto monitors = enumerate_monitors();
        std::istringstream gtk(tovrenic::test_support::command_output(TOVRENIC_GTK_WINDOW_SCALE " 2>/dev/null"));
        std::vector<double> gtk_scales;
        for (int scale = 0; gtk >> scale;)
            gtk_scales.push_back(scale);
        // Asked while GDK_SCALE is still set, since the bounds depend on the scale too. For a
        // width of 1920 and a scale of 2 the check below expects 960.
        auto bounds = display_logical_bounds(monitors.at(0).id);
        unsetenv("GDK_SCALE");
        EXPECT_EQ(bounds.width, (monitors[0].right - monitors[0].left) / c.scale) << c.what;
        // GTK places every window of an X screen at one scale.
        ASSERT_FALSE(gtk_scales.empty()) << c.what;
        for (const auto& monitor : monitors) {
            EXPECT_EQ(monitor.scale, gtk_scales.front()) << c.what << ": " << monitor.name;
            EXPECT_EQ(monitor.scale, c.scale) << c.what << ": " << monitor.name;
        }
    }
}

TEST_F(X11Desktop, MarksTheDisplayUnderThePointer)
{
    // The server keeps the pointer on the outputs it drives, so the primary is where it can be put.
    auto ids = list_display_ids();
    m_client.warp_pointer(300, 200);
    EXPECT_EQ(display_under_cursor(ids), ids.front());
    auto cursor = cursor_position_logical();
    ASSERT_TRUE(cursor);
    // Logical and server coordinates are the same at scale 1, so the pointer is expected exactly
    // where it was put.
    EXPECT_EQ(cursor->first, 300);
    auto reply = describe_displays();
    EXPECT_EQ(reply[0]["hasPointer"], true);
    if (expected_monitors() == 2) {
        EXPECT_EQ(reply[1]["hasPointer"], false);
    }
}

// Each of the other four windows differs from the normal one in a trait that should keep it off
// the list: the process, the type, the parent window or the size.
TEST_F(X11Desktop, LeavesOutOwnToolAndTransientWindows)
{
    std::string tag = std::to_string(getpid());
    Window normal = m_client.open({ .title = "normal " + tag, .x = 60, .y = 60 });
    Window own = m_client.open({ .title = "own " + tag, .x = 300, .y = 60, .with_own_pid = true });
    Window utility = m_client.open({ .title = "utility " + tag, .x = 60, .y = 300,
        .window_type = "_NET_WM_WINDOW_TYPE_UTILITY" });
    Window transient = m_client.open({ .title = "transient " + tag, .x = 300, .y = 300, .transient_for = normal });
    Window small = m_client.open({ .title = "small " + tag, .x = 600, .y = 300, .width = 60, .height = 30 });
    // All five must be up before the list is taken; otherwise a window could be absent only
    // because it was late.
    for (Window window : { normal, own, utility, transient, small })
        ASSERT_TRUE(wait_until([&] { return managed(window); })) << window;

    // The small window, 60 x 30, lies under both limits, while the others have the default 200 x
    // 150.
    auto windows = list_top_windows(120, 80);
    auto has = [&](Window window) {
        return std::any_of(windows.begin(), windows.end(), [&](auto& w) { return w.id == window; });
    };
    EXPECT_TRUE(has(normal));
    EXPECT_FALSE(has(own));
    EXPECT_FALSE(has(utility));
    EXPECT_FALSE(has(transient));
    EXPECT_FALSE(has(small));

    auto entry = listed(normal);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "normal " + tag);
    EXPECT_EQ(entry->app_name, "probe-app");
    // At least, not exactly: a window manager may add a border and a title bar to the 200 x 150
    // contents.
    EXPECT_GE(entry->frame_bounds.right - entry->frame_bounds.left, 200);
    EXPECT_GE(entry->frame_bounds.bottom - entry->frame_bounds.top, 150);
}

TEST_F(X11Desktop, ReadsLatin1TitlesAndStopsAtMinimisedWindows)
{
    Window latin = m_client.open({ .title = "caf\xE9", .latin1_name_only = true });
    ASSERT_TRUE(wait_until([&] { return managed(latin); }));
    // The single Latin-1 byte E9 has to come back as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(window_title(latin), "caf\xC3\xA9");

    XIconifyWindow(m_client.display(), latin, DefaultScreen(m_client.display()));
    // Iconifying only queues a request on this connection, and the polling below does not use it,
    // so without the flush the request could wait in the buffer.
    XFlush(m_client.display());
    EXPECT_TRUE(wait_until([&] { return !listed(latin); }));
}

namespace {

// The colour at the centre of the window's frame in its picture, as 0xRRGGBB.
std::optional<uint32_t> centre_colour(WindowId window)
{
    auto frame = window_frame_bounds(window);
    auto picture = window_server().window_picture(window, 64u << 20);
    if (!frame || !picture)
        return std::nullopt;
    // The frame is in desktop coordinates, the picture starts at its own rect. With a frame from
    // 1400 to 1700 and a picture starting at 1400, x is 1550 - 1400 = 150.
    uint32_t x = (frame->left + frame->right) / 2 - picture->rect.left;
    uint32_t y = (frame->top + frame->bottom) / 2 - picture->rect.top;
    const uint8_t* p = &picture->image.pixels[(uint64_t(y) * picture->image.width + x) * 4];
    // Bytes are stored blue, green, red, so the red window 0xCC0000 reads 00, 00, CC here.
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

}

TEST_F(X11Desktop, PicturesAWindowsOwnContentsWhenTheServerKeepsThem)
{
    // Placed where the other tests open no windows, which may run at the same time.
    Window covered = m_client.open({ .title = "covered", .x = 1400, .y = 600, .width = 300, .height = 200,
        .colour = 0xCC0000 });
    // Also waits for the colour: a window can be managed before its background is painted, and the
    // later steps compare with this one.
    ASSERT_TRUE(wait_until([&] { return managed(covered) && centre_colour(covered) == 0xCC0000u; }));
    // Placed by itself above every managed window: a window manager may keep a new window below the
    // focused one (focus stealing prevention), so a managed cover need not cover anything.
    Window cover = m_client.open({ .title = "cover", .x = 1350, .y = 550, .width = 500, .height = 400,
        .override_redirect = true, .colour = 0x00CC00 });
    ASSERT_TRUE(wait_until([&] { return viewable(cover); }));
    EXPECT_TRUE(wait_until([&] { return centre_colour(covered) == 0x00CC00u; })) << "the screen shows the cover";

    // Until now the picture came from the screen and so showed the cover. Once the server keeps
    // each window's contents, the same call must give the red of the covered window, though the
    // cover is still on top.
    m_client.redirect_all_windows();
    EXPECT_TRUE(wait_until([&] { return centre_colour(covered) == 0xCC0000u; }))
        << std::hex << centre_colour(covered).value_or(0);
}

TEST_F(X11Desktop, AWindowClosedAfterListingCannotBeResolved)
{
    Window window = m_client.open({ .title = "closing " + std::to_string(getpid()) });
    ASSERT_TRUE(wait_until([&] { return listed(window).has_value(); }));
    CaptureSource source;
    source.kind = CaptureSource::Kind::Window;
    source.window_id = window;
    auto target = resolve_capture_target(source, std::nullopt);
    EXPECT_TRUE(target.size_from_item);
    EXPECT_EQ(target.output_width % 2, 0u);

    m_client.close(window);
    // The message is checked as well as the type, so EXPECT_THROW would not do. FAIL() returns
    // from the test and does not throw, so the handler cannot swallow it.
    try {
        resolve_capture_target(source, std::nullopt);
        FAIL() << "resolved a closed window";
    } catch (const tovrenic::core::AppError& error) {
        EXPECT_STREQ(error.what(), "That window is no longer open. Choose it again.");
    }
    // An id that has gone stale gives an empty title and no bounds instead of an error.
    EXPECT_EQ(window_title(window), "");
    EXPECT_FALSE(window_frame_bounds(window));
}

TEST_F(X11Desktop, ListsAForeignWindowWithAPreviewAndAtMostFortyEight)
{
    std::string title = "tovrenic-probe-" + std::to_string(getpid());
    // Another program with its own connection and process. The process id in the title tells it
    // from the terminal of another run, and the geometry counts character cells, not pixels.
    ChildProcess xterm({ "xterm", "-T", title, "-geometry", "200x60+30+40" });
    ASSERT_GT(xterm.pid(), 0);
    std::optional<TopWindow> terminal;
    ASSERT_TRUE(wait_until([&] {
        for (auto& window : list_top_windows(120, 80)) {
            if (window.title == title)
                terminal = window;
        }
        return terminal.has_value();
    }));
    EXPECT_EQ(terminal->app_name, "xterm");

    auto reply = list_window_previews(m_previews);
    auto entry = std::find_if(reply.begin(), reply.end(), [&](auto& e) { return e["title"] == title; });
    ASSERT_NE(entry, reply.end());
    EXPECT_EQ((*entry)["appName"], "xterm");
    EXPECT_EQ((*entry)["width"], terminal->frame_bounds.right - terminal->frame_bounds.left);
    ASSERT_TRUE((*entry)["thumbnail"].is_string());
    auto png = decode_png(read_text((*entry)["thumbnail"].get<std::string>()));
    ASSERT_TRUE(png);
    EXPECT_LE(png->width, 640u);
    // Previews are scaled down but never up: a window 1000 wide gives 640, one 500 wide stays at
    // 500.
    EXPECT_EQ(png->width, std::min<uint32_t>(640, (*entry)["width"].get<uint32_t>()));

    std::vector<Window> many;
    // Sixty windows, more than the limit of 48 even without the terminal. Each is shifted a
    // little, and the grey levels repeat every 16 windows.
    for (int i = 0; i < 60; ++i) {
        many.push_back(m_client.open({ .title = "many " + std::to_string(i), .x = 20 + 4 * i, .y = 20 + 3 * i,
            .width = 140, .height = 100, .colour = 0x101010ul * (i % 16) }));
    }
    for (Window window : many)
        ASSERT_TRUE(wait_until([&] { return managed(window); })) << window;
    auto crowded = list_window_previews(m_previews);
    EXPECT_EQ(crowded.size(), 48u);
    // The first call wrote into the same directory, so a count of 48 also shows that none of its
    // previews is left over as an extra file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_previews), fs::directory_iterator()), 48);
}
