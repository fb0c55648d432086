/*
 * Takes screenshots and grabs frames from a real X server and checks their pixels against windows
 * of known colours. The fixture holds a lock while its windows are up, opens them through one
 * client connection and waits until each has settled before a picture is taken. Windows opened
 * with `own` set stand for the program's own and have to be missing from area pictures; the rest
 * stand for other programs. Some tests also watch shape events, or ask the server about off-screen
 * pictures, to see how our windows were kept out. Tests skip when the server or an extension is
 * missing.
 */
#include "../../platform/displays/x11_test_client.h"
#include "capture_sources.h"
#include "keyboard_lock.h"
#include "platform/capture_target.h"
#include "platform/frame_capture.h"
#include "platform/linux/x11_screen_picture.h"
#include "platform/screen_reader.h"
#include "platform/window.h"
#include "png_fixture.h"
#include "screenshots/screen_capture.h"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// An area of the test desktop, given in pixels of the desktop.
platform::CaptureSource area_at(int left, int top, int width, int height)
{
    // The monitor is chosen by the area's top left corner, and the source wants a position
    // relative to it in scaled units. On a monitor at 1920 with scale 2, desktop x 2120 becomes
    // (2120 - 1920) / 2 = 100. The area has to lie on that one monitor.
    auto monitor = platform::monitor_at_point(left, top);
    return capture_sources::area(monitor.id, (left - monitor.left) / monitor.scale, (top - monitor.top) / monitor.scale,
        width / monitor.scale, height / monitor.scale);
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("TOVRENIC_PLATFORM");
        unsetenv("TOVRENIC_SCALE");
        if (!std::getenv("DISPLAY") || !m_client.connected())
            GTEST_SKIP() << "needs the test X server (./dev test)";
        int event_base = 0;
        int error_base = 0;
        if (!XCompositeQueryExtension(m_client.display(), &event_base, &error_base))
            GTEST_SKIP() << "the X server has no Composite extension";
        // One test at a time shows its windows and moves the pointer.
        m_input = std::make_unique<test_support::KeyboardLock>();
        m_folder = fs::temp_directory_path() / ("tovrenic-x11-capture-" + std::to_string(getpid()));
        fs::create_directories(m_folder);
    }

    void TearDown() override
    {
        // This also runs after a skipped `SetUp`, so each step must cope with what was not set up:
        // the window list may be empty, the connection missing and the folder path unset.
        for (auto window : m_argb_windows)
            XDestroyWindow(m_client.display(), window);
        if (m_client.connected())
            XSync(m_client.display(), False);
        if (!m_folder.empty())
            fs::remove_all(m_folder);
    }

    // Waits until the window is shown and settled; answers the desktop position of its inside.
    std::pair<int, int> shown(Window window)
    {
        int x = 0;
        int y = 0;
        Window child = 0;
        // Mapping is only a request, and the window manager may first wrap the window in a frame.
        // The attributes are polled until the window can really be seen.
        EXPECT_TRUE(wait_until([&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(m_client.display(), window, &attributes) && attributes.map_state == IsViewable;
        }));
        std::this_thread::sleep_for(200ms);
        // The window manager may place the window elsewhere than asked, so tests take positions
        // from this answer and not from the numbers they opened the window with.
        XTranslateCoordinates(m_client.display(), window, DefaultRootWindow(m_client.display()), 0, 0, &x, &y, &child);
        return { x, y };
    }

    // Position and size of the whole frame on the desktop. Subtracting `left` and `top` from a
    // desktop position gives the place in the window's picture.
    struct Framed {
        int left = 0;
        int top = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // The window with the window manager's decoration, which a window's screenshot takes, as its
    // recording does (that one at the even size just below).
    Framed framed(Window window)
    {
        Framed framed;
        auto bounds = platform::window_frame_bounds(platform::WindowId(window));
        EXPECT_TRUE(bounds);
        if (!bounds)
            return framed;
        framed = { bounds->left, bounds->top, uint32_t(bounds->right - bounds->left), uint32_t(bounds->bottom - bounds->top) };
        XWindowAttributes attributes;
        XGetWindowAttributes(m_client.display(), window, &attributes);
        // The attributes describe the inside of the window alone, so a frame that is no taller
        // means no title bar. Tests that call this need a window manager that draws one.
        EXPECT_GT(framed.height, uint32_t(attributes.height)) << "the window manager gave the window a title bar";
        platform::CaptureSource source;
        source.kind = platform::CaptureSource::Kind::Window;
        source.window_id = platform::WindowId(window);
        auto recorded = platform::capture_frame_size(platform::resolve_capture_target(source, std::nullopt));
        // Clearing the lowest bit rounds down to an even number: 151 becomes 150, and 150 stays.
        EXPECT_EQ(recorded.width, framed.width & ~1u);
        EXPECT_EQ(recorded.height, framed.height & ~1u);
        return framed;
    }

    // With `own` set the window carries this process's id, which makes it one of ours to the
    // capture code. Without it the window passes for another program's, although the same client
    // opens it.
    Window open_plain(unsigned long colour, int x, int y, unsigned width, unsigned height, bool own = false)
    {
        TestWindowSpec spec;
        spec.title = own ? "Scrolling capture" : "Backdrop";
        spec.x = x;
        spec.y = y;
        spec.width = width;
        spec.height = height;
        spec.colour = colour;
        spec.with_own_pid = own;
        return m_client.open(spec);
    }

    // A window with an alpha channel, filled with one premultiplied ARGB value.
    std::optional<Window> open_translucent(uint32_t argb, int x, int y, unsigned width, unsigned height)
    {
        Display* display = m_client.display();
        XVisualInfo info;
        // A window with alpha needs a visual of depth 32, which not every server offers. The
        // caller skips its test on an empty result.
        if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info))
            return std::nullopt;
        XSetWindowAttributes attributes {};
        // The visual differs from the root's, so the window needs a colour map made for it. The
        // border pixel has to be given too: by default it is copied from the parent, and the
        // server refuses that when the depths differ.
        attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), info.visual, AllocNone);
        attributes.background_pixel = argb;
        attributes.border_pixel = 0;
        Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 32, InputOutput,
            info.visual, CWColormap | CWBackPixel | CWBorderPixel, &attributes);
        XMapWindow(display, window);
        XSync(display, False);
        // The test client did not open this window, so `TearDown` has to destroy it.
        m_argb_windows.push_back(window);
        return window;
    }

    TestX11Client m_client;
    std::unique_ptr<test_support::KeyboardLock> m_input;
    std::vector<Window> m_argb_windows;
    fs::path m_folder;
};

