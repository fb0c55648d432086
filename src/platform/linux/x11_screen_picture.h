#pragma once

#include "platform/frame_pool.h"
#include "platform/window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovrenic::platform::x11 {

// Errors on capture connections are expected (a captured window closes, a pixmap goes away) and are
// read from each call's status; errors on every other connection go to the handler installed before.
class QuietDisplays {
public:
    static QuietDisplays& shared();
    void add(Display* display);
    void remove(Display* display);

private:
    static int handle(Display* display, XErrorEvent* event);

    static inline XErrorHandler s_previous = nullptr;
    std::once_flag m_installed;
    std::mutex m_mutex;
    std::vector<Display*> m_displays;
};

struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Box&) const = default;
};

Box intersect(const Box& a, const Box& b);
// Where a window is in its parent, its border included.
Box window_box(const XWindowAttributes& attributes);

// The value of one colour channel of a pixel, scaled to 0-255.
uint8_t channel(unsigned long pixel, unsigned long mask);

struct Masks {
    unsigned long red = 0xFF0000;
    unsigned long green = 0xFF00;
    unsigned long blue = 0xFF;
};

// A picture of a desktop rectangle, BGRX at 4 bytes a pixel, tightly packed: in `pixels`, or in a
// frame buffer of exactly the box's size that it is drawn into (`outside`).
struct SourcePicture {
    Box box;
    std::vector<uint8_t> pixels;
    uint8_t* outside = nullptr;
    // The shared-memory image over `outside`, when it has one: the server then reads the screen
    // straight into the frame.
    XImage* outside_image = nullptr;

    // Draws into `frame` (box-sized, its old bytes undefined) from now on.
    void draw_into(const Box& at, uint8_t* frame, XImage* image)
    {
        box = at;
        outside = frame;
        outside_image = image;
    }
    bool has_pixels() const { return outside || !pixels.empty(); }
    uint8_t* data() { return outside ? outside : pixels.data(); }
    void reset(const Box& to);
    void fill_black(const Box& part);
    uint8_t* row(int y) { return data() + size_t(y - box.top) * box.width() * 4; }
    // Copies `image`, taken of the desktop rectangle `from`, into the picture.
    void copy(XImage* image, const Box& from, const Masks& masks);
    // The cursor's premultiplied ARGB image over the picture.
    void draw_cursor(const XFixesCursorImage& cursor);
};

// 32-bit BGRX pixels in rows without padding: what a frame holds, so they are used as they are.
bool direct_pixels(const XImage& image);

// The memory of one pooled frame in a shared-memory segment attached to a capture connection, so the
// server writes the screen straight into the frame. The segment outlives the connection while a
// frame is still read; the server lets go of it when the connection closes.
class ShmFrameMemory final : public FrameMemory {
public:
    // None when the server or the system gives no segment of that size.
    static std::unique_ptr<ShmFrameMemory> attach(Display* display, int width, int height);
    ~ShmFrameMemory() override;
    ShmFrameMemory(const ShmFrameMemory&) = delete;
    ShmFrameMemory& operator=(const ShmFrameMemory&) = delete;

    std::span<uint8_t> bytes() override { return m_bytes; }
    XImage* image() const { return m_image; }

private:
    ShmFrameMemory() = default;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_info {};
    std::span<uint8_t> m_bytes;
};

// One shared-memory image of a fixed size, attached to the connection.
class ShmImage {
public:
    ShmImage(Display* display, int width, int height);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    bool usable() const { return m_attached; }
    XImage* image() const { return m_image; }
    int width() const { return m_image ? m_image->width : 0; }
    int height() const { return m_image ? m_image->height : 0; }

private:
    Display* m_display;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_info {};
    bool m_attached = false;
};

// The ancestor of a client window that is a child of the root: the window manager's frame, or the window.
std::optional<Window> top_level_frame(Display* display, Window window);

