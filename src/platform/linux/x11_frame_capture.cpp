#include "platform/linux/x11_frame_capture.h"

#include "core/app_error.h"
#include "core/thread_name.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace tovrenic::platform::x11 {

namespace {

constexpr const char* kWindowGone = "That window is no longer open.";
constexpr const char* kNoPicture = "The display server did not return the picture";

// Errors on capture connections are expected (a recorded window closes, a pixmap goes away) and are
// read from each call's status; errors on every other connection go to the handler installed before.
class QuietDisplays {
public:
    static QuietDisplays& shared()
    {
        static QuietDisplays displays;
        return displays;
    }

    void add(Display* display)
    {
        std::call_once(m_installed, [] { s_previous = XSetErrorHandler(handle); });
        std::lock_guard lock(m_mutex);
        m_displays.push_back(display);
    }

    void remove(Display* display)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_displays, display);
    }

private:
    static int handle(Display* display, XErrorEvent* event)
    {
        {
            auto& self = shared();
            std::lock_guard lock(self.m_mutex);
            if (std::find(self.m_displays.begin(), self.m_displays.end(), display) != self.m_displays.end())
                return 0;
        }
        return s_previous ? s_previous(display, event) : 0;
    }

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
};

Box intersect(const Box& a, const Box& b)
{
    return { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
}

uint8_t channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = __builtin_ctzl(mask);
    unsigned long max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

struct Masks {
    unsigned long red = 0xFF0000;
    unsigned long green = 0xFF00;
    unsigned long blue = 0xFF;
};

// A picture of the source rectangle, BGRX at 4 bytes a pixel, tightly packed.
struct SourcePicture {
    Box box;
    std::vector<uint8_t> pixels;

    void reset(const Box& to)
    {
        box = to;
        pixels.assign(size_t(std::max(to.width(), 0)) * std::max(to.height(), 0) * 4, 0);
    }

    void fill_black(const Box& part)
    {
        for (int y = part.top; y < part.bottom; ++y)
            std::memset(row(y) + size_t(part.left - box.left) * 4, 0, size_t(part.width()) * 4);
    }

    uint8_t* row(int y) { return pixels.data() + size_t(y - box.top) * box.width() * 4; }

    // Copies `image`, taken of the desktop rectangle `from`, into the picture.
    void copy(XImage* image, const Box& from, const Masks& masks)
    {
        Box part = intersect(from, box);
        bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && masks.red == 0xFF0000
            && masks.green == 0xFF00 && masks.blue == 0xFF;
        for (int y = part.top; y < part.bottom; ++y) {
            uint8_t* out = row(y) + size_t(part.left - box.left) * 4;
            int iy = y - from.top;
            int ix = part.left - from.left;
            if (direct) {
                std::memcpy(out, image->data + size_t(iy) * image->bytes_per_line + size_t(ix) * 4,
                    size_t(part.width()) * 4);
                continue;
            }
            for (int x = 0; x < part.width(); ++x) {
                unsigned long pixel = XGetPixel(image, ix + x, iy);
                out[x * 4] = channel(pixel, masks.blue);
                out[x * 4 + 1] = channel(pixel, masks.green);
                out[x * 4 + 2] = channel(pixel, masks.red);
                out[x * 4 + 3] = 0xFF;
            }
        }
    }

    // The cursor's premultiplied ARGB image over the picture.
    void draw_cursor(const XFixesCursorImage& cursor)
    {
        Box at { cursor.x - cursor.xhot, cursor.y - cursor.yhot, cursor.x - cursor.xhot + cursor.width,
            cursor.y - cursor.yhot + cursor.height };
        Box part = intersect(at, box);
        for (int y = part.top; y < part.bottom; ++y) {
            uint8_t* out = row(y);
            for (int x = part.left; x < part.right; ++x) {
                auto argb = static_cast<uint32_t>(cursor.pixels[size_t(y - at.top) * cursor.width + (x - at.left)]);
                uint32_t alpha = argb >> 24;
                if (alpha == 0)
                    continue;
                uint8_t* pixel = out + size_t(x - box.left) * 4;
                uint32_t keep = 255 - alpha;
                pixel[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (argb & 0xFF) + pixel[0] * keep / 255));
                pixel[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 8) & 0xFF) + pixel[1] * keep / 255));
                pixel[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 16) & 0xFF) + pixel[2] * keep / 255));
            }
        }
    }
};

