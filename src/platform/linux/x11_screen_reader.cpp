/*
 * Reads the screen, or one window, into RGBA images over X11, and sends the pointer moves and
 * wheel notches that go with it. A factory picks one of two readers, each holding a capture
 * connection of its own for its whole life, so what it redirects must be given back before that
 * connection closes. Rectangles are read through a picture reader that leaves chosen windows out;
 * a window is read from its Composite pixmaps, decoration first and content placed over it. A read
 * that gets no picture returns nothing, while setup that cannot work throws. Pointer input goes
 * over the shared connection, under its lock.
 */
#include "platform/linux/x11_screen_reader.h"

#include "core/app_error.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_kept_pictures.h"
#include "platform/linux/x11_screen_picture.h"
#include "platform/screen_reader.h"
#include "platform/window.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>

#include <cstring>

namespace tovrenic::platform::x11 {

namespace {

// Core X delivers a wheel as button clicks; button 5 is one notch down.
constexpr unsigned int kWheelDownButton = 5;

// Owns a capture connection whose failed requests are answered by their status.
class CaptureConnection {
public:
    CaptureConnection()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            throw core::AppError("Screenshots need an X server, and none can be reached.");
        // Registered before any capture request is sent, so a failed one comes back as a status
        // instead of reaching the process-wide error handler.
        QuietDisplays::shared().add(m_display);
    }

    ~CaptureConnection()
    {
        // Deregistered while the pointer still names an open display; once closed, its address
        // could be reused by another connection.
        QuietDisplays::shared().remove(m_display);
        XCloseDisplay(m_display);
    }

    CaptureConnection(const CaptureConnection&) = delete;
    CaptureConnection& operator=(const CaptureConnection&) = delete;

    Display* display() const { return m_display; }

private:
    Display* m_display;
};

class RectangleReader final : public ScreenReader {
public:
    explicit RectangleReader(const ScreenReadTarget& target)
        : m_box { target.rect.left, target.rect.top, target.rect.right, target.rect.bottom }
        , m_hidden(target.hidden)
        , m_single_frame(target.single_frame)
        , m_follow_own_windows(target.follow_own_windows)
        , m_reader(std::make_unique<ScreenPictureReader>(m_connection.display()))
    {
        // A reader used for repeated reads has the server keep the windows' pictures from the
        // start, giving the windows beneath time to repaint before the first read paints over with
        // them.
        if (!m_single_frame)
            m_reader->keep_window_pictures();
    }

    // The picture reader uses the connection's display and may have a redirection to give back, so
    // it goes while the connection is still open.
    ~RectangleReader() override { m_reader.reset(); }

    std::optional<RgbaImage> read() override
    {
        // The program's own windows can open and close between reads, so the list is taken afresh
        // each time and replaces the one from the target.
        if (m_follow_own_windows)
            m_hidden = own_windows();
        // With the windows' pictures kept, ours are painted over from the first read: they never
        // leave the screen.
        bool conceal = m_single_frame && !m_concealed && !window_pictures_kept();
        bool read = conceal ? m_reader->read_concealed(m_picture, m_box, m_hidden)
                            : m_reader->read(m_picture, m_box, m_hidden);
        // Set after the first single-frame read even if that read failed, so concealing is tried
        // at most once per reader; later reads paint over instead.
        m_concealed = m_concealed || m_single_frame;
        if (m_box.empty() || !read)
            return std::nullopt;
        RgbaImage image;
        image.width = uint32_t(m_box.width());
        image.height = uint32_t(m_box.height());
        image.pixels.resize(m_picture.pixels.size());
        const uint8_t* in = m_picture.pixels.data();
        uint8_t* out = image.pixels.data();
        // BGRX to RGBA: the bytes 10, 20, 30, x become 30, 20, 10, 255. The fourth source byte
        // carries no alpha, so it is replaced by opaque.
        for (size_t i = 0; i < m_picture.pixels.size(); i += 4) {
            out[i] = in[i + 2];
            out[i + 1] = in[i + 1];
            out[i + 2] = in[i];
            out[i + 3] = 0xFF;
        }
        return image;
    }

private:
    // Declared before the picture reader, which is built from its display in the initialiser list.
    CaptureConnection m_connection;
    Box m_box;
    std::vector<WindowId> m_hidden;
    bool m_single_frame;
    bool m_follow_own_windows;
    bool m_concealed = false;
    std::unique_ptr<ScreenPictureReader> m_reader;
    SourcePicture m_picture;
};

// The bits of a 32-bit pixel that no colour channel uses. With masks 0xFF0000, 0xFF00 and 0xFF
// that leaves 0xFF000000; a depth other than 32 gives 0, which callers read as opaque.
unsigned long alpha_mask(const XWindowAttributes& attributes)
{
    if (attributes.depth != 32 || !attributes.visual)
        return 0;
    unsigned long colour = attributes.visual->red_mask | attributes.visual->green_mask | attributes.visual->blue_mask;
    return 0xFFFFFFFFul & ~colour;
}

// Into R, G, B, A bytes; alpha 255 for a window without an alpha channel.
void copy_pixels(XImage& picture, const Visual& visual, unsigned long alpha, uint8_t* out)
{
    // On this layout the pixel 0x80102030 lies in memory as 30 20 10 80, so bytes can be moved
    // without decoding. Any other depth, byte order or mask layout goes through XGetPixel, which
    // is slower but handles them all.
    bool direct = picture.bits_per_pixel == 32 && picture.byte_order == LSBFirst && visual.red_mask == 0xFF0000
        && visual.green_mask == 0xFF00 && visual.blue_mask == 0xFF && (alpha == 0 || alpha == 0xFF000000ul);
    for (int y = 0; y < picture.height; ++y) {
        // Source rows may be padded, so each starts at a multiple of bytes_per_line; the output
        // runs on without gaps.
        const auto* row = reinterpret_cast<const uint8_t*>(picture.data + size_t(y) * picture.bytes_per_line);
        for (int x = 0; x < picture.width; ++x, out += 4) {
            if (direct) {
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4];
                out[3] = alpha ? row[x * 4 + 3] : 0xFF;
                continue;
            }
            unsigned long pixel = XGetPixel(&picture, x, y);
            out[0] = channel(pixel, visual.red_mask);
            out[1] = channel(pixel, visual.green_mask);
            out[2] = channel(pixel, visual.blue_mask);
            out[3] = alpha ? channel(pixel, alpha) : 0xFF;
        }
    }
}

