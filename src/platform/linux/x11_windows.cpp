#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace tovrenic::platform {

namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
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
    if (property.encoding == XA_STRING) {
        title = latin1_to_utf8(raw);
    } else if (property.encoding == x.atom("UTF8_STRING")) {
        title = raw;
    } else {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(x.display(), &property, &list, &count) >= Success && list) {
            if (count > 0 && list[0])
                title = list[0];
            XFreeStringList(list);
        } else {
            title = raw;
        }
    }
    XFree(property.value);
    return title;
}

std::string title_of(X11Connection& x, Window window)
{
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
    if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &x0, &y0, &child))
        return std::nullopt;
    auto extents = x.cardinal_property(window, x.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (extents && extents->size() >= 4) {
        auto at = [&](size_t i) { return static_cast<int32_t>((*extents)[i]); };
        return PixelRect { x0 - at(0), y0 - at(2), x0 + attrs->width + at(1), y0 + attrs->height + at(3) };
    }
    int border = attrs->border_width;
    return PixelRect { x0 - border, y0 - border, x0 + attrs->width + border, y0 + attrs->height + border };
}

// The process id of a client on this machine; none for clients of other hosts.
std::optional<pid_t> local_pid(X11Connection& x, Window window)
{
    auto pid = x.cardinal_property(window, x.atom("_NET_WM_PID"), XA_CARDINAL);
    if (!pid || pid->empty() || (*pid)[0] == 0)
        return std::nullopt;
    auto machine = x.text_property(window, XA_WM_CLIENT_MACHINE, XA_STRING);
    if (machine && *machine != host_name())
        return std::nullopt;
    return static_cast<pid_t>((*pid)[0]);
}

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
    if (!attrs)
        return traits;
    traits.visible = attrs->map_state == IsViewable;
    traits.tool_window = attrs->override_redirect;

    auto state = x.cardinal_property(window, x.atom("_NET_WM_STATE"), XA_ATOM).value_or(std::vector<unsigned long>());
    auto wm_state = x.cardinal_property(window, x.atom("WM_STATE"), x.atom("WM_STATE"));
    traits.minimized = has_atom(state, x.atom("_NET_WM_STATE_HIDDEN"))
        || (wm_state && !wm_state->empty() && long((*wm_state)[0]) == kIconicState);
    if (has_atom(state, x.atom("_NET_WM_STATE_SKIP_TASKBAR")))
        traits.tool_window = true;

    auto desktop = x.cardinal_property(window, x.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    auto current = x.cardinal_property(x.root(), x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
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
    traits.owned = XGetTransientForHint(x.display(), window, &owner) && owner != None && owner != x.root();

    auto pid = local_pid(x, window);
    traits.own_process = pid && *pid == getpid();
    return traits;
}

std::string app_name_of(X11Connection& x, Window window)
{
    if (auto pid = local_pid(x, window)) {
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error).string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (!error && exe.ends_with(kDeleted))
            exe.resize(exe.size() - kDeleted.size());
        if (!error && !exe.empty())
            return replace_invalid_utf8(app_name_from_path(exe));
    }
    // Clients need not publish their process; their class hint names the program instead.
    XClassHint hint {};
    if (!XGetClassHint(x.display(), window, &hint))
        return {};
    std::string name = hint.res_name ? hint.res_name : "";
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return replace_invalid_utf8(name);
}

uint8_t channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = __builtin_ctzl(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return static_cast<uint8_t>(value * 255 / max);
}

// Copies an image of the root window into a BGRA picture at (dx, dy).
void copy_into(XImage* image, BgraImage& picture, uint32_t dx, uint32_t dy)
{
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000
        && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < image->height; ++y) {
        uint8_t* out = &picture.pixels[((uint64_t(dy) + y) * picture.width + dx) * 4];
        if (direct) {
            std::memcpy(out, image->data + uint64_t(y) * image->bytes_per_line, uint64_t(image->width) * 4);
            for (int i = 0; i < image->width; ++i)
                out[i * 4 + 3] = 255;
            continue;
        }
        for (int i = 0; i < image->width; ++i) {
            unsigned long pixel = XGetPixel(image, i, y);
            out[i * 4] = channel(pixel, image->blue_mask);
            out[i * 4 + 1] = channel(pixel, image->green_mask);
            out[i * 4 + 2] = channel(pixel, image->red_mask);
            out[i * 4 + 3] = 255;
        }
    }
}

// What the screen shows inside the window's frame; parts outside the screen stay black.
std::optional<WindowPicture> picture_of(X11Connection& x, Window window, uint64_t max_pixels)
{
    auto frame = frame_bounds_of(x, window);
    if (!frame)
        return std::nullopt;
    uint32_t width = std::max(frame->right - frame->left, 1);
    uint32_t height = std::max(frame->bottom - frame->top, 1);
    if (uint64_t(width) * height > max_pixels)
        return std::nullopt;
    auto root = attributes(x, x.root());
    if (!root)
        return std::nullopt;
    int left = std::max(frame->left, 0);
    int top = std::max(frame->top, 0);
    int right = std::min(frame->right, root->width);
    int bottom = std::min(frame->bottom, root->height);
    if (right <= left || bottom <= top)
        return std::nullopt;
    XImage* image = XGetImage(x.display(), x.root(), left, top, right - left, bottom - top, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    WindowPicture picture { *frame, { width, height, std::vector<uint8_t>(uint64_t(width) * height * 4, 0) } };
    for (size_t i = 3; i < picture.image.pixels.size(); i += 4)
        picture.image.pixels[i] = 255;
    copy_into(image, picture.image, left - frame->left, top - frame->top);
    XDestroyImage(image);
    return picture;
}

std::vector<WindowId> stacking_order(X11Connection& x)
{
    std::vector<WindowId> ids;
    if (auto clients = x.cardinal_property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) {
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
    static X11WindowServer server;
    return server;
}

}
