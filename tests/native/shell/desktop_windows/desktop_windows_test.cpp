/*
 * Checks real windows on an X server against what the application's window registry says of them.
 * Each test that runs the application builds it on the desktop host, creates a window in setup and
 * starts a second thread that plays the page, the user or a late window manager while the main
 * thread stays in run(). That thread asks for changes, polls the X server until they show, and
 * posts the exit that lets run() return. Results go into locals of the test, which are read after
 * the thread has been joined. The tests cover placing, resizing, late answers, calls after the
 * loop's end and a panel that shrinks the work area.
 */
#include "desktop_fixture.h"

#include "core/app_error.h"
#include "keyboard_lock.h"
#include "platform/display.h"
#include "platform/window.h"
#include "shell/capture_prefs.h"
#include "shell/recorder_bar.h"
#include "shell/setup.h"
#include "shell/windows.h"

#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;
using namespace std::chrono_literals;

namespace {

// Looks once, without waiting; callers that expect a window to appear repeat it themselves.
std::optional<platform::WindowId> window_titled(const std::string& title)
{
    for (auto id : platform::enum_top_level_windows()) {
        if (platform::window_title(id) == title)
            return id;
    }
    return std::nullopt;
}

// Waits up to ten seconds for the X server to show a window of that title.
std::optional<platform::PixelRect> shown_frame(const std::string& title)
{
    for (int i = 0; i < 200; ++i) {
        if (auto id = window_titled(title)) {
            // A window can be listed before its frame can be read, or go away between the two
            // calls, so a missing frame means another round instead of a failure.
            if (auto frame = platform::window_frame_bounds(*id))
                return frame;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

class DesktopWindows : public DesktopTest { };

TEST_F(DesktopWindows, SetupOpensTheRecorderBarAsARealWindowWhereTheRegistryPlacedIt)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    framework::ApplicationBuilder builder(config::generate_context());
    std::optional<framework::WindowInfo> placed;
    std::optional<platform::PixelRect> frame;
    std::thread watcher;
    builder.setup([&](framework::Application& app) {
        setup_app(app, { "tovrenic" });
        // Read in setup, before the loop runs, so it is the place the registry chose and not one
        // reported back later.
        placed = app.windows().get("recorder");
        watcher = std::thread([&] {
            frame = shown_frame("Tovrenic Recorder");
            // Posted whether or not a frame was found; otherwise a missing window would leave
            // run() waiting.
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    watcher.join();
    ASSERT_TRUE(placed);
    ASSERT_TRUE(frame) << "no window titled Tovrenic Recorder";
    // The registry holds logical units and the X server pixels, so each value is multiplied by the
    // scale and cut to an integer: a width of 300 at scale 2 must appear as 600 pixels.
    EXPECT_EQ(frame->right - frame->left, static_cast<int32_t>(placed->width * placed->scale));
    EXPECT_EQ(frame->bottom - frame->top, static_cast<int32_t>(placed->height * placed->scale));
    EXPECT_EQ(frame->left, static_cast<int32_t>(placed->x * placed->scale));
    EXPECT_EQ(frame->top, static_cast<int32_t>(placed->y * placed->scale));
}

// Waits up to ten seconds for the window's frame on the X server to satisfy `done`.
std::optional<platform::PixelRect> frame_when(
    platform::WindowId id, const std::function<bool(const platform::PixelRect&)>& done)
{
    // When the condition is not met in time the last frame read is returned, not nothing. A value
    // alone is thus no proof of success, and callers check the size again.
    std::optional<platform::PixelRect> frame;
    for (int i = 0; i < 200; ++i) {
        frame = platform::window_frame_bounds(id);
        if (frame && done(*frame))
            return frame;
        std::this_thread::sleep_for(50ms);
    }
    return frame;
}

// The right and bottom edges are exclusive, so a frame that ends exactly at the monitor's edge is
// still inside.
bool inside(const platform::PixelRect& frame, const platform::MonitorRecord& monitor)
{
    return frame.left >= monitor.left && frame.top >= monitor.top && frame.right <= monitor.right
        && frame.bottom <= monitor.bottom;
}

TEST_F(DesktopWindows, TheBarWindowTakesEverySizeItsPageAsksForAndStaysOnItsDisplay)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    auto monitor = platform::primary_display();
    ASSERT_TRUE(monitor);
    framework::ApplicationBuilder builder(config::generate_context());
    std::optional<platform::PixelRect> grown, shrunk, regrown;
    std::thread asker;
    builder.setup([&](framework::Application& app) {
        // A bar left by the user in the bottom-right corner of its display.
        auto attributes
            = framework::floating_overlay(std::string(kRecorderLabel), "index.html#nothing", "Bar size probe", 300, 72);
        // The 300 by 72 window ends 10 units from the right edge and 8 from the bottom. Grown to
        // 520 by 400 from the same corner it would stick out by 210 and 320, so the resize has to
        // move it as well.
        attributes.position = framework::LogicalPosition { monitor->right - 310.0, monitor->bottom - 80.0 };
        app.windows().create(attributes);
        asker = std::thread([&] {
            auto id = [] {
                for (int i = 0; i < 200; ++i) {
                    if (auto found = window_titled("Bar size probe"))
                        return *found;
                    std::this_thread::sleep_for(50ms);
                }
                // No X window has the id 0, so the waits that follow find no frame and the
                // assertion after run() fails.
                return platform::WindowId(0);
            }();
            auto sized = [&](int width, int height) {
                return frame_when(id, [=](const platform::PixelRect& frame) {
                    return frame.right - frame.left == width && frame.bottom - frame.top == height;
                });
            };
            // Lets the window reach its first size before the first ask, so that each ask starts
            // from a settled frame.
            sized(300, 72);
            // Called from this thread, not from the main loop. Each size is waited for before the
            // next is asked, or one change could hide another.
            set_recorder_size(app, 520, 400);
            grown = sized(520, 400);
            set_recorder_size(app, 300, 72);
            shrunk = sized(300, 72);
            set_recorder_size(app, 408, 368);
            // A size that differs from both earlier ones, so a window that merely returned to an
            // old frame would not pass.
            regrown = sized(408, 368);
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    asker.join();
    // The three frames are dereferenced from here on.
    ASSERT_TRUE(grown && shrunk && regrown);
    EXPECT_EQ(std::pair(grown->right - grown->left, grown->bottom - grown->top), std::pair(520, 400));
    EXPECT_TRUE(inside(*grown, *monitor))
        << grown->left << "," << grown->top << " " << grown->right << "," << grown->bottom;
    EXPECT_EQ(std::pair(shrunk->right - shrunk->left, shrunk->bottom - shrunk->top), std::pair(300, 72));
    EXPECT_TRUE(inside(*shrunk, *monitor));
    // Shrinking keeps the bottom edge where growing had put it.
    EXPECT_EQ(shrunk->bottom, grown->bottom);
    EXPECT_EQ(std::pair(regrown->right - regrown->left, regrown->bottom - regrown->top), std::pair(408, 368));
    EXPECT_TRUE(inside(*regrown, *monitor));
}

// What the registry holds for a window just after each report of the window system reaches it.
class HeardGeometry {
public:
    // Pairs what GTK reported with a copy of the registry's entry at that moment, so a value that
    // was wrong only for an instant is kept.
    struct Heard {
        GdkRectangle reported;
        framework::WindowInfo held;
    };

    // On the main thread, after the host has made the window, so that it hears each report after the host.
    HeardGeometry(framework::Application& app, const std::string& label, const std::string& title)
        : m_app(app)
        , m_label(label)
    {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            // A window may have no title, so the pointer is checked before it is compared. GTK
            // keeps the plain "this" pointer for the handler, so this object must outlive any
            // report the loop can still deliver; the test drops it after run() has returned.
            if (gtk_window_get_title(window) && gtk_window_get_title(window) == title)
                g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
        }
        g_list_free(toplevels);
    }

    std::vector<Heard> heard() const
    {
        // Reports are added on the main thread and read from another, so a copy is made under the
        // lock.
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data)
    {
        auto* self = static_cast<HeardGeometry*>(data);
        int x = 0;
        int y = 0;
        // The position is asked of GTK while the size is taken from the event itself.
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        // The registry is asked before the lock is taken, so the mutex guards the list alone and
        // is not held during a call into the application. A window the registry does not know adds
        // nothing.
        if (auto held = self->m_app.windows().get(self->m_label)) {
            std::lock_guard lock(self->m_mutex);
            self->m_heard.push_back({ GdkRectangle { x, y, event->width, event->height }, *held });
        }
        // FALSE lets the event go on to the other handlers.
        return FALSE;
    }

    framework::Application& m_app;
    std::string m_label;
    mutable std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

TEST_F(DesktopWindows, AWindowManagerAnsweringInStepsLateLeavesNoHalfWayGeometryAndLaterMovesAreHeard)
{
    // The X server is held from another connection for a while: hold the display's lock meanwhile.
    test_support::KeyboardLock input;
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    auto monitor = platform::primary_display();
    ASSERT_TRUE(monitor);
    const std::string label(kRecorderLabel);
    const std::string title = "Late answer probe";
    framework::ApplicationBuilder builder(config::generate_context());
    std::unique_ptr<HeardGeometry> listener;
    std::optional<framework::WindowInfo> asked, moved;
    std::vector<HeardGeometry::Heard> heard;
    // The number of reports heard before the ask. Those before it belong to the old geometry and
    // are left out of the comparison.
    std::size_t heard_before_ask = 0;
    std::optional<platform::PixelRect> grown;
    double scale = 1;
    std::thread world;
    builder.setup([&](framework::Application& app) {
        // A bar in the bottom-right corner of its display, which grows up and to the left, as the bar
        // does when its page asks for more room.
        auto attributes = framework::floating_overlay(label, "index.html#nothing", title, 300, 72);
        attributes.position = framework::LogicalPosition { monitor->right - 310.0, monitor->bottom - 80.0 };
        app.windows().create(attributes);
        scale = app.windows().get(label)->scale;
        world = std::thread([&] {
            // Posts a step to the main loop and returns at once with a future, so the caller
            // chooses when to wait. The step and its promise are captured by value because the
            // posted function can run after this one has returned.
            auto on_the_loop = [&](std::function<void()> step) {
                auto done = std::make_shared<std::promise<void>>();
                auto future = done->get_future();
                app.loop().post([step, done] {
                    step();
                    done->set_value();
                });
                return future;
            };
            std::optional<platform::WindowId> id;
            for (int i = 0; i < 200 && !id; ++i) {
                id = window_titled(title);
                if (!id)
                    std::this_thread::sleep_for(50ms);
            }
            auto finish = [&] { app.loop().post([&app] { app.exit(0); }); };
            // Each early way out has to end the loop too, or run() would not return and the join
            // after it would not be reached.
            if (!id)
                return finish();
            // Waits for the window to have its first width before the listener is attached.
            frame_when(*id, [](const platform::PixelRect& frame) { return frame.right - frame.left == 300; });
            // GTK signals are connected on the main thread, and the wait makes sure the listener
            // exists before the ask below uses it.
            on_the_loop([&] { listener = std::make_unique<HeardGeometry>(app, label, title); }).wait();

            // The window manager gets the ask a second after it was made, and answers it in steps. The
            // window is asked with nothing that needs the X server meanwhile.
            Display* server = XOpenDisplay(nullptr);
            if (!server)
                return finish();
            // While this connection holds the server, requests of all others wait, the window
            // manager's included. The sync makes sure the hold is in force before the ask is
            // posted.
            XGrabServer(server);
            XSync(server, False);
            auto answered = on_the_loop([&] {
                // Counted in the same loop step as the ask, so no report can slip in between the
                // two.
                heard_before_ask = listener->heard().size();
                // The new window keeps 10 pixels to the right and bottom edges: right - 530 plus
                // 520, and bottom - 410 plus 400. Dividing by the scale turns these pixels into
                // the logical units of the registry.
                app.windows().set_bounds(label, { (monitor->right - 530) / scale, (monitor->bottom - 410) / scale },
                    { 520 / scale, 400 / scale });
                // Read back at once, before any answer can arrive; this is the geometry the
                // registry has to keep through every later report.
                asked = app.windows().get(label);
            });
            // The wait has a limit because a step that did need the server would be stuck until it
            // is released, and this thread is the one that releases it.
            answered.wait_for(10s);
            std::this_thread::sleep_for(1s);
            XUngrabServer(server);
            XSync(server, False);
            XCloseDisplay(server);
            // With the server free again the step can finish. It writes asked and
            // heard_before_ask, so the thread must not go on before that.
            answered.wait();
            grown = frame_when(*id, [](const platform::PixelRect& frame) {
                return frame.right - frame.left == 520 && frame.bottom - frame.top == 400;
            });
            // Until the report of the asked size has reached the registry.
            for (int i = 0; i < 200; ++i) {
                // A fresh copy each time; the last one is what the test examines. It is taken
                // before the move below, whose reports would rightly hold another place.
                heard = listener->heard();
                if (std::any_of(heard.begin(), heard.end(), [](const auto& one) { return one.reported.width == 520; }))
                    break;
                std::this_thread::sleep_for(50ms);
            }

            // Later the window manager moves the window, and the registry hears it.
            int left = static_cast<int>(std::lround((monitor->left + 100) / scale));
            int top = static_cast<int>(std::lround((monitor->top + 150) / scale));
            auto command = "xdotool windowmove " + std::to_string(*id) + " " + std::to_string(left) + " " + std::to_string(top);
            // If the tool cannot run, moved stays empty and the assertion after run() fails.
            if (std::system(command.c_str()) == 0) {
                for (int i = 0; i < 200; ++i) {
                    // Read on the main loop and waited for, so the value is complete when it is
                    // compared. If the place is not reached, the last one read is kept and shows
                    // up in the failure.
                    on_the_loop([&] { moved = app.windows().get(label); }).wait();
                    if (moved && moved->x == left && moved->y == top)
                        break;
                    std::this_thread::sleep_for(50ms);
                }
            }
            finish();
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    world.join();
    // The loop has ended, so no further report can reach the listener.
    listener.reset();
    ASSERT_TRUE(asked && grown);
    EXPECT_EQ(std::pair(grown->right - grown->left, grown->bottom - grown->top), std::pair(520, 400));
    ASSERT_TRUE(std::any_of(heard.begin(), heard.end(), [](const auto& one) { return one.reported.width == 520; }))
        << "no report of the asked size reached the registry";
    // Whatever size or place a report carried, the registry must still hold the asked geometry
    // right after it. A half-way step of, say, the new position with the old size would show up
    // here.
    for (auto one = heard.begin() + static_cast<std::ptrdiff_t>(heard_before_ask); one != heard.end(); ++one) {
        EXPECT_EQ((std::vector { one->held.x, one->held.y, one->held.width, one->held.height }),
            (std::vector { asked->x, asked->y, asked->width, asked->height }))
            << "held after the report of " << one->reported.x << "," << one->reported.y << " " << one->reported.width
            << "x" << one->reported.height;
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::pair(moved->x, moved->y), std::pair(std::lround((monitor->left + 100) / scale) * 1.0,
                                                 std::lround((monitor->top + 150) / scale) * 1.0));
}

// A thread that the program's end joins (as it joins a sign-in that is finishing) may ask the main
// thread for something after the loop has ended: the ask fails instead of waiting for ever.
TEST_F(DesktopWindows, WhatIsAskedOfTheMainThreadAfterItsLoopEndedFailsInsteadOfWaitingForEver)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    // Joins its thread when destroyed, so whoever holds the last reference waits for the thread at
    // that point.
    struct Joined {
        std::thread thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    std::promise<void> ended;
    std::shared_future<void> loop_ended = ended.get_future().share();
    std::string refusal;
    framework::ApplicationBuilder builder(config::generate_context());
    builder.setup([&](framework::Application& app) {
        app.windows().create(framework::floating_overlay("probe", "index.html#nothing", "Loop end probe", 200, 100));
        auto joined = std::make_shared<Joined>();
        joined->thread = std::thread([&app, loop_ended, &refusal] {
            // Holds the thread back until the Exit event, so its call is made when the loop no
            // longer takes work.
            loop_ended.wait();
            try {
                app.windows().show("probe");
                // Overwritten by nothing else, so a call that wrongly succeeded fails the
                // comparison at the end.
                refusal = "shown";
            } catch (const core::AppError& error) {
                refusal = error.what();
            }
        });
        // Handing it to the application's state ties the join to the application's destruction,
        // since the local reference ends with setup.
        app.state().manage(joined);
        app.loop().post([&app] { app.exit(0); });
    });
    auto app = builder.build(std::move(host));
    app->run([&](framework::Application&, const framework::RunEvent& event) {
        // Only the Exit event releases the thread; a promise can be set just once, so the other
        // events must not reach it.
        if (event.kind == framework::RunEventKind::Exit)
            ended.set_value();
    });
    // Joins the thread.
    app.reset();
    // The reset has joined the thread, so its answer can be read without a lock.
    EXPECT_EQ(refusal, "The window host has stopped.");
}

// A panel along the top of the screen, as desktop environments make one: a dock window that
// reserves a strip of the screen, so the window manager's work area starts below it.
class TopPanel {
public:
    explicit TopPanel(int height)
    {
        m_display = XOpenDisplay(nullptr);
        // Without a connection the panel stays empty; opened() tells the test, and the destructor
        // does nothing.
        if (!m_display)
            return;
        int screen = DefaultScreen(m_display);
        auto width = static_cast<unsigned>(DisplayWidth(m_display, screen));
        m_window = XCreateSimpleWindow(
            m_display, RootWindow(m_display, screen), 0, 0, width, static_cast<unsigned>(height), 0, 0, 0x202020);
        Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        // With format 32 Xlib reads an array of long, whatever its size on the machine; an Atom is
        // an unsigned long and fits that.
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each edge's strip.
        long strut[12] = { 0, 0, height, 0, 0, 0, 0, 0, 0, static_cast<long>(width) - 1, 0, 0 };
        // Top is the third value, and its strip is given by the ninth and tenth. A panel 40 high
        // on a screen 1920 wide reserves 40 pixels from x 0 to 1919.
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        // The older property holds only the four edge widths, which are the first four values of
        // the same array.
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
        // Mapped after its properties are set, so a window manager that reads them on mapping
        // finds a dock with its strip.
        XMapWindow(m_display, m_window);
        // Xlib buffers requests, and nothing else here would push them out, so the panel might
        // otherwise not appear.
        XFlush(m_display);
    }
    ~TopPanel()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    // A copy would destroy the same window and close the same connection a second time.
    TopPanel(const TopPanel&) = delete;
    TopPanel& operator=(const TopPanel&) = delete;

    bool opened() const { return m_display != nullptr; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

TEST_F(DesktopWindows, UnderATopPanelTheBarComesBackWhereItWasLeftAndResizingKeepsThatPlace)
{
    // The panel changes every test window's work area: hold the display's lock while it stands.
    test_support::KeyboardLock input;
    auto monitor = platform::primary_display();
    ASSERT_TRUE(monitor);
    // Declared after the lock, so it is destroyed first: the work area is no longer held by the
    // panel when the lock is released.
    TopPanel panel(40);
    ASSERT_TRUE(panel.opened());
    bool reserved = false;
    for (int i = 0; i < 200 && !reserved; ++i) {
        // The strip takes effect when the window manager has seen the panel; the work area then
        // starts lower than the display itself.
        reserved = platform::display_work_area(monitor->id).y > platform::display_logical_bounds(monitor->id).y;
        if (!reserved)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(reserved) << "the window manager kept the whole screen as its work area";
    // Puts the pointer in the middle of the tested display, at 960,540 for a 1920 by 1080 display
    // at the origin.
    auto command = "xdotool mousemove " + std::to_string(monitor->left + monitor->width() / 2) + " "
        + std::to_string(monitor->top + monitor->height() / 2);
    ASSERT_EQ(std::system(command.c_str()), 0);

    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    // Where the user left the bar: its bottom centre, from the display's top-left corner.
    const BarPosition left_at { 700, 800 };
    framework::ApplicationBuilder builder(config::generate_context());
    std::optional<platform::PixelRect> first, again, resized;
    std::optional<BarPosition> stored;
    double scale = 1;
    std::thread user;
    builder.setup([&](framework::Application& app) {
        CapturePrefs prefs;
        prefs.bar_positions[display_key(monitor->id)] = left_at;
        // The stored place must be in the state before the bar is made, so that it is there to be
        // found.
        app.state().manage(
            std::make_shared<CapturePrefsStore>(settings() / "capture-prefs.json", std::move(prefs), false));
        ensure_recorder_bar(app);
        scale = app.windows().get("recorder")->scale;
        user = std::thread([&] {
            auto id = window_titled("Tovrenic Recorder");
            for (int i = 0; i < 200 && !id; ++i) {
                std::this_thread::sleep_for(50ms);
                id = window_titled("Tovrenic Recorder");
            }
            // Returns after the step has run on the main loop, so what it wrote can be read on the
            // next line and the steps keep their order.
            auto on_the_loop = [&](std::function<void()> step) {
                std::promise<void> done;
                app.loop().post([&] {
                    step();
                    done.set_value();
                });
                done.get_future().wait();
            };
            // Compares the middle of the bottom edge, not a corner, so it holds for any width. On
            // a display at the origin with scale 1, a frame from x 550 to 850 with its bottom at
            // 800 matches the place 700,800.
            auto at_place = [&](const platform::PixelRect& frame) {
                return (frame.left + frame.right) / 2 == std::lround((monitor->left + left_at.x) * scale)
                    && frame.bottom == std::lround((monitor->top + left_at.y) * scale);
            };
            // Without a window the steps are skipped and the loop is still ended; the frames stay
            // empty and are reported as "no frame".
            if (id) {
                on_the_loop([&] { show_recorder_bar(app, std::nullopt); });
                first = frame_when(*id, at_place);
                // Hidden, the bar is moved away; shown again, it goes back to its place.
                on_the_loop([&] {
                    app.windows().hide("recorder");
                    // A place clearly away from the stored one, so that finding the bar at its old
                    // place proves it was moved back. Hiding, moving and showing run as one step,
                    // with no other loop work between them.
                    app.windows().set_position("recorder", { monitor->left + 20.0, monitor->top + 200.0 });
                    show_recorder_bar(app, std::nullopt);
                });
                again = frame_when(*id, at_place);
                on_the_loop([&] { set_recorder_compact(app, true); });
                // The compact size has to be seen first; otherwise the frame from before the
                // change could pass for the one after it.
                frame_when(*id, [](const platform::PixelRect& frame) { return frame.bottom - frame.top < 100; });
                on_the_loop([&] { set_recorder_compact(app, false); });
                resized = frame_when(*id, [&](const platform::PixelRect& frame) {
                    // Height and place must hold in the same frame, so a bar that is full size but
                    // still on its way does not count.
                    return frame.bottom - frame.top > 100 && at_place(frame);
                });
                on_the_loop([&] {
                    auto positions = app.state().try_get<CapturePrefsStore>()->snapshot().bar_positions;
                    // A missing entry leaves stored empty, which the assertion below turns into a
                    // failure.
                    if (auto found = positions.find(display_key(monitor->id)); found != positions.end())
                        stored = found->second;
                });
            }
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    user.join();
    // Turns a frame into text with its bottom centre, so a missing frame and a misplaced one both
    // read clearly in a failure.
    auto where = [](const std::optional<platform::PixelRect>& frame) {
        return frame ? std::to_string((frame->left + frame->right) / 2) + "," + std::to_string(frame->bottom)
                     : std::string("no frame");
    };
    auto expected = std::to_string(std::lround((monitor->left + left_at.x) * scale)) + ","
        + std::to_string(std::lround((monitor->top + left_at.y) * scale));
    EXPECT_EQ(where(first), expected);
    EXPECT_EQ(where(again), expected);
    EXPECT_EQ(where(resized), expected);
    ASSERT_TRUE(stored);
    // The moves and resizes made by the program must not have replaced the place the user chose.
    EXPECT_EQ(*stored, left_at);
}
}
