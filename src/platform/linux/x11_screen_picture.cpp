#include "platform/linux/x11_screen_picture.h"

#include "platform/linux/x11_event_wait.h"
#include "platform/linux/x11_kept_pictures.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace tovrenic::platform::x11 {

namespace {

std::optional<Box> window_box(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    return x11::window_box(attributes);
}

// The window inside a top-level frame that its program draws: the one that carries WM_STATE,
// the frame itself when none does.
Window client_window(Display* display, Window frame)
{
    Atom wm_state = XInternAtom(display, "WM_STATE", False);
    std::vector<Window> pending { frame };
    for (size_t i = 0; i < pending.size() && i < 64; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, pending[i], wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count,
                &after, &data)
            == Success) {
            if (data)
                XFree(data);
            if (type != None)
                return pending[i];
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int number = 0;
        if (XQueryTree(display, pending[i], &root, &parent, &children, &number) && children) {
            pending.insert(pending.end(), children, children + number);
            XFree(children);
        }
    }
    return frame;
}

// The picture's pixels inside the boxes, one after the other.
std::vector<uint8_t> concealed_pixels(SourcePicture& picture, const std::vector<Box>& boxes)
{
    std::vector<uint8_t> pixels;
    for (const auto& box : boxes) {
        Box part = intersect(box, picture.box);
        if (part.empty())
            continue;
        for (int y = part.top; y < part.bottom; ++y) {
            const uint8_t* row = picture.row(y) + size_t(part.left - picture.box.left) * 4;
            pixels.insert(pixels.end(), row, row + size_t(part.width()) * 4);
        }
    }
    return pixels;
}

}

bool direct_pixels(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000
        && image.green_mask == 0xFF00 && image.blue_mask == 0xFF && image.bytes_per_line == image.width * 4;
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

Box window_box(const XWindowAttributes& attributes)
{
    return Box { attributes.x, attributes.y, attributes.x + attributes.width + 2 * attributes.border_width,
        attributes.y + attributes.height + 2 * attributes.border_width };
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
    size_t size = size_t(std::max(to.width(), 0)) * std::max(to.height(), 0) * 4;
    if (outside)
        std::memset(outside, 0, size);
    else
        pixels.assign(size, 0);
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

std::unique_ptr<ShmFrameMemory> ShmFrameMemory::attach(Display* display, int width, int height)
{
    std::unique_ptr<ShmFrameMemory> memory(new ShmFrameMemory());
    int screen = DefaultScreen(display);
    memory->m_image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
        nullptr, &memory->m_info, unsigned(width), unsigned(height));
    if (!memory->m_image || !direct_pixels(*memory->m_image))
        return nullptr;
    size_t size = size_t(memory->m_image->bytes_per_line) * memory->m_image->height;
    memory->m_info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (memory->m_info.shmid < 0)
        return nullptr;
    void* address = shmat(memory->m_info.shmid, nullptr, 0);
    // Marked for removal at once: the segment then goes away with the last detach, also after a crash.
    shmctl(memory->m_info.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1))
        return nullptr;
    memory->m_info.shmaddr = memory->m_image->data = static_cast<char*>(address);
    memory->m_bytes = { static_cast<uint8_t*>(address), size };
    memory->m_info.readOnly = False;
    if (!XShmAttach(display, &memory->m_info))
        return nullptr;
    XSync(display, False);
    return memory;
}

ShmFrameMemory::~ShmFrameMemory()
{
    if (m_info.shmaddr)
        shmdt(m_info.shmaddr);
    if (m_image) {
        m_image->data = nullptr;
        XDestroyImage(m_image);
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

ConcealedWindows::ConcealedWindows(Display* display, const std::vector<WindowId>& windows, std::optional<Box> within)
    : m_display(display)
{
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base))
        return;
    auto conceal = [&](Window window) {
        if (std::any_of(m_shaped.begin(), m_shaped.end(), [&](const Shaped& f) { return f.window == window; }))
            return;
        Shaped frame;
        frame.window = window;
        Bool bounding = False;
        Bool clip = False;
        int unused = 0;
        unsigned int size = 0;
        if (!XShapeQueryExtents(
                display, window, &bounding, &unused, &unused, &size, &size, &clip, &unused, &unused, &size, &size))
            return;
        frame.shaped = bounding;
        if (frame.shaped) {
            int count = 0;
            int ordering = 0;
            XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
            if (rectangles) {
                frame.shape.assign(rectangles, rectangles + count);
                XFree(rectangles);
            }
        }
        XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        m_shaped.push_back(std::move(frame));
    };
    for (auto id : windows) {
        auto top = top_level_frame(display, id);
        XWindowAttributes attributes;
        if (!top || !XGetWindowAttributes(display, *top, &attributes) || attributes.map_state != IsViewable)
            continue;
        auto box = window_box(display, *top);
        if (within && (!box || intersect(*box, *within).empty()))
            continue;
        conceal(*top);
        if (box)
            m_boxes.push_back(*box);
    }
    XSync(display, False);
}