class WindowReader final : public ScreenReader {
public:
    explicit WindowReader(WindowId window)
        : m_window(window)
    {
        Display* display = m_connection.display();
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 2;
        // Naming a window's pixmap came with Composite 0.2. This and the next check throw before
        // anything is redirected, so there is nothing to undo but the connection, which its own
        // destructor closes.
        if (!XCompositeQueryExtension(display, &event_base, &error_base)
            || !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2))
            throw core::AppError(
                "Screenshots of a window need the Composite extension, which this X server does not offer.");
        XWindowAttributes attributes;
        // An InputOnly window has no pixels to read.
        if (!XGetWindowAttributes(display, m_window, &attributes) || attributes.c_class == InputOnly)
            throw core::AppError("That window can't be captured. Choose it again.");
        XCompositeRedirectWindow(display, m_window, CompositeRedirectAutomatic);
        // The window manager's frame around it, whose picture holds the window's own.
        auto frame = top_level_frame(display, m_window);
        if (frame && *frame != m_window) {
            m_frame = *frame;
            XCompositeRedirectWindow(display, m_frame, CompositeRedirectAutomatic);
        }
        // Waits until the server has handled the redirections, so the pixmaps exist off-screen
        // before the first read.
        XSync(display, False);
    }

    ~WindowReader() override
    {
        if (m_frame)
            XCompositeUnredirectWindow(m_connection.display(), m_frame, CompositeRedirectAutomatic);
        XCompositeUnredirectWindow(m_connection.display(), m_window, CompositeRedirectAutomatic);
        XSync(m_connection.display(), False);
    }

    std::optional<RgbaImage> read() override
    {
        Display* display = m_connection.display();
        XWindowAttributes attributes;
        // A window that is unmapped, or has an unmapped ancestor, has no pixmap to name; the
        // caller gets nothing and can try again later.
        if (!XGetWindowAttributes(display, m_window, &attributes) || attributes.map_state != IsViewable
            || attributes.width <= 0 || attributes.height <= 0 || !attributes.visual)
            return std::nullopt;
        if (auto framed = read_framed())
            return framed;
        // Named anew on each read, because the server gives a window a new pixmap when it is
        // resized or mapped again.
        Pixmap pixmap = XCompositeNameWindowPixmap(display, m_window);
        XImage* picture = XGetImage(
            display, pixmap, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
        // Frees just this name for the pixmap; the image is already a copy on the client side. The
        // window may close after the attributes were read, in which case the image is null.
        XFreePixmap(display, pixmap);
        if (!picture)
            return std::nullopt;
        RgbaImage image;
        image.width = uint32_t(picture->width);
        image.height = uint32_t(picture->height);
        image.pixels.resize(size_t(image.width) * image.height * 4);
        copy_pixels(*picture, *attributes.visual, alpha_mask(attributes), image.pixels.data());
        XDestroyImage(picture);
        return image;
    }

private:
    // A window that the window manager decorates is taken with its decoration (title bar and
    // borders), the rectangle its recording has: read from its frame's picture. None for a window
    // without decoration, whose own picture is all of it.
    std::optional<RgbaImage> read_framed()
    {
        if (!m_frame)
            return std::nullopt;
        Display* display = m_connection.display();
        auto bounds = window_frame_bounds(WindowId(m_window));
        XWindowAttributes window;
        XWindowAttributes frame;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!bounds || !XGetWindowAttributes(display, m_window, &window)
            || !XTranslateCoordinates(display, m_window, DefaultRootWindow(display), 0, 0, &x, &y, &child)
            || !XGetWindowAttributes(display, m_frame, &frame) || frame.map_state != IsViewable || !frame.visual)
            return std::nullopt;
        Box wanted { bounds->left, bounds->top, bounds->right, bounds->bottom };
        // Bounds equal to the window's own rectangle mean there is no decoration, and the caller
        // reads the window alone.
        if (wanted == Box { x, y, x + window.width, y + window.height } || wanted.empty())
            return std::nullopt;
        Box frame_box = window_box(frame);
        // XGetImage fails as a whole when the rectangle reaches past the pixmap, so the request is
        // clipped to the frame.
        Box part = intersect(frame_box, wanted);
        if (part.empty())
            return std::nullopt;
        Pixmap pixmap = XCompositeNameWindowPixmap(display, m_frame);
        // Pixmap coordinates start at the frame's outer corner, border included: with the frame at
        // 100 and the part at 110, reading starts at 10.
        XImage* picture = XGetImage(display, pixmap, part.left - frame_box.left, part.top - frame_box.top,
            unsigned(part.width()), unsigned(part.height()), AllPlanes, ZPixmap);
        XFreePixmap(display, pixmap);
        if (!picture)
            return std::nullopt;
        std::vector<uint8_t> pixels(size_t(part.width()) * part.height() * 4);
        copy_pixels(*picture, *frame.visual, alpha_mask(frame), pixels.data());
        XDestroyImage(picture);
        // Where the frame does not reach (the decoration is bigger than the frame says), transparent.
        RgbaImage image;
        image.width = uint32_t(wanted.width());
        image.height = uint32_t(wanted.height());
        image.pixels.assign(size_t(image.width) * image.height * 4, 0);
        place(image, wanted, pixels, part);
        // The window itself from its own picture, which keeps its alpha channel where its frame has
        // none.
        Box inside = intersect(Box { x, y, x + window.width, y + window.height }, wanted);
        // From here on a failure still returns the image, with the content as the frame's picture
        // shows it.
        if (inside.empty() || !window.visual)
            return image;
        pixmap = XCompositeNameWindowPixmap(display, m_window);
        // The pixmap includes the window's border while x and y are the content's origin, hence
        // the added border width.
        picture = XGetImage(display, pixmap, window.border_width + inside.left - x, window.border_width + inside.top - y,
            unsigned(inside.width()), unsigned(inside.height()), AllPlanes, ZPixmap);
        XFreePixmap(display, pixmap);
        if (!picture)
            return image;
        pixels.assign(size_t(inside.width()) * inside.height() * 4, 0);
        copy_pixels(*picture, *window.visual, alpha_mask(window), pixels.data());
        XDestroyImage(picture);
        // Must come after the frame's pixels: it overwrites them, alpha included, rather than
        // blending.
        place(image, wanted, pixels, inside);
        return image;
    }

    // Copies the RGBA pixels of the desktop rectangle `part` into the image of the rectangle `whole`.
    static void place(RgbaImage& image, const Box& whole, const std::vector<uint8_t>& pixels, const Box& part)
    {
        size_t row = size_t(part.width()) * 4;
        for (int line = 0; line < part.height(); ++line) {
            // `part` must lie inside `whole`, which holds for callers that intersect with it
            // first. For a whole at 100, 50 and 400 wide, a part at 110, 70 starts at byte (20 *
            // 400 + 10) * 4 = 32040.
            size_t to = (size_t(part.top - whole.top + line) * image.width + size_t(part.left - whole.left)) * 4;
            std::memcpy(image.pixels.data() + to, pixels.data() + size_t(line) * row, row);
        }
    }

    CaptureConnection m_connection;
    Window m_window;
    // Stays 0 when the window is its own top-level or no frame was found; then nothing extra is
    // redirected, read or given back.
    Window m_frame = 0;
};

}

std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target)
{
    if (target.kind == ScreenReadTarget::Kind::Window)
        return std::make_unique<WindowReader>(target.window);
    return std::make_unique<RectangleReader>(target);
}

bool send_wheel_notch_down()
{
    auto& x = X11Connection::shared();
    auto lock = x.lock();
    Display* display = x.display();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        return false;
    // A notch is a press and its release. True means both requests were queued, not that a window
    // scrolled.
    bool sent = XTestFakeButtonEvent(display, kWheelDownButton, True, CurrentTime)
        && XTestFakeButtonEvent(display, kWheelDownButton, False, CurrentTime);
    XFlush(display);
    return sent;
}

bool move_pointer(PixelPoint point)
{
    auto& x = X11Connection::shared();
    auto lock = x.lock();
    Display* display = x.display();
    if (!display)
        return false;
    // With no source window the move is unconditional, and with the root as destination the point
    // is in desktop coordinates.
    XWarpPointer(display, None, x.root(), 0, 0, 0, 0, point.x, point.y);
    // Waits for the server, so requests sent afterwards on other connections already find the
    // pointer moved.
    XSync(display, False);
    return true;
}

}
