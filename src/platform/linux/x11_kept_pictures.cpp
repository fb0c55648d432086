#include "platform/linux/x11_kept_pictures.h"

#include "core/thread_name.h"
#include "platform/linux/x11_screen_picture.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tovrenic::platform::x11 {

namespace {

// When the lasting redirection began, in steady-clock ticks; 0 while there is none.
std::atomic<int64_t> g_pictures_kept_since { 0 };

std::string this_host()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// The window carries this process's id, set by a program on this computer.
bool carries_our_pid(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
            &type, &format, &count, &after, &data)
            != Success
        || !data)
        return false;
    bool ours = format == 32 && count == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == getpid();
    XFree(data);
    if (!ours)
        return false;
    XTextProperty machine {};
    if (!XGetTextProperty(display, window, &machine, XA_WM_CLIENT_MACHINE))
        return true;
    std::string name = machine.value ? std::string(reinterpret_cast<char*>(machine.value), machine.nitems) : "";
    if (machine.value)
        XFree(machine.value);
    return name.empty() || name == this_host();
}

// The window, or a window within it down to a window manager's frame's client, is one of ours.
bool holds_our_window(Display* display, Window window, int levels = 3)
{
    if (carries_our_pid(display, window))
        return true;
    if (levels <= 1)
        return false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    std::vector<Window> below(children, children + count);
    if (children)
        XFree(children);
    return std::any_of(
        below.begin(), below.end(), [&](Window child) { return holds_our_window(display, child, levels - 1); });
}

bool viewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}

LastingWindowPictures::LastingWindowPictures()
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The connection is opened and the windows are looked at on the thread: the start waits for none of it.
    m_thread = std::thread([this] {
        core::set_current_thread_name("kept-pictures");
        run();
    });
}

LastingWindowPictures::~LastingWindowPictures()
{
    m_stop = true;
    if (m_wake[1] >= 0) {
        char wake = 1;
        [[maybe_unused]] auto written = ::write(m_wake[1], &wake, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    g_pictures_kept_since.store(0);
    if (m_display) {
        // Closing the connection gives the redirection back.
        QuietDisplays::shared().remove(m_display);
        XCloseDisplay(m_display);
    }
    for (int descriptor : m_wake) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void LastingWindowPictures::run()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    QuietDisplays::shared().add(m_display);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 2;
    if (!XCompositeQueryExtension(m_display, &event_base, &error_base)
        || !XCompositeQueryVersion(m_display, &major, &minor) || (major == 0 && minor < 2))
        return;
    m_root = DefaultRootWindow(m_display);
    // Followed from before the first look, so that no window shown in between is missed.
    XSelectInput(m_display, m_root, SubstructureNotifyMask);
    XSync(m_display, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, m_root, &root, &parent, &children, &count)) {
        std::vector<Window> shown(children, children + count);
        if (children)
            XFree(children);
        for (auto window : shown) {
            if (viewable(m_display, window) && holds_our_window(m_display, window))
                m_ours_shown.insert(window);
        }
    }
    keep_while_ours_shown();
    while (!m_stop) {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            follow(event);
        }
        keep_while_ours_shown();
        // Events the last requests read in are waiting already: the connection would not wake.
        if (XQLength(m_display) > 0)
            continue;
        pollfd waits[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[0].revents & (POLLERR | POLLHUP))
            return;
    }
}

void LastingWindowPictures::follow(const XEvent& event)
{
    switch (event.type) {
    case MapNotify:
        if (event.xmap.event == m_root && !event.xmap.override_redirect
            && holds_our_window(m_display, event.xmap.window))
            m_ours_shown.insert(event.xmap.window);
        break;
    case UnmapNotify:
        if (event.xunmap.event == m_root)
            m_ours_shown.erase(event.xunmap.window);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.event == m_root)
            m_ours_shown.erase(event.xdestroywindow.window);
        break;
    case ReparentNotify:
        // A window manager that maps its frame before it takes our window in: the frame holds ours now.
        if (event.xreparent.parent != m_root && viewable(m_display, event.xreparent.parent)
            && holds_our_window(m_display, event.xreparent.window, 1)) {
            if (auto frame = top_level_frame(m_display, event.xreparent.parent))
                m_ours_shown.insert(*frame);
        }
        break;
    default:
        break;
    }
}

void LastingWindowPictures::keep_while_ours_shown()
{
    bool keep = !m_ours_shown.empty();
    if (keep == m_redirected)
        return;
    if (keep)
        XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    else
        XCompositeUnredirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    XSync(m_display, False);
    m_redirected = keep;
    g_pictures_kept_since.store(
        keep ? std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count()) : 0);
}

bool window_pictures_kept()
{
    // Windows that lacked part of their picture when it began to be kept have repainted by then
    // (the time a recording's reads wait for them at most); windows shown later paint off-screen at once.
    constexpr auto kRepainted = std::chrono::milliseconds(1500);
    auto since = g_pictures_kept_since.load();
    if (since == 0)
        return false;
    auto began = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
    return std::chrono::steady_clock::now() - began >= kRepainted;
}

}
