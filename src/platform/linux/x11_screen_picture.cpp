#include "platform/linux/x11_screen_picture.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace tovrenic::platform::x11 {

namespace {

std::optional<Box> window_box(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    return Box { attributes.x, attributes.y, attributes.x + attributes.width + 2 * attributes.border_width,
        attributes.y + attributes.height + 2 * attributes.border_width };
}

}

QuietDisplays& QuietDisplays::shared()
{
    static QuietDisplays displays;
    return displays;
}

void QuietDisplays::add(Display* display)
{
    std::call_once(m_installed, [] { s_previous = XSetErrorHandler(handle); });
    std::lock_guard lock(m_mutex);
    m_displays.push_back(display);
}

void QuietDisplays::remove(Display* display)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_displays, display);
}

int QuietDisplays::handle(Display* display, XErrorEvent* event)
{
    {
        auto& self = shared();
        std::lock_guard lock(self.m_mutex);
        if (std::find(self.m_displays.begin(), self.m_displays.end(), display) != self.m_displays.end())
            return 0;
    }
    return s_previous ? s_previous(display, event) : 0;
}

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

void SourcePicture::reset(const Box& to)
{
    box = to;
    pixels.assign(size_t(std::max(to.width(), 0)) * std::max(to.height(), 0) * 4, 0);
}

void SourcePicture::fill_black(const Box& part)
{
    for (int y = part.top; y < part.bottom; ++y)
        std::memset(row(y) + size_t(part.left - box.left) * 4, 0, size_t(part.width()) * 4);
}

void SourcePicture::copy(XImage* image, const Box& from, const Masks& masks)
{
    Box part = intersect(from, box);
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && masks.red == 0xFF0000
        && masks.green == 0xFF00 && masks.blue == 0xFF;
    for (int y = part.top; y < part.bottom; ++y) {
        uint8_t* out = row(y) + size_t(part.left - box.left) * 4;
        int iy = y - from.top;
        int ix = part.left - from.left;
        if (direct) {
            std::memcpy(
                out, image->data + size_t(iy) * image->bytes_per_line + size_t(ix) * 4, size_t(part.width()) * 4);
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

void SourcePicture::draw_cursor(const XFixesCursorImage& cursor)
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

ShmImage::ShmImage(Display* display, int width, int height)
    : m_display(display)
{
    int screen = DefaultScreen(display);
    m_image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
        &m_info, unsigned(width), unsigned(height));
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

ShmImage::~ShmImage()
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

ScreenPictureReader::ScreenPictureReader(Display* display)
    : m_display(display)
    , m_root(DefaultRootWindow(display))
{
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    m_shm = XShmQueryVersion(display, &major, &minor, &pixmaps);
    int event_base = 0;
    int error_base = 0;
    if (XCompositeQueryExtension(display, &event_base, &error_base)) {
        major = 0;
        minor = 2;
        m_composite = XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
    }
}

ScreenPictureReader::~ScreenPictureReader()
{
    m_shm_image.reset();
    if (m_redirected)
        XCompositeUnredirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    XSync(m_display, False);
}

bool ScreenPictureReader::read(SourcePicture& picture, const Box& box, const std::vector<WindowId>& hidden)
{
    XWindowAttributes root;
    if (!XGetWindowAttributes(m_display, m_root, &root))
        return false;
    Box visible = intersect(box, { 0, 0, root.width, root.height });
    if (picture.box != box || picture.pixels.empty())
        picture.reset(box);
    if (!visible.empty() && !read_screen(picture, visible))
        return false;
    paint_hidden_windows(picture, hidden);
    return true;
}

bool ScreenPictureReader::read_screen(SourcePicture& picture, const Box& visible)
{
    if (m_shm) {
        if (!m_shm_image || m_shm_image->width() != visible.width() || m_shm_image->height() != visible.height())
            m_shm_image = std::make_unique<ShmImage>(m_display, visible.width(), visible.height());
        if (m_shm_image->usable()) {
            if (!XShmGetImage(m_display, m_root, m_shm_image->image(), visible.left, visible.top, AllPlanes))
                return false;
            auto* image = m_shm_image->image();
            picture.copy(image, visible, { image->red_mask, image->green_mask, image->blue_mask });
            return true;
        }
        m_shm = false;
        m_shm_image.reset();
    }
    XImage* image = XGetImage(m_display, m_root, visible.left, visible.top, unsigned(visible.width()),
        unsigned(visible.height()), AllPlanes, ZPixmap);
    if (!image)
        return false;
    picture.copy(image, visible, { image->red_mask, image->green_mask, image->blue_mask });
    XDestroyImage(image);
    return true;
}

// Repaints each hidden window's rectangle from the off-screen pictures of every other window
// that reaches into it, bottom first, over black.
void ScreenPictureReader::paint_hidden_windows(SourcePicture& picture, const std::vector<WindowId>& hidden)
{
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
        Box part = intersect(*box, picture.box);
        if (part.empty())
            continue;
        picture.fill_black(part);
        for (auto window : stack) {
            if (std::find(frames.begin(), frames.end(), window) == frames.end())
                paint_window_part(picture, window, part);
        }
    }
}

void ScreenPictureReader::paint_window_part(SourcePicture& picture, Window window, const Box& part)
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
    picture.copy(
        image, overlap, { attributes.visual->red_mask, attributes.visual->green_mask, attributes.visual->blue_mask });
    XDestroyImage(image);
}

}