void ConcealedWindows::again()
{
    for (const auto& shaped : m_shaped)
        XShapeCombineRectangles(m_display, shaped.window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XSync(m_display, False);
}

ConcealedWindows::~ConcealedWindows()
{
    for (auto& frame : m_shaped) {
        if (frame.shaped)
            XShapeCombineRectangles(m_display, frame.window, ShapeBounding, 0, 0, frame.shape.data(),
                int(frame.shape.size()), ShapeSet, Unsorted);
        else
            XShapeCombineMask(m_display, frame.window, ShapeBounding, 0, 0, None, ShapeSet);
    }
    XSync(m_display, False);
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
    m_shape = XShapeQueryExtension(display, &event_base, &error_base);
    if (m_composite && XDamageQueryExtension(display, &event_base, &error_base))
        m_damage_event = event_base + XDamageNotify;
}

ScreenPictureReader::~ScreenPictureReader()
{
    stop_watching_repaints();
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
    // A frame buffer holds an older picture: what the screen does not cover must be made black.
    if (picture.box != box || !picture.has_pixels() || (picture.outside && visible != box))
        picture.reset(box);
    if (!visible.empty() && !read_screen(picture, visible))
        return false;
    paint_hidden_windows(picture, hidden);
    return true;
}

bool ScreenPictureReader::read_concealed(SourcePicture& picture, const Box& box, const std::vector<WindowId>& hidden)
{
    using namespace std::chrono_literals;
    // The windows beneath repaint on their own time: the picture is taken once the concealed parts
    // looked the same in two reads in a row, and at the latest after the last wait.
    constexpr auto kFirstLook = 60ms;
    constexpr auto kLookAgain = 40ms;
    constexpr auto kLongest = 900ms;
    if (hidden.empty())
        return read(picture, box, hidden);
    if (!m_shape)
        return read(picture, box, hidden);
    // Only our windows over what is read leave the screen; the others stay where they are.
    ConcealedWindows concealed(m_display, hidden, box);
    if (concealed.boxes().empty())
        return read(picture, box, {});
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kFirstLook);
    std::vector<uint8_t> before;
    for (;;) {
        concealed.again();
        if (!read(picture, box, {}))
            return false;
        auto now = concealed_pixels(picture, concealed.boxes());
        if (now == before || std::chrono::steady_clock::now() - started > kLongest)
            return true;
        before = std::move(now);
        std::this_thread::sleep_for(kLookAgain);
    }
}

bool ScreenPictureReader::read_screen(SourcePicture& picture, const Box& visible)
{
    if (m_shm && picture.outside_image && visible == picture.box && direct_pixels(*picture.outside_image)
        && picture.outside_image->width == visible.width() && picture.outside_image->height == visible.height()
        && XShmGetImage(m_display, m_root, picture.outside_image, visible.left, visible.top, AllPlanes))
        return true;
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
    keep_window_pictures();
    std::vector<Box> parts;
    std::vector<Window> frames;
    for (auto id : hidden) {
        // The list may name windows that are not shown (yet): one question rules them out.
        XWindowAttributes own;
        if (!XGetWindowAttributes(m_display, id, &own) || own.map_state == IsUnmapped)
            continue;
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
    if (!m_unpainted.empty()) {
        for (auto frame : frames) {
            auto box = window_box(m_display, frame);
            if (box && !intersect(*box, picture.box).empty())
                parts.push_back(intersect(*box, picture.box));
        }
        wait_for_repaints(parts);
    }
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
        paint_root_background(picture, part);
        for (auto window : stack) {
            if (std::find(frames.begin(), frames.end(), window) == frames.end())
                paint_window_part(picture, window, part);
        }
    }
}