// A window that draws its colour itself whenever the server asks it to (it has no background for
// the server to paint), on its own connection and thread, as every toolkit window does: what lies
// under one of our windows appears only once this client has repainted it.
class PaintingWindow {
public:
    PaintingWindow(unsigned long colour, int x, int y, unsigned width, unsigned height)
        : m_display(XOpenDisplay(nullptr))
    {
        XSetWindowAttributes attributes {};
        // Without a background the server leaves uncovered parts unpainted, so they show this
        // window's colour only after `paint_on_exposure` has run.
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask | StructureNotifyMask;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
        XSizeHints hints {};
        // Marks position and size as chosen by the user, which window managers usually respect.
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(m_display, m_window, &hints);
        XStoreName(m_display, m_window, "Painted backdrop");
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        XSetForeground(m_display, m_gc, colour);
        XMapWindow(m_display, m_window);
        // The tests ask about the window on another connection: the server must have made it by
        // then, which a flush alone does not promise.
        XSync(m_display, False);
        // Started last, when the setup above is finished: from here until the join in the
        // destructor only the thread uses this connection, so no two threads call Xlib on it at
        // once.
        m_thread = std::thread([this] { paint_on_exposure(); });
    }

    ~PaintingWindow()
    {
        // The thread must have ended before anything is freed, as it draws with the graphics
        // context on this connection.
        m_stop = true;
        m_thread.join();
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    Window window() const { return m_window; }

private:
    void paint_on_exposure()
    {
        while (!m_stop) {
            // `XNextEvent` blocks when nothing is queued and would then not notice `m_stop`.
            // Asking `XPending` first keeps the loop turning, so the destructor waits for little
            // more than one 5 ms pause.
            while (XPending(m_display)) {
                XEvent event {};
                XNextEvent(m_display, &event);
                if (event.type == Expose) {
                    // Fills just the part the server reported as uncovered; several such events
                    // may follow one another.
                    XFillRectangle(m_display, m_window, m_gc, event.xexpose.x, event.xexpose.y,
                        unsigned(event.xexpose.width), unsigned(event.xexpose.height));
                    XFlush(m_display);
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    Display* m_display;
    Window m_window = 0;
    GC m_gc = nullptr;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// How many pixels of the picture are not the colour.
int pixels_other_than(const std::vector<uint8_t>& rgba, uint32_t colour)
{
    int other = 0;
    // The colour is written 0xRRGGBB while the picture holds bytes in the order red, green, blue,
    // alpha. Alpha is not compared, and an empty picture gives 0.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        if (rgba[i] != ((colour >> 16) & 0xFF) || rgba[i + 1] != ((colour >> 8) & 0xFF)
            || rgba[i + 2] != (colour & 0xFF))
            ++other;
    }
    return other;
}

std::array<int, 4> pixel_of(const ReadPng& png, uint32_t x, uint32_t y)
{
    // The position is not checked, so it must lie inside the picture.
    const uint8_t* at = png.rgba.data() + (size_t(y) * png.width + x) * 4;
    return { at[0], at[1], at[2], at[3] };
}

}

TEST_F(X11Capture, AnAreaScreenshotPaintsOurWindowsOverAndNeverShowsThePointer)
{
    auto [x, y] = shown(open_plain(0xCC3333, 760, 560, 300, 200));
    // Asked for at 40 to 160 across and 40 to 120 down, this window falls within the 200 by 140
    // area, so it would show if it were not painted over.
    shown(open_plain(0x33CC33, x + 40, y + 40, 120, 80, true));
    // The pointer rests inside the area but above our window, over the plain backdrop, where a
    // drawn pointer would change some pixels.
    m_client.warp_pointer(x + 100, y + 20);

    auto path = m_folder / "area.png";
    auto size = capture_window_image(area_at(x, y, 200, 140), path);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(200u, 140u));
    auto png = read_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->colour_type, 2);
    ASSERT_EQ(std::pair(png->width, png->height), std::pair(200u, 140u));
    int other = 0;
    for (uint32_t py = 0; py < png->height; ++py) {
        for (uint32_t px = 0; px < png->width; ++px) {
            auto [r, g, b, a] = pixel_of(*png, px, py);
            if (r != 0xCC || g != 0x33 || b != 0x33)
                ++other;
        }
    }
    EXPECT_EQ(other, 0) << "pixels that are not the backdrop: our window or the pointer";
}

TEST_F(X11Capture, AScreenshotShowsWhatTheWindowBeneathOurWindowDraws)
{
    // The backdrop paints itself, so where our window is taken away the right colour appears only
    // after this client has answered. A picture read too early would show a hole.
    PaintingWindow backdrop(0xD08020, 700, 500, 360, 260);
    auto [x, y] = shown(backdrop.window());
    // Our window, shown over the backdrop before the screenshot starts.
    Window own = open_plain(0x33CC33, x + 60, y + 50, 200, 120, true);
    auto own_inside = shown(own);

    auto path = m_folder / "under-own.png";
    // Runs from 20 to 300 across and 20 to 200 down inside the 360 by 260 backdrop, so every pixel
    // should have the backdrop's colour.
    capture_window_image(area_at(x + 20, y + 20, 280, 180), path);
    auto png = read_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(pixels_other_than(png->rgba, 0xD08020), 0) << "our window, or a hole where it was";

    // It comes back where it was once the picture is taken.
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(m_client.display(), own, &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    // The screen shows our window again (a compositing manager repaints it in its own time).
    EXPECT_TRUE(wait_until(
        [&] {
            // Reads a single pixel of the root, 10 pixels inside our window. This shows what is
            // really on the screen, where the map state above tells only that the window is
            // mapped.
            XImage* image = XGetImage(m_client.display(), DefaultRootWindow(m_client.display()), own_inside.first + 10,
                own_inside.second + 10, 1, 1, AllPlanes, ZPixmap);
            if (!image)
                return false;
            // The mask keeps the three colour bytes and drops whatever the server puts above them.
            bool ours = (XGetPixel(image, 0, 0) & 0xFFFFFF) == 0x33CC33ul;
            XDestroyImage(image);
            return ours;
        }));
}

// The window-manager frame of a top-level window: the child of the root that holds it.
Window frame_of(Display* display, Window window)
{
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Each round climbs one level until the parent is the root. A window that no window
        // manager has wrapped is its own answer, and a failed query gives the window reached so
        // far.
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        // Xlib allocates the list of children on every query, even though only the parent is
        // wanted here.
        if (children)
            XFree(children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

TEST_F(X11Capture, AScreenshotTakesOffTheScreenOnlyOurWindowsOverWhatItReads)
{
    PaintingWindow backdrop(0xD08020, 700, 500, 360, 260);
    auto [x, y] = shown(backdrop.window());
    Window over = open_plain(0x33CC33, x + 60, y + 50, 200, 120, true);
    // Starts 420 pixels to the right of the backdrop's edge, while the captured area ends at 300,
    // so this window covers nothing that is read.
    Window beside = open_plain(0x3333CC, x + 420, y + 50, 100, 80, true);
    shown(over);
    shown(beside);
    Display* display = m_client.display();
    int shape_events = 0;
    int shape_errors = 0;
    ASSERT_TRUE(XShapeQueryExtension(display, &shape_events, &shape_errors));
    Window over_frame = frame_of(display, over);
    Window beside_frame = frame_of(display, beside);
    // Changes are watched on the outer frames, since that is the window the screen shows. Our own
    // connection has to select them before the capture, or they would go unreported.
    XShapeSelectInput(display, over_frame, ShapeNotifyMask);
    XShapeSelectInput(display, beside_frame, ShapeNotifyMask);
    // Makes sure the server has the selection before the screenshot starts.
    XSync(display, False);

    auto path = m_folder / "only-over.png";
    capture_window_image(area_at(x + 20, y + 20, 280, 180), path);
    auto png = read_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(pixels_other_than(png->rgba, 0xD08020), 0) << "our window over the area is left out";

    // Brings every event sent so far into the local queue. The count below looks only there and
    // does not wait, so without this it could miss some and report too few.
    XSync(display, False);
    auto shape_changes = [&](Window frame) {
        int changes = 0;
        XEvent event;
        // The server assigns extension event numbers at run time, so the type is the base from the
        // query plus `ShapeNotify`.
        while (XCheckTypedWindowEvent(display, frame, shape_events + ShapeNotify, &event))
            ++changes;
        return changes;
    };
    EXPECT_GT(shape_changes(over_frame), 0) << "the window over the area was taken off the screen";
    EXPECT_EQ(shape_changes(beside_frame), 0) << "the window beside it never left the screen";
}

// Once the program keeps the windows' pictures (as it does from its start), a screenshot paints
// over our windows with what lies beneath: none of them leaves the screen, not even for a moment.
TEST_F(X11Capture, WithTheWindowsPicturesKeptAScreenshotLeavesOurWindowsOnTheScreen)
{
    // Held until the end of the test, since the pictures are kept for as long as this object
    // lives. It starts before the windows open, as in a program already running.
    auto kept = platform::keep_window_pictures();
    PaintingWindow backdrop(0x6020D0, 700, 500, 360, 260);
    auto [x, y] = shown(backdrop.window());
    Window over = open_plain(0x33CC33, x + 60, y + 50, 200, 120, true);
    shown(over);
    Display* display = m_client.display();
    int shape_events = 0;
    int shape_errors = 0;
    ASSERT_TRUE(XShapeQueryExtension(display, &shape_events, &shape_errors));
    Window over_frame = frame_of(display, over);
    XShapeSelectInput(display, over_frame, ShapeNotifyMask);
    XSync(display, False);
    // The windows shown before the pictures were kept have repainted by now.
    std::this_thread::sleep_for(1600ms);

    // The second round checks that the first screenshot left the kept pictures usable.
    for (const char* what : { "a display's area", "the same area again" }) {
        auto path = m_folder / "kept.png";
        capture_window_image(area_at(x + 20, y + 20, 280, 180), path);
        auto png = read_png(path);
        ASSERT_TRUE(png) << what;
        EXPECT_EQ(pixels_other_than(png->rgba, 0x6020D0), 0) << what << ": our window in the picture";
    }
    XSync(display, False);
    int changes = 0;
    XEvent event;
    while (XCheckTypedWindowEvent(display, over_frame, shape_events + ShapeNotify, &event))
        ++changes;
    // The test before expects shape changes on the frame over the area. Here the same layout must
    // cause none.
    EXPECT_EQ(changes, 0) << "our window left the screen for the screenshot";
}

// Asks the server, on a connection of its own, whether it keeps a window's picture off-screen:
// Composite names a pixmap only for a window whose picture is kept.
class KeptPictureProbe {
public:
    KeptPictureProbe()
        : m_display(XOpenDisplay(nullptr))
    {
        // Asking for a picture that is not kept raises an X error, and Xlib's default handler ends
        // the process on one. Registering the connection first lets the probe ask freely.
        platform::x11::QuietDisplays::shared().add(m_display);
    }
    ~KeptPictureProbe()
    {
        // Taken off the list while the connection is still open, as its address means nothing
        // after closing.
        platform::x11::QuietDisplays::shared().remove(m_display);
        XCloseDisplay(m_display);
    }
    // The probe owns its connection; a copy would close it a second time.
    KeptPictureProbe(const KeptPictureProbe&) = delete;
    KeptPictureProbe& operator=(const KeptPictureProbe&) = delete;

    bool kept(Window window)
    {
        // This call returns an id at once, whether or not the server accepts the request. Only the
        // round trip of `XGetGeometry` below shows if the pixmap exists.
        Pixmap pixmap = XCompositeNameWindowPixmap(m_display, window);
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        bool named = XGetGeometry(m_display, pixmap, &root, &x, &y, &width, &height, &border, &depth);
        XFreePixmap(m_display, pixmap);
        // Lets errors from the calls above arrive now, while the connection is still registered.
        XSync(m_display, False);
        return named;
    }

private:
    Display* m_display;
};

// The windows' pictures are kept only while a window of ours is on the screen, the only time there is
// anything to paint over: a start without one, or the time after ours have gone, costs the server nothing.
TEST_F(X11Capture, TheWindowsPicturesAreKeptOnlyWhileOneOfOurWindowsIsShown)
{
    KeptPictureProbe probe;
    auto [x, y] = shown(open_plain(0x6020D0, 700, 500, 360, 260));
    Window beneath = open_plain(0x2040A0, x + 200, y + 150, 200, 150);
    shown(beneath);
    // The frame is probed and not the inner window, because it is the direct child of the root. It
    // belongs to a window that is not ours, and stays open throughout.
    Window backdrop = frame_of(m_client.display(), beneath);
    // A compositing manager keeps such pictures too, and then the probe could not tell whose they
    // are.
    ASSERT_FALSE(probe.kept(backdrop)) << "another program keeps the windows' pictures";
    auto kept = platform::keep_window_pictures();
    // That something does not happen can't be waited for, so the keeper gets a fixed time in which
    // it could wrongly begin.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(probe.kept(backdrop)) << "kept with none of our windows shown";

    Window ours = open_plain(0x33CC33, x + 60, y + 50, 200, 120, true);
    shown(ours);
    // The keeper reacts to windows in its own time, so from here each change is polled for, up to
    // 10 seconds.
    EXPECT_TRUE(wait_until([&] { return probe.kept(backdrop); }, 10s)) << "not kept with ours shown";
    m_client.close(ours);
    EXPECT_TRUE(wait_until([&] { return !probe.kept(backdrop); }, 10s)) << "still kept after ours went";

    // A window of ours shown again brings them back, and the end of the keeper lets them go.
    ours = open_plain(0x33CC33, x + 60, y + 50, 200, 120, true);
    shown(ours);
    EXPECT_TRUE(wait_until([&] { return probe.kept(backdrop); }, 10s)) << "not kept with ours shown again";
    // Our window is still shown at this point, so the pictures can go only because the keeper has
    // ended.
    kept.reset();
    EXPECT_TRUE(wait_until([&] { return !probe.kept(backdrop); }, 10s)) << "kept after the keeper ended";
}

TEST_F(X11Capture, AGrabberPaintsOverOurWindowsOpenedAfterItStarted)
{
    PaintingWindow backdrop(0x2040A0, 700, 500, 360, 260);
    auto [x, y] = shown(backdrop.window());
    auto grabber = start_window_capture(area_at(x + 20, y + 20, 280, 180));
    // Reads one frame before our window exists, so the grabber is already running when the window
    // opens. The frame itself is not needed.
    read_window_capture_frame(*grabber);
    // Our controls appear over the grabbed area only after the grabber has started.
    shown(open_plain(0x33CC33, x + 60, y + 50, 200, 120, true));
    std::this_thread::sleep_for(100ms);
    auto frame = read_window_capture_frame(*grabber);
    // Finishing takes the grabber over. The frame is a value of its own and is compared
    // afterwards.
    finish_window_capture(std::move(grabber));
    EXPECT_EQ(pixels_other_than(frame.pixels, 0x2040A0), 0) << "our window in the grabbed picture";
}

TEST_F(X11Capture, AGrabberPaintsOverOurWindowsThatNoWindowManagerLists)
{
    PaintingWindow backdrop(0x208060, 700, 500, 360, 260);
    auto [x, y] = shown(backdrop.window());
    // Shown over the grabbed area after the grabber's first picture and never managed by the
    // window manager, as a popup of ours is: it is on no list the window manager keeps.
    TestWindowSpec late;
    late.title = "Scrolling capture";
    late.x = x + 40;
    late.y = y + 30;
    late.width = 120;
    late.height = 80;
    late.colour = 0x33CC33;
    late.with_own_pid = true;
    // Override redirect tells the window manager to leave the window alone: it gets no frame and
    // shows up directly under the root.
    late.override_redirect = true;
    auto grabber = start_window_capture(area_at(x + 20, y + 20, 280, 180));
    read_window_capture_frame(*grabber);
    Window popup = m_client.open(late);
    shown(popup);
    auto frame = read_window_capture_frame(*grabber);
    finish_window_capture(std::move(grabber));
    EXPECT_EQ(pixels_other_than(frame.pixels, 0x208060), 0) << "our popup in the grabbed picture";
}

TEST_F(X11Capture, AWindowScreenshotKeepsTheWindowsAlpha)
{
    // The value is written alpha, red, green, blue: alpha 0x80, red 0x40, green 0x20 and blue
    // 0x10. The picture holds the same four bytes with alpha last.
    auto window = open_translucent(0x80402010, 800, 600, 64, 48);
    if (!window)
        GTEST_SKIP() << "the X server offers no 32-bit visual";
    auto [x, y] = shown(*window);
    auto frame = framed(*window);
    auto path = m_folder / "window.png";
    auto size = capture_window_image(capture_sources::window(platform::WindowId(*window)), path);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(frame.width, frame.height));
    auto png = read_png(path);
    ASSERT_TRUE(png);
    // Colour type 6 is RGB with alpha, where the area screenshot above has type 2 without it.
    EXPECT_EQ(png->colour_type, 6);
    // Inside its frame the window keeps its own alpha.
    EXPECT_EQ(pixel_of(*png, x - frame.left + 10, y - frame.top + 10), (std::array<int, 4> { 0x40, 0x20, 0x10, 0x80 }));
    // The last pixel of the 64 by 48 inside. The picture includes the frame, so the inside starts
    // at `x - frame.left` and `y - frame.top`.
    EXPECT_EQ(pixel_of(*png, x - frame.left + 63, y - frame.top + 47), (std::array<int, 4> { 0x40, 0x20, 0x10, 0x80 }));
}

TEST_F(X11Capture, AnOpaqueWindowIsCapturedWhereverItIsCovered)
{
    auto window = open_plain(0x2288DD, 780, 580, 150, 100);
    auto [x, y] = shown(window);
    auto frame = framed(window);
    // A window of another colour is laid over the first before its picture is taken.
    shown(open_plain(0xEEEE00, x + 20, y + 20, 60, 40));
    auto path = m_folder / "covered.png";
    auto size = capture_window_image(capture_sources::window(platform::WindowId(window)), path);
    EXPECT_EQ(std::pair(size.width, size.height), std::pair(frame.width, frame.height));
    auto png = read_png(path);
    ASSERT_TRUE(png);
    EXPECT_EQ(pixel_of(*png, x - frame.left, y - frame.top), (std::array<int, 4> { 0x22, 0x88, 0xDD, 0xFF }));
    // The last inside pixel, at 149 and 99 of a window 150 by 100. With the first pixel above it
    // shows that the inside sits where the frame's bounds say, with full alpha.
    EXPECT_EQ(pixel_of(*png, x - frame.left + 149, y - frame.top + 99), (std::array<int, 4> { 0x22, 0x88, 0xDD, 0xFF }));
}

TEST_F(X11Capture, EachMonitorIsCapturedAtItsOwnSize)
{
    for (auto& monitor : platform::enumerate_monitors()) {
        auto path = m_folder / ("display-" + std::to_string(monitor.id) + ".png");
        auto size = capture_window_image(capture_sources::display(monitor.id), path);
        // The picture has the monitor's size in pixels, with no scale applied.
        EXPECT_EQ(std::pair(size.width, size.height), std::pair(uint32_t(monitor.width()), uint32_t(monitor.height())));
        auto png = read_png(path);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, uint32_t(monitor.width()));
    }
}

TEST_F(X11Capture, AGrabberOnAWindowPublishesTheWindowAndFollowsIt)
{
    auto window = open_plain(0x3366CC, 820, 600, 120, 90);
    shown(window);
    auto grabber = start_window_capture(capture_sources::window(platform::WindowId(window)));
    {
        // The guard gives access to the region published by the running grabber. The inner block
        // lets go of it before the grabber is read and finished.
        auto guard = lock_window_capture();
        ASSERT_TRUE(guard.region);
        EXPECT_EQ(guard.region->kind, GrabRegion::Kind::Window);
        EXPECT_EQ(guard.region->window, platform::WindowId(window));
    }
    auto first = read_window_capture_frame(*grabber);
    auto frame = framed(window);
    EXPECT_EQ(std::pair(first.width, first.height), std::pair(frame.width, frame.height));
    XMoveWindow(m_client.display(), window, 860, 640);
    XSync(m_client.display(), False);
    // The move goes through the window manager, so the frame's bounds are polled until they show
    // the new place. Starting from 820, a left edge of 860 or more means that it has moved.
    EXPECT_TRUE(wait_until([&] {
        auto bounds = platform::window_frame_bounds(platform::WindowId(window));
        return bounds && bounds->left >= 860;
    }));
    // Equal pixels after the move mean that the grabber reads the window and not the place where
    // it first stood.
    EXPECT_EQ(read_window_capture_frame(*grabber).pixels, first.pixels);
    finish_window_capture(std::move(grabber));
    // Finishing has to withdraw the published region as well.
    EXPECT_FALSE(lock_window_capture().region);
}

TEST_F(X11Capture, AWheelNotchReachesTheWindowUnderThePointer)
{
    Window window = open_plain(0x808080, 760, 560, 200, 150);
    // Without this selection the server would not report button presses on the window to this
    // client.
    XSelectInput(m_client.display(), window, ButtonPressMask);
    auto [x, y] = shown(window);
    // The server sends button events to the window under the pointer, so the pointer has to be
    // there before the notch is sent.
    m_client.warp_pointer(x + 50, y + 50);
    ASSERT_TRUE(platform::send_wheel_notch_down());
    XEvent event {};
    EXPECT_TRUE(wait_until([&] {
        // Other events can be queued first, so they are read off until a button press turns up.
        // `event` is declared outside so that the press can be examined after the wait.
        while (XPending(m_client.display())) {
            XNextEvent(m_client.display(), &event);
            if (event.type == ButtonPress)
                return true;
        }
        return false;
    }));
    // X has no wheel event for core clients: a notch down arrives as a press of button 5, and a
    // notch up as button 4.
    EXPECT_EQ(event.xbutton.button, 5u);
}
