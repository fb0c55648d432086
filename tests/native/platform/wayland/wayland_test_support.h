// What the Wayland session's tests share: waiting for a state, a command's output, BGRX pixels, and
// windows of this process shown through Xwayland.
#pragma once

#include "platform/capture_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrenic::platform::wayland_test {

// The desktop of the Wayland session: "sway" or "gnome".
inline std::string test_desktop()
{
    const char* desktop = std::getenv("TOVRENIC_TEST_DESKTOP");
    return desktop ? desktop : "sway";
}

// The program's screen-sharing permission as the session stored it, in the settings folder
// `config`: on desktops whose portal asks first, the session's record of a remembered choice.
inline void grant_screen_sharing(const std::filesystem::path& config)
{
    const char* grant = std::getenv("TOVRENIC_TEST_SCREEN_SHARING");
    if (!grant)
        return;
    auto folder = config / "com.tovrenic.desktop";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(grant, folder / "screen-sharing.json", std::filesystem::copy_options::overwrite_existing);
}

// The native Wayland window of one colour, up until the test ends.
class PatternWindow {
public:
    // Full-screen in the colour "#rrggbb", or a window of the size "WxH".
    explicit PatternWindow(std::string colour = "#1E90C8", std::string size = {})
    {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        char* argv[] = { const_cast<char*>(TOVRENIC_PATTERN_WINDOW), colour.data(), size.empty() ? nullptr : size.data(),
            nullptr };
        if (posix_spawn(&m_pid, TOVRENIC_PATTERN_WINDOW, &actions, nullptr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        char line[16] = {};
        // "drawn" once the window has painted itself.
        m_drawn = read(output[0], line, 5) == 5 && std::string(line, 5) == "drawn";
        ::close(output[0]);
    }

    ~PatternWindow()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }

    bool drawn() const { return m_drawn; }

private:
    pid_t m_pid = 0;
    int m_input = -1;
    bool m_drawn = false;
};

// The colour of this process's windows.
constexpr std::array<uint8_t, 3> kOwn { 0xE0, 0x10, 0xD0 };

// A guard against a hang, far beyond any wait that is going to end.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What the shell command writes to its standard output; nothing when it cannot start.
inline std::string command_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    pclose(pipe);
    return out;
}

// Whether the BGRX pixel starting at byte `at` has the colour.
inline bool bgrx_is(std::span<const uint8_t> pixels, size_t at, const std::array<uint8_t, 3>& rgb)
{
    return pixels[at + 2] == rgb[0] && pixels[at + 1] == rgb[1] && pixels[at] == rgb[2];
}

// A window of this process through Xwayland, placed by itself (override-redirect) and marked as this
// process's, not yet shown.
class OwnWindow {
public:
    OwnWindow(int x, int y, unsigned width, unsigned height, const std::array<uint8_t, 3>& rgb = kOwn)
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        unsigned long colour = 0xFFul << 24 | (unsigned long)(rgb[0]) << 16 | (unsigned long)(rgb[1]) << 8 | rgb[2];
        // With an alpha channel (opaque all the same), as the program's windows have: GNOME draws
        // a shadow around an opaque window without a frame, outside the window.
        XVisualInfo visual {};
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = colour;
        attributes.border_pixel = 0;
        unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
        int depth = CopyFromParent;
        Visual* chosen = CopyFromParent;
        if (XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &visual)) {
            attributes.colormap = XCreateColormap(m_display, DefaultRootWindow(m_display), visual.visual, AllocNone);
            mask |= CWColormap;
            depth = 32;
            chosen = visual.visual;
        }
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, depth, InputOutput,
            chosen, mask, &attributes);
        long pid = getpid();
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        XChangeProperty(m_display, m_window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<unsigned char*>(host), int(std::string(host).size()));
        XSync(m_display, False);
    }
    ~OwnWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    WindowId id() const { return m_window; }
    // Draws only the window's frame `ring` pixels wide: its middle is a hole.
    void shape_to_ring(short ring, unsigned short width, unsigned short height)
    {
        auto side = static_cast<unsigned short>(ring);
        auto tall = static_cast<unsigned short>(height - 2 * ring);
        XRectangle parts[] = {
            { 0, 0, width, side },
            { 0, static_cast<short>(height - ring), width, side },
            { 0, ring, side, tall },
            { static_cast<short>(width - ring), ring, side, tall },
        };
        XShapeCombineRectangles(m_display, m_window, ShapeBounding, 0, 0, parts, 4, ShapeSet, Unsorted);
        XSync(m_display, False);
    }
    void show()
    {
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    // Makes a rectangle of the shown window fully transparent.
    void clear(int x, int y, unsigned width, unsigned height)
    {
        XGCValues values {};
        values.foreground = 0;
        GC gc = XCreateGC(m_display, m_window, GCForeground, &values);
        XFillRectangle(m_display, m_window, gc, x, y, width, height);
        XFreeGC(m_display, gc);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_window = 0;
};

}