// One shared-memory image of a fixed size, attached to the connection.
class ShmImage {
public:
    ShmImage(Display* display, int width, int height)
        : m_display(display)
    {
        int screen = DefaultScreen(display);
        m_image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
            nullptr, &m_info, unsigned(width), unsigned(height));
        if (!m_image)
            return;
        m_info.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * m_image->height, IPC_CREAT | 0600);
        if (m_info.shmid < 0)
            return;
        m_info.shmaddr = m_image->data = static_cast<char*>(shmat(m_info.shmid, nullptr, 0));
        // Marked for removal at once: the segment then goes away with the last detach, also after a crash.
        shmctl(m_info.shmid, IPC_RMID, nullptr);
        if (m_info.shmaddr == reinterpret_cast<char*>(-1)) {
            m_info.shmaddr = m_image->data = nullptr;
            return;
        }
        m_info.readOnly = False;
        m_attached = XShmAttach(display, &m_info);
        XSync(display, False);
    }

    ~ShmImage()
    {
        if (m_attached) {
            XShmDetach(m_display, &m_info);
            XSync(m_display, False);
        }
        if (m_info.shmaddr)
            shmdt(m_info.shmaddr);
        if (m_image) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
    }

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

std::optional<Box> window_box(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    return Box { attributes.x, attributes.y, attributes.x + attributes.width + 2 * attributes.border_width,
        attributes.y + attributes.height + 2 * attributes.border_width };
}

