/*
 * Answers questions about X11 windows: which are top-level, their titles, frames, traits and
 * program names, and what they look like. X11WindowServer takes the shared connection's lock for
 * each call and passes the connection to a free function above it; those functions call one
 * another under that lock and never take it themselves. Much of what they read are properties that
 * clients or the window manager may leave unset, so a missing one leads to a fallback or an empty
 * answer. Pictures come from the window's off-screen pixmap first and from the visible screen when
 * that fails.
 */
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_desktop.h"

#include "core/encoding.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace tovrenic::platform {

namespace {

// As a window's _NET_WM_DESKTOP this means that it shows on every desktop, so it never counts as
// being on another one.
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
// The value that the first item of WM_STATE has while a window is minimized.
constexpr long kIconicState = 3;

const char* const kToolWindowTypes[] = {
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

const char* const kShellWindowTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
};

std::string host_name()
{
    // The zeroed buffer and the byte held back keep the name terminated even when it is cut to
    // fit.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string latin1_to_utf8(const std::string& text)
{
    std::string result;
    for (unsigned char c : text) {
        if (c < 0x80) {
            result.push_back(static_cast<char>(c));
        } else {
            // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes
            // 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            result.push_back(static_cast<char>(0xC0 | (c >> 6)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return result;
}

bool has_atom(const std::vector<unsigned long>& atoms, Atom atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

bool atoms_include_any(X11Connection& x, const std::vector<unsigned long>& atoms, auto const& names)
{
    for (const char* name : names) {
        if (has_atom(atoms, x.atom(name)))
            return true;
    }
    return false;
}

// All of these need the connection's lock.

std::optional<XWindowAttributes> attributes(X11Connection& x, Window window)
{
    XWindowAttributes attributes;
    // A failed request gives nullopt, which is_window reports as no such window.
    if (!XGetWindowAttributes(x.display(), window, &attributes))
        return std::nullopt;
    return attributes;
}

std::string legacy_title(X11Connection& x, Window window)
{
    XTextProperty property {};
    if (!XGetWMName(x.display(), window, &property) || !property.value)
        return {};
    std::string title;
    std::string raw(reinterpret_cast<char*>(property.value), property.nitems);
    // STRING is Latin-1 by definition and UTF8_STRING needs no conversion; Xlib converts the other
    // encodings, such as COMPOUND_TEXT.
    if (property.encoding == XA_STRING) {
        title = latin1_to_utf8(raw);
    } else if (property.encoding == x.atom("UTF8_STRING")) {
        title = raw;
    } else {
        char** list = nullptr;
        int count = 0;
        // Negative results are errors, while positive ones count characters that could not be
        // converted; a partly converted title is still used.
        if (Xutf8TextPropertyToTextList(x.display(), &property, &list, &count) >= Success && list) {
            if (count > 0 && list[0])
                title = list[0];
            XFreeStringList(list);
        } else {
            title = raw;
        }
    }
    // Xlib allocated the value, and every branch above has copied what it needs by now.
    XFree(property.value);
    return title;
}

std::string title_of(X11Connection& x, Window window)
{
    // The UTF-8 name is preferred; WM_NAME with its several encodings is read only when it is
    // absent.
    if (auto name = x.text_property(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING")))
        return clean_window_title(*name);
    return clean_window_title(legacy_title(x, window));
}

std::optional<PixelRect> frame_bounds_of(X11Connection& x, Window window)
{
    auto attrs = attributes(x, window);
    if (!attrs)
        return std::nullopt;
    int x0 = 0;
    int y0 = 0;
    Window child = None;
    // The position in the attributes is relative to the parent, which is often the window
    // manager's frame, so the window's own origin is translated to root coordinates instead.
    if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &x0, &y0, &child))
        return std::nullopt;
    int border = attrs->border_width;
    PixelRect bounds { x0 - border, y0 - border, x0 + attrs->width + border, y0 + attrs->height + border };
    // The window manager's decoration (left, right, top, bottom) lies outside the window ...
    auto decoration = x.cardinal_property(window, x.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (decoration && decoration->size() >= 4) {
        auto at = [&](size_t i) { return static_cast<int32_t>((*decoration)[i]); };
        // The extents replace the X border instead of adding to it. A window of 800 x 600 at (100,
        // 100) with extents 2, 2, 30, 2 gets the frame (98, 70) to (902, 702).
        bounds = { x0 - at(0), y0 - at(2), x0 + attrs->width + at(1), y0 + attrs->height + at(3) };
    }
    // ... while the shadow that an application draws around itself lies inside and is not part of the frame.
    auto shadow = x.cardinal_property(window, x.atom("_GTK_FRAME_EXTENTS"), XA_CARDINAL);
    if (shadow && shadow->size() >= 4) {
        auto at = [&](size_t i) { return static_cast<int32_t>((*shadow)[i]); };
        PixelRect inner { bounds.left + at(0), bounds.top + at(2), bounds.right - at(1), bounds.bottom - at(3) };
        // Margins that would leave no area are ignored, so a nonsensical shadow cannot turn the
        // frame inside out.
        if (inner.right > inner.left && inner.bottom > inner.top)
            bounds = inner;
    }
    return bounds;
}

// The process id of a client on this machine; none for clients of other hosts.
std::optional<pid_t> local_pid(X11Connection& x, Window window)
{
    auto pid = x.cardinal_property(window, x.atom("_NET_WM_PID"), XA_CARDINAL);
    if (!pid || pid->empty() || (*pid)[0] == 0)
        return std::nullopt;
    auto machine = x.text_property(window, XA_WM_CLIENT_MACHINE, XA_STRING);
    // A process id means something only on its own host. A client that names no machine is taken
    // to be local.
    if (machine && *machine != host_name())
        return std::nullopt;
    return static_cast<pid_t>((*pid)[0]);
}

// A window refuses input only if it does so in both ways: its hints say so and it does not offer
// WM_TAKE_FOCUS. With that protocol it sets the focus itself when asked, and without hints it is
// assumed to accept input.
bool takes_no_input(X11Connection& x, Window window)
{
    XWMHints* hints = XGetWMHints(x.display(), window);
    if (!hints)
        return false;
    bool refuses_input = (hints->flags & InputHint) && !hints->input;
    XFree(hints);
    if (!refuses_input)
        return false;
    Atom* protocols = nullptr;
    int count = 0;
    bool take_focus = false;
    if (XGetWMProtocols(x.display(), window, &protocols, &count)) {
        take_focus = std::find(protocols, protocols + count, x.atom("WM_TAKE_FOCUS")) != protocols + count;
        XFree(protocols);
    }
    return !take_focus;
}

WindowTraits traits_of(X11Connection& x, Window window)
{
    WindowTraits traits;
    auto attrs = attributes(x, window);
    // A window that cannot be queried keeps the default traits.
    if (!attrs)
        return traits;
    // IsViewable also requires each ancestor to be mapped; a mapped window inside an unmapped
    // frame does not count as visible.
    traits.visible = attrs->map_state == IsViewable;
    // Override-redirect windows, such as menus and tooltips, bypass the window manager, so they
    // often carry none of the hints read below.
    traits.tool_window = attrs->override_redirect;

    auto state = x.cardinal_property(window, x.atom("_NET_WM_STATE"), XA_ATOM).value_or(std::vector<unsigned long>());
    auto wm_state = x.cardinal_property(window, x.atom("WM_STATE"), x.atom("WM_STATE"));
    // Either source is enough: the window manager's hidden state or the older WM_STATE.
    traits.minimized = has_atom(state, x.atom("_NET_WM_STATE_HIDDEN"))
        || (wm_state && !wm_state->empty() && long((*wm_state)[0]) == kIconicState);
    if (has_atom(state, x.atom("_NET_WM_STATE_SKIP_TASKBAR")))
        traits.tool_window = true;

    auto desktop = x.cardinal_property(window, x.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    auto current = x.cardinal_property(x.root(), x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // Both numbers must be known, or the flag keeps its default. With desktop 0 current, a window
    // on desktop 1 is elsewhere, and one on 0xFFFFFFFF is not.
    if (desktop && !desktop->empty() && current && !current->empty())
        traits.on_other_desktop = (*desktop)[0] != kAllDesktops && (*desktop)[0] != (*current)[0];

    traits.takes_no_input = takes_no_input(x, window);

    auto types = x.cardinal_property(window, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (types) {
        if (atoms_include_any(x, *types, kToolWindowTypes))
            traits.tool_window = true;
        traits.desktop_shell = atoms_include_any(x, *types, kShellWindowTypes);
    }

    Window owner = None;
    // A hint that names the root window stands for no particular owner, so it does not make the
    // window owned.
    traits.owned = XGetTransientForHint(x.display(), window, &owner) && owner != None && owner != x.root();

    auto pid = local_pid(x, window);
    // Since local_pid drops clients of other hosts, a remote process that happens to have the same
    // number is not taken for this one.
    traits.own_process = pid && *pid == getpid();
    return traits;
}

std::string app_name_of(X11Connection& x, Window window)
{
    if (auto pid = local_pid(x, window)) {
        std::error_code error;
        // The link may be unreadable, for instance for another user's process; the class hint
        // below is used then.
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error).string();
        constexpr std::string_view kDeleted = " (deleted)";
        // Linux appends this to the link when the running program's file has been removed or
        // replaced: "/usr/bin/app (deleted)" is cut back to "/usr/bin/app".
        if (!error && exe.ends_with(kDeleted))
            exe.resize(exe.size() - kDeleted.size());
        if (!error && !exe.empty())
            return core::to_valid_utf8(app_name_from_path(exe));
    }
    // Clients need not publish their process; their class hint names the program instead.
    XClassHint hint {};
    if (!XGetClassHint(x.display(), window, &hint))
        return {};
    // Copied before the free below; Xlib allocates both strings of the hint and leaves them to the
    // caller, though only one is used.
    std::string name = hint.res_name ? hint.res_name : "";
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return core::to_valid_utf8(name);
}

uint8_t channel(unsigned long pixel, unsigned long mask)
{
    // The bit count below is undefined for 0, and the division would be by zero.
    if (!mask)
        return 0;
    int shift = __builtin_ctzl(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    // Stretches the channel's own range to 0..255, for a mask of adjoining bits. With mask 0xF800
    // the shift is 11 and max is 31, so pixel 0x8000 has value 16 and gives 16 * 255 / 31 = 131.
    return static_cast<uint8_t>(value * 255 / max);
}

// The defaults describe pixels that lie in memory as blue, green, red and a fourth byte when
// stored as 32 bits, low byte first; copy_into can copy those whole.
struct ColourMasks {
    unsigned long red = 0xFF0000;
    unsigned long green = 0xFF00;
    unsigned long blue = 0xFF;
};

// Copies an image into a BGRA picture at (dx, dy). Images of pixmaps carry no masks, so they come
// from the visual the pixels were drawn for.
void copy_into(XImage* image, const ColourMasks& masks, BgraImage& picture, uint32_t dx, uint32_t dy)
{
    // In this layout the image's bytes are already in BGRA order, so rows are copied whole instead
    // of pixel by pixel.
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && masks.red == 0xFF0000
        && masks.green == 0xFF00 && masks.blue == 0xFF;
    // Clips the image to the picture. dx and dy must not exceed the picture's size, since the
    // unsigned subtraction would wrap around.
    uint32_t width = std::min<uint32_t>(image->width, picture.width - dx);
    uint32_t height = std::min<uint32_t>(image->height, picture.height - dy);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = &picture.pixels[((uint64_t(dy) + y) * picture.width + dx) * 4];
        if (direct) {
            // Rows are copied one at a time because the image may pad them to bytes_per_line,
            // while the picture's rows adjoin.
            std::memcpy(out, image->data + uint64_t(y) * image->bytes_per_line, uint64_t(width) * 4);
            // The server's fourth byte need not hold an alpha value, so each pixel is made opaque.
            for (uint32_t i = 0; i < width; ++i)
                out[i * 4 + 3] = 255;
            continue;
        }
        for (uint32_t i = 0; i < width; ++i) {
            unsigned long pixel = XGetPixel(image, int(i), int(y));
            out[i * 4] = channel(pixel, masks.blue);
            out[i * 4 + 1] = channel(pixel, masks.green);
            out[i * 4 + 2] = channel(pixel, masks.red);
            out[i * 4 + 3] = 255;
        }
    }
}

BgraImage black_picture(uint32_t width, uint32_t height)
{
    BgraImage image { width, height, std::vector<uint8_t>(uint64_t(width) * height * 4, 0) };
    // Only the alpha bytes are set, so parts that no image covers show as opaque black rather than
    // transparent.
    for (size_t i = 3; i < image.pixels.size(); i += 4)
        image.pixels[i] = 255;
    return image;
}

// The window's ancestor that is a child of the root: the window manager's frame, or the window itself.
std::optional<Window> top_level_ancestor(X11Connection& x, Window window)
{
    // Climbs one parent per round. A client inside a window manager's frame ends at the frame,
    // whose parent is the root; an unframed window ends at itself.
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
            return std::nullopt;
        // The child list is not used, but Xlib allocates it with every reply.
        if (children)
            XFree(children);
        if (parent == None || parent == root)
            return window;
        window = parent;
    }
}

// When a compositing manager keeps the windows off-screen, their own contents, covered or not.
std::optional<WindowPicture> composited_picture_of(X11Connection& x, Window window, uint64_t max_pixels)
{
    int event_base = 0;
    int error_base = 0;
    if (!XCompositeQueryExtension(x.display(), &event_base, &error_base))
        return std::nullopt;
    auto frame = top_level_ancestor(x, window);
    if (!frame)
        return std::nullopt;
    auto attrs = attributes(x, *frame);
    // Only a viewable window has a pixmap to name, so minimized windows stop here.
    if (!attrs || attrs->map_state != IsViewable || !attrs->visual)
        return std::nullopt;
    // The pixmap includes the border on both sides: 800 x 600 with a border of 2 gives 804 x 604.
    uint32_t width = attrs->width + 2 * attrs->border_width;
    uint32_t height = attrs->height + 2 * attrs->border_width;
    // Multiplied in 64 bits so that the product cannot wrap below the limit, and checked before
    // any pixels are fetched.
    if (width == 0 || height == 0 || uint64_t(width) * height > max_pixels)
        return std::nullopt;
    int left = 0;
    int top = 0;
    Window child = None;
    // The window's origin lies inside its border, so the negative offset reaches the outer corner,
    // where the pixmap begins.
    if (!XTranslateCoordinates(x.display(), *frame, x.root(), -attrs->border_width, -attrs->border_width, &left, &top,
            &child))
        return std::nullopt;
    // Naming the pixmap of a window that is not redirected fails; the image read then finds no pixmap.
    Pixmap pixmap = XCompositeNameWindowPixmap(x.display(), *frame);
    XImage* image = XGetImage(x.display(), pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    // The image is a copy on the client's side, so the pixmap can go whether or not the read
    // worked.
    XFreePixmap(x.display(), pixmap);
    if (!image)
        return std::nullopt;
    WindowPicture picture { { left, top, left + int32_t(width), top + int32_t(height) }, black_picture(width, height) };
    ColourMasks masks { attrs->visual->red_mask, attrs->visual->green_mask, attrs->visual->blue_mask };
    copy_into(image, masks, picture.image, 0, 0);
    XDestroyImage(image);
    return picture;
}

// What the screen shows inside the window's frame; parts outside the screen stay black.
std::optional<WindowPicture> screen_picture_of(X11Connection& x, Window window, uint64_t max_pixels)
{
    auto frame = frame_bounds_of(x, window);
    if (!frame)
        return std::nullopt;
    // Without the floor of 1, a negative extent would turn into a huge unsigned size.
    uint32_t width = std::max(frame->right - frame->left, 1);
    uint32_t height = std::max(frame->bottom - frame->top, 1);
    if (uint64_t(width) * height > max_pixels)
        return std::nullopt;
    auto root = attributes(x, x.root());
    if (!root)
        return std::nullopt;
    // XGetImage fails for a rectangle that reaches outside the root, so only the part on the
    // screen is read. A frame that starts at -50 is read from 0 and copied in at column 50,
    // leaving 50 black columns.
    int left = std::max(frame->left, 0);
    int top = std::max(frame->top, 0);
    int right = std::min(frame->right, root->width);
    int bottom = std::min(frame->bottom, root->height);
    // A frame wholly off the screen yields no picture rather than a black one.
    if (right <= left || bottom <= top)
        return std::nullopt;
    XImage* image = XGetImage(x.display(), x.root(), left, top, right - left, bottom - top, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    WindowPicture picture { *frame, black_picture(width, height) };
    copy_into(image, { image->red_mask, image->green_mask, image->blue_mask }, picture.image, left - frame->left,
        top - frame->top);
    XDestroyImage(image);
    return picture;
}

std::optional<WindowPicture> picture_of(X11Connection& x, Window window, uint64_t max_pixels)
{
    // The two pictures can cover different areas: the first spans the top-level ancestor with its
    // border, the second the result of frame_bounds_of. The rectangle returned with the picture
    // tells which.
    if (auto picture = composited_picture_of(x, window, max_pixels))
        return picture;
    return screen_picture_of(x, window, max_pixels);
}

std::vector<WindowId> stacking_order(X11Connection& x)
{
    std::vector<WindowId> ids;
    if (auto clients = x.cardinal_property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
        // The window manager lists windows bottom first; reversing them gives the topmost-first
        // order that a search by point depends on.
        for (auto it = clients->rbegin(); it != clients->rend(); ++it)
            ids.push_back(static_cast<WindowId>(*it));
        return ids;
    }
    // Without a window manager the root's children are the top-level windows, bottom first.
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), x.root(), &root_return, &parent, &children, &count))
        return ids;
    for (unsigned int i = count; i > 0; --i)
        ids.push_back(static_cast<WindowId>(children[i - 1]));
    if (children)
        XFree(children);
    return ids;
}

// The windows of this process among the root's children and, below the frames of a window manager,
// their clients (three levels deep), whether the window manager lists them or not.
std::vector<WindowId> own_windows_of(X11Connection& x)
{
    std::vector<WindowId> own;
    pid_t self = getpid();
    // A lambda cannot name itself, so it receives itself as its first argument in order to
    // recurse.
    auto walk = [&](auto& walk_below, Window window, int levels) -> void {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
            return;
        // Copied so that Xlib's list is freed before the recursion.
        std::vector<Window> below(children, children + count);
        if (children)
            XFree(children);
        for (auto child : below) {
            auto pid = local_pid(x, child);
            // A window of this process is recorded without looking below it, and another local
            // process's window ends its branch. Only windows with no local process id, as frames
            // may be, are opened further, with levels going 3, 2, 1.
            if (pid && *pid == self)
                own.push_back(static_cast<WindowId>(child));
            else if (!pid && levels > 1)
                walk_below(walk_below, child, levels - 1);
        }
    };
    walk(walk, x.root(), 3);
    return own;
}

class X11WindowServer final : public WindowServer {
public:
    std::vector<WindowId> top_level_windows() override
    {
        return with_connection(std::vector<WindowId>(), [](X11Connection& x) { return stacking_order(x); });
    }

    bool is_window(WindowId id) override
    {
        return with_connection(false, [&](X11Connection& x) { return attributes(x, id).has_value(); });
    }

    std::string window_title(WindowId id) override
    {
        return with_connection(std::string(), [&](X11Connection& x) { return title_of(x, id); });
    }

    std::optional<PixelRect> window_frame_bounds(WindowId id) override
    {
        return with_connection(std::optional<PixelRect>(), [&](X11Connection& x) { return frame_bounds_of(x, id); });
    }

    WindowTraits window_traits(WindowId id) override
    {
        return with_connection(WindowTraits(), [&](X11Connection& x) { return traits_of(x, id); });
    }

    std::string window_app_name(WindowId id) override
    {
        return with_connection(std::string(), [&](X11Connection& x) { return app_name_of(x, id); });
    }

    std::optional<WindowPicture> window_picture(WindowId id, uint64_t max_pixels) override
    {
        return with_connection(std::optional<WindowPicture>(),
            [&](X11Connection& x) { return picture_of(x, id, max_pixels); });
    }

private:
    template<typename T, typename F>
    T with_connection(T missing, F&& query)
    {
        // The lock is held until the query has returned its result by value. Without a display the
        // query never runs, and the caller gets the given default.
        auto& x = X11Connection::shared();
        auto lock = x.lock();
        if (!x.display())
            return missing;
        return query(x);
    }
};

}

WindowServer& x11_window_server()
{
    // Created on the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static X11WindowServer server;
    return server;
}

std::vector<WindowId> x11_own_windows()
{
    auto& x = X11Connection::shared();
    auto lock = x.lock();
    if (!x.display())
        return {};
    return own_windows_of(x);
}

}