void ScreenPictureReader::keep_window_pictures()
{
    if (m_redirected || !m_composite)
        return;
    // A window whose picture the server starts keeping now gets what the screen shows in its place,
    // windows over it included, and is asked to repaint; its program may take its time. Each shown
    // window that is asked to is watched from before the redirection on, so that its repaint is not missed.
    // With a compositing manager, the server kept the pictures before: nothing is repainted.
    std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(m_display));
    bool kept_before = window_pictures_kept()
        || XGetSelectionOwner(m_display, XInternAtom(m_display, manager.c_str(), False)) != None;
    if (m_damage_event >= 0 && !kept_before) {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, m_root, &root_return, &parent, &children, &count)) {
            // Bottom first. Only a window that another one covered, or that reached past the screen,
            // lacks part of its picture and is asked to repaint: one wholly on the screen is not.
            std::vector<std::pair<Window, Box>> shown;
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable
                    || attributes.c_class == InputOnly)
                    continue;
                shown.emplace_back(children[i], window_box(attributes));
            }
            if (children)
                XFree(children);
            Box screen { 0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                DisplayHeight(m_display, DefaultScreen(m_display)) };
            for (size_t i = 0; i < shown.size(); ++i) {
                const auto& [window, box] = shown[i];
                bool whole = intersect(box, screen) == box
                    && std::none_of(shown.begin() + std::ptrdiff_t(i) + 1, shown.end(),
                        [&](const auto& above) { return !intersect(above.second, box).empty(); });
                if (whole)
                    continue;
                Damage damage = XDamageCreate(m_display, client_window(m_display, window), XDamageReportNonEmpty);
                m_unpainted.push_back({ window, damage, box });
            }
        }
        // A new damage reports the whole window at once: that report is taken back before the redirection.
        XSync(m_display, False);
        for (const auto& window : m_unpainted)
            XDamageSubtract(m_display, window.damage, None, None);
        XSync(m_display, False);
        XEvent event;
        while (XCheckTypedEvent(m_display, m_damage_event, &event)) { }
    }
    XCompositeRedirectSubwindows(m_display, m_root, CompositeRedirectAutomatic);
    XSync(m_display, False);
    m_redirected = true;
    m_redirected_at = std::chrono::steady_clock::now();
}

void ScreenPictureReader::wait_for_repaints(const std::vector<Box>& parts)
{
    wait_until_painted([&](const Unpainted& window) {
        return std::any_of(
            parts.begin(), parts.end(), [&](const Box& part) { return !intersect(window.box, part).empty(); });
    });
}

void ScreenPictureReader::wait_for_repaint_of(WindowId frame)
{
    wait_until_painted([&](const Unpainted& window) { return window.window == Window(frame); });
}

void ScreenPictureReader::wait_until_painted(const std::function<bool(const Unpainted&)>& awaited_window)
{
    using namespace std::chrono_literals;
    // A program that has not repainted by then is shown as the server keeps it.
    constexpr auto kLongest = 1500ms;
    if (m_unpainted.empty())
        return;
    auto deadline = m_redirected_at + kLongest;
    auto awaited = [&] { return std::any_of(m_unpainted.begin(), m_unpainted.end(), awaited_window); };
    for (;;) {
        XEvent event;
        while (XCheckTypedEvent(m_display, m_damage_event, &event)) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            auto painted = std::find_if(m_unpainted.begin(), m_unpainted.end(),
                [&](const Unpainted& window) { return window.damage == notify.damage; });
            if (painted == m_unpainted.end())
                continue;
            XDamageDestroy(m_display, painted->damage);
            m_unpainted.erase(painted);
        }
        if (!awaited() || std::chrono::steady_clock::now() >= deadline)
            break;
        XFlush(m_display);
        wait_for_x_input(m_display, deadline);
    }
    if (m_unpainted.empty() || std::chrono::steady_clock::now() >= deadline)
        stop_watching_repaints();
}

void ScreenPictureReader::stop_watching_repaints()
{
    for (const auto& window : m_unpainted)
        XDamageDestroy(m_display, window.damage);
    m_unpainted.clear();
}

void ScreenPictureReader::paint_root_background(SourcePicture& picture, const Box& part)
{
    picture.fill_black(part);
    for (const char* name : { "_XROOTPMAP_ID", "ESETROOT_PMAP_ID" }) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_root, XInternAtom(m_display, name, False), 0, 1, False, XA_PIXMAP, &type,
                &format, &count, &after, &data)
                != Success
            || !data) {
            continue;
        }
        Pixmap background = count == 1 && format == 32 ? *reinterpret_cast<Pixmap*>(data) : None;
        XFree(data);
        if (background == None)
            continue;
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (!XGetGeometry(m_display, background, &root, &x, &y, &width, &height, &border, &depth))
            continue;
        Box inside = intersect(part, { 0, 0, int(width), int(height) });
        if (inside.empty())
            continue;
        XImage* image = XGetImage(m_display, background, inside.left, inside.top, unsigned(inside.width()),
            unsigned(inside.height()), AllPlanes, ZPixmap);
        if (!image)
            continue;
        // A pixmap has no visual of its own: its pixels are in the screen's default one.
        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        picture.copy(image, inside, { visual->red_mask, visual->green_mask, visual->blue_mask });
        XDestroyImage(image);
        return;
    }
}

void ScreenPictureReader::paint_window_part(SourcePicture& picture, Window window, const Box& part)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable
        || attributes.c_class == InputOnly || !attributes.visual)
        return;
    Box box = window_box(attributes);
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