// The ancestor of a client window that is a child of the root: the window manager's frame, or the window.
std::optional<Window> top_level_frame(Display* display, Window window)
{
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

class X11FrameCapture final : public FrameCapture {
public:
    X11FrameCapture(Display* display, const CaptureTarget& target, PixelSize size, uint32_t fps)
        : m_display(display)
        , m_root(DefaultRootWindow(display))
        , m_target(target)
        , m_slot(std::make_shared<FrameSlot>(size.width, size.height))
        , m_interval(std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(fps, 1)))
    {
        int major = 0;
        int minor = 0;
        Bool pixmaps = False;
        m_shm = XShmQueryVersion(display, &major, &minor, &pixmaps);
        int event_base = 0;
        int error_base = 0;
        m_fixes = XFixesQueryExtension(display, &event_base, &error_base);
        if (m_fixes) {
            major = 2;
            minor = 0;
            XFixesQueryVersion(display, &major, &minor);
        }
        if (XCompositeQueryExtension(display, &event_base, &error_base)) {
            major = 0;
            minor = 2;
            m_composite = XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
        }
        m_thread = std::thread([this] { run(); });
    }

    ~X11FrameCapture() override
    {
        m_stop.store(true);
        m_thread.join();
        m_shm_image.reset();
        if (m_redirected)
            XCompositeUnredirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
        XSync(m_display, False);
        QuietDisplays::shared().remove(m_display);
        XCloseDisplay(m_display);
    }

    std::shared_ptr<FrameSlot> slot() const override { return m_slot; }
    bool can_hide_windows() const override { return m_composite; }

    void hide_windows(std::vector<WindowId> windows) override
    {
        std::lock_guard lock(m_hidden_mutex);
        m_hidden = std::move(windows);
    }

private:
    void run()
    {
        core::set_current_thread_name("screen-capture");
        auto next = std::chrono::steady_clock::now();
        while (!m_stop.load()) {
            if (auto error = capture_one())
                m_slot->report_error(*error);
            next += m_interval;
            auto now = std::chrono::steady_clock::now();
            if (next < now)
                next = now;
            std::this_thread::sleep_until(next);
        }
    }

    // The desktop rectangle to read this frame, before it is cut to the screen.
    std::optional<Box> source_box()
    {
        const auto& monitor = m_target.monitor;
        if (m_target.kind == CaptureTarget::Kind::Window) {
            auto bounds = window_frame_bounds(m_target.window);
            if (!bounds)
                return std::nullopt;
            return Box { bounds->left, bounds->top, bounds->right, bounds->bottom };
        }
        if (m_target.crop) {
            const auto& crop = *m_target.crop;
            int left = monitor.left + int(crop.x);
            int top = monitor.top + int(crop.y);
            return Box { left, top, left + int(crop.width), top + int(crop.height) };
        }
        return Box { monitor.left, monitor.top, monitor.right, monitor.bottom };
    }

    std::optional<std::string> capture_one()
    {
        auto box = source_box();
        if (!box)
            return std::string(kWindowGone);
        XWindowAttributes root;
        if (!XGetWindowAttributes(m_display, m_root, &root))
            return std::string(kNoPicture);
        Box visible = intersect(*box, { 0, 0, root.width, root.height });
        if (m_picture.box.left != box->left || m_picture.box.top != box->top || m_picture.box.right != box->right
            || m_picture.box.bottom != box->bottom || m_picture.pixels.empty())
            m_picture.reset(*box);
        if (!visible.empty()) {
            if (!read_screen(visible))
                return std::string(kNoPicture);
        }
        paint_hidden_windows();
        draw_cursor();
        auto& picture = m_picture;
        m_slot->deliver([&](std::span<uint8_t> frame) {
            scale_bgra_nearest(picture.pixels, size_t(picture.box.width()) * 4, uint32_t(picture.box.width()),
                uint32_t(picture.box.height()), frame, m_slot->width(), m_slot->height());
        });
        return std::nullopt;
    }

    bool read_screen(const Box& visible)
    {
        if (m_shm) {
            if (!m_shm_image || m_shm_image->width() != visible.width() || m_shm_image->height() != visible.height())
                m_shm_image = std::make_unique<ShmImage>(m_display, visible.width(), visible.height());
            if (m_shm_image->usable()) {
                if (!XShmGetImage(m_display, m_root, m_shm_image->image(), visible.left, visible.top, AllPlanes))
                    return false;
                auto* image = m_shm_image->image();
                m_picture.copy(image, visible, { image->red_mask, image->green_mask, image->blue_mask });
                return true;
            }
            m_shm = false;
            m_shm_image.reset();
        }
        XImage* image = XGetImage(m_display, m_root, visible.left, visible.top, unsigned(visible.width()),
            unsigned(visible.height()), AllPlanes, ZPixmap);
        if (!image)
            return false;
        m_picture.copy(image, visible, { image->red_mask, image->green_mask, image->blue_mask });
        XDestroyImage(image);
        return true;
    }

    // Repaints each hidden window's rectangle from the off-screen pictures of every other window
    // that reaches into it, bottom first, over black.
    void paint_hidden_windows()
    {
        std::vector<WindowId> hidden;
        {
            std::lock_guard lock(m_hidden_mutex);
            hidden = m_hidden;
        }
        if (hidden.empty() || !m_composite)
            return;
        if (!m_redirected) {
            XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
            XSync(m_display, False);
            m_redirected = true;
        }
        std::vector<Window> frames;
        for (auto id : hidden) {
            if (auto frame = top_level_frame(m_display, id))
                frames.push_back(*frame);
        }
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, m_root, &root_return, &parent, &children, &count))
            return;
        std::vector<Window> stack(children, children + count);
        if (children)
            XFree(children);
        for (auto frame : frames) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, frame, &attributes) || attributes.map_state != IsViewable)
                continue;
            auto box = window_box(m_display, frame);
            if (!box)
                continue;
            Box part = intersect(*box, m_picture.box);
            if (part.empty())
                continue;
            m_picture.fill_black(part);
            for (auto window : stack) {
                if (std::find(frames.begin(), frames.end(), window) == frames.end())
                    paint_window_part(window, part);
            }
        }
    }

    void paint_window_part(Window window, const Box& part)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable
            || attributes.c_class == InputOnly || !attributes.visual)
            return;
        Box box { attributes.x, attributes.y, attributes.x + attributes.width + 2 * attributes.border_width,
            attributes.y + attributes.height + 2 * attributes.border_width };
        Box overlap = intersect(box, part);
        if (overlap.empty())
            return;
        Pixmap pixmap = XCompositeNameWindowPixmap(m_display, window);
        XImage* image = XGetImage(m_display, pixmap, overlap.left - box.left, overlap.top - box.top,
            unsigned(overlap.width()), unsigned(overlap.height()), AllPlanes, ZPixmap);
        XFreePixmap(m_display, pixmap);
        if (!image)
            return;
        m_picture.copy(image, overlap,
            { attributes.visual->red_mask, attributes.visual->green_mask, attributes.visual->blue_mask });
        XDestroyImage(image);
    }

    void draw_cursor()
    {
        if (!m_fixes)
            return;
        XFixesCursorImage* cursor = XFixesGetCursorImage(m_display);
        if (!cursor)
            return;
        m_picture.draw_cursor(*cursor);
        XFree(cursor);
    }

    Display* m_display;
    Window m_root;
    CaptureTarget m_target;
    std::shared_ptr<FrameSlot> m_slot;
    std::chrono::nanoseconds m_interval;
    bool m_shm = false;
    bool m_fixes = false;
    bool m_composite = false;
    bool m_redirected = false;
    std::unique_ptr<ShmImage> m_shm_image;
    SourcePicture m_picture;
    std::mutex m_hidden_mutex;
    std::vector<WindowId> m_hidden;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

std::string display_name()
{
    const char* name = std::getenv("DISPLAY");
    return name && *name ? name : "no DISPLAY is set";
}

}

std::unique_ptr<FrameCapture> start_frame_capture(const CaptureTarget& target, PixelSize size, uint32_t fps)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::string reason = "the X server cannot be reached (" + display_name() + ")";
        if (target.kind == CaptureTarget::Kind::Window)
            throw core::AppError("Could not capture that window (" + reason + "). Choose it again.");
        throw core::AppError("Could not capture that display: " + reason);
    }
    QuietDisplays::shared().add(display);
    try {
        return std::make_unique<X11FrameCapture>(display, target, size, fps);
    } catch (const std::system_error& error) {
        QuietDisplays::shared().remove(display);
        XCloseDisplay(display);
        throw core::AppError(std::string("Could not start screen capture: ") + error.what());
    }
}

std::optional<PointerButtons> pointer_buttons()
{
    auto& x = X11Connection::shared();
    auto lock = x.lock();
    if (!x.display())
        return std::nullopt;
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x.display(), x.root(), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    // The mask names logical buttons: a left-handed mapping already makes the right button number 1.
    return PointerButtons { (mask & Button1Mask) != 0, (mask & Button3Mask) != 0 };
}

}
