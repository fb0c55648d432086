#pragma once

// A tiny X client that opens windows the way other applications do, for the desktop tests.
// Google Test comes first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

struct TestWindowSpec {
    std::string title;
    std::string app_class = "probe-app";
    int x = 40;
    int y = 40;
    unsigned width = 200;
    unsigned height = 150;
    const char* window_type = nullptr;
    Window transient_for = None;
    bool with_own_pid = false;
    bool latin1_name_only = false;
    // Placed by its program, never managed or listed by the window manager (menus, tooltips).
    bool override_redirect = false;
    unsigned long colour = 0x3366CC;
};

class TestX11Client {
public:
    TestX11Client() { m_display = XOpenDisplay(nullptr); }
    ~TestX11Client()
    {
        if (!m_display)
            return;
        for (auto window : m_windows)
            XDestroyWindow(m_display, window);
        XCloseDisplay(m_display);
    }

    bool connected() const { return m_display != nullptr; }
    Display* display() const { return m_display; }

    Window open(const TestWindowSpec& spec)
    {
        int screen = DefaultScreen(m_display);
        Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), spec.x, spec.y, spec.width,
            spec.height, 0, 0, spec.colour);
        XSetWindowBackground(m_display, window, spec.colour);
        XSizeHints hints {};
        hints.flags = USPosition | USSize;
        hints.x = spec.x;
        hints.y = spec.y;
        hints.width = spec.width;
        hints.height = spec.height;
        XSetWMNormalHints(m_display, window, &hints);
        if (spec.latin1_name_only) {
            XChangeProperty(m_display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(spec.title.data()), int(spec.title.size()));
        } else {
            XChangeProperty(m_display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(spec.title.data()), int(spec.title.size()));
        }
        std::string instance = spec.app_class;
        std::string klass = "Probe";
        XClassHint class_hint { instance.data(), klass.data() };
        XSetClassHint(m_display, window, &class_hint);
        if (spec.window_type) {
            Atom type = atom(spec.window_type);
            XChangeProperty(m_display, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(&type), 1);
        }
        if (spec.transient_for != None)
            XSetTransientForHint(m_display, window, spec.transient_for);
        if (spec.with_own_pid) {
            long pid = getpid();
            XChangeProperty(m_display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                reinterpret_cast<unsigned char*>(&pid), 1);
            char host[256] = {};
            gethostname(host, sizeof host - 1);
            XChangeProperty(m_display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                reinterpret_cast<unsigned char*>(host), int(std::string(host).size()));
        }
        if (spec.override_redirect) {
            XSetWindowAttributes attributes {};
            attributes.override_redirect = True;
            XChangeWindowAttributes(m_display, window, CWOverrideRedirect, &attributes);
        }
        XMapWindow(m_display, window);
        // Other connections ask about the window next: the server must have made it by then.
        XSync(m_display, False);
        m_windows.push_back(window);
        return window;
    }

    void close(Window window)
    {
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
        std::erase(m_windows, window);
    }

    void warp_pointer(int x, int y)
    {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }

    // Has the server keep every window's contents off-screen, as a compositing manager does.
    void redirect_all_windows()
    {
        XCompositeRedirectSubwindows(m_display, DefaultRootWindow(m_display), CompositeRedirectAutomatic);
        XSync(m_display, False);
    }

    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

private:
    Display* m_display = nullptr;
    std::vector<Window> m_windows;
};

// Polls until `done`. The bound is only there so that a real fault ends the test: a busy machine
// may take many seconds to map, place and paint a window, and that is no fault.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}