// Takes the top-level frames of chosen windows off the screen while it lives, by giving them an
// empty bounding shape: the windows stay mapped, so neither the window manager nor the toolkit
// that owns them notices, while the server and any compositing manager show what lies beneath
// and the windows there are asked to repaint. The shapes the frames had come back at the end.
class ConcealedWindows {
public:
    // With `within`, only the frames that overlap it are taken off the screen; the others stay.
    ConcealedWindows(Display* display, const std::vector<WindowId>& windows, std::optional<Box> within = std::nullopt);
    ~ConcealedWindows();
    ConcealedWindows(const ConcealedWindows&) = delete;
    ConcealedWindows& operator=(const ConcealedWindows&) = delete;

    // Takes the frames off the screen once more: a window manager gives a frame its own shape
    // again when the window in it changes size.
    void again();
    // The desktop rectangles the concealed frames covered; empty when the server has no Shape
    // extension or none of the windows was on the screen.
    const std::vector<Box>& boxes() const { return m_boxes; }

private:
    struct Shaped {
        Window window = 0;
        bool shaped = false;
        std::vector<XRectangle> shape;
    };

    Display* m_display;
    std::vector<Shaped> m_shaped;
    std::vector<Box> m_boxes;
};

// Reads rectangles of the root window on one capture connection (XShmGetImage, else XGetImage) and
// paints chosen windows over with the Composite pixmaps of what lies beneath them. The pointer is
// never part of what it reads.
class ScreenPictureReader {
public:
    explicit ScreenPictureReader(Display* display);
    // Gives back the redirection of the root's children when painting needed it.
    ~ScreenPictureReader();
    ScreenPictureReader(const ScreenPictureReader&) = delete;
    ScreenPictureReader& operator=(const ScreenPictureReader&) = delete;

    bool can_hide_windows() const { return m_composite; }
    // Has the server keep every window's picture off-screen from now on, so that the windows have
    // repainted what they show by the time a read paints over with them.
    void keep_window_pictures();
    // Reads `box` into the picture (black where no screen is), then paints `hidden` over. False when
    // the server gives no picture.
    bool read(SourcePicture& picture, const Box& box, const std::vector<WindowId>& hidden);
    // Reads `box` with `hidden` taken off the screen for the moment of the read: after the server
    // has shown what lies beneath, the picture is read until the concealed parts stop changing
    // (the windows beneath have repainted), then the windows come back. Falls back to painting
    // over when the server cannot conceal windows.
    bool read_concealed(SourcePicture& picture, const Box& box, const std::vector<WindowId>& hidden);
    // Until the top-level `frame` has painted its off-screen picture since keep_window_pictures, when
    // it lacked part of it then (another window covered it, or it reached past the screen), or for
    // a bounded time after; a frame that lacked nothing is not waited for.
    void wait_for_repaint_of(WindowId frame);

private:
    // A window on the screen when its picture began to be kept, which has not painted since.
    struct Unpainted {
        Window window = 0;
        Damage damage = 0;
        Box box;
    };

    bool read_screen(SourcePicture& picture, const Box& visible);
    void paint_hidden_windows(SourcePicture& picture, const std::vector<WindowId>& hidden);
    void paint_window_part(SourcePicture& picture, Window window, const Box& part);
    // The root window's background picture (set by desktop background tools), black without one.
    void paint_root_background(SourcePicture& picture, const Box& part);
    // Until each window that reaches into `parts` has painted its off-screen picture since the
    // redirection (which starts it with what the screen showed there, our windows included), or
    // for a bounded time after the redirection; after that, windows are painted over as they are.
    void wait_for_repaints(const std::vector<Box>& parts);
    void wait_until_painted(const std::function<bool(const Unpainted&)>& awaited_window);
    void stop_watching_repaints();

    Display* m_display;
    Window m_root;
    bool m_shm = false;
    bool m_composite = false;
    bool m_redirected = false;
    bool m_shape = false;
    int m_damage_event = -1;
    std::vector<Unpainted> m_unpainted;
    std::chrono::steady_clock::time_point m_redirected_at;
    std::unique_ptr<ShmImage> m_shm_image;
};

}
