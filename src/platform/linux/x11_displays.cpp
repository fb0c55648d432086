/*
 * Answers where the monitors and the pointer are and which area is left for windows, asking the X
 * server afresh each time. monitors() first works out the scales from the environment and the
 * XSETTINGS manager, then tries RandR, Xinerama and the whole screen in turn and takes the first
 * list that is not empty. The public queries take the connection's lock and check that there is a
 * display. The helpers that are given the connection rely on both and must not lock again, as the
 * mutex is not recursive.
 */
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_desktop.h"

#include <algorithm>
#include <X11/Xatom.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace tovrenic::platform {

namespace {

constexpr double kMaxScale = 8.0;

std::optional<double> parse_scale(std::string_view text)
{
    std::string value(text);
    char* end = nullptr;
    double scale = std::strtod(value.c_str(), &end);
    // The number must fill the whole text, so "1.5x" is refused rather than read as 1.5. NaN,
    // infinity, zero, negative numbers and anything above 8 are refused too.
    if (value.empty() || *end != '\0' || !std::isfinite(scale) || scale <= 0 || scale > kMaxScale)
        return std::nullopt;
    return scale;
}

// TOVRENIC_SCALE sets the scale that X11 itself does not carry: one number for every monitor, or
// "NAME=scale" pairs separated by commas for single monitors ("DP-1=1.5,HDMI-1=1").
struct ScaleSetting {
    // Holds a value only when the setting is one usable number; pairs go to by_name instead.
    std::optional<double> every;
    // The scale GTK places windows at (GDK_SCALE, XSETTINGS), for monitors without a setting of their own.
    double desktop = 1.0;
    // The transparent comparison lets for_monitor() search with a string_view without building a
    // string.
    std::map<std::string, double, std::less<>> by_name;

    double for_monitor(std::string_view name) const
    {
        // A monitor's own entry wins, then the number for all, then the desktop's scale. With
        // "DP-1=1.5" and a desktop scale of 2, DP-1 gets 1.5 and HDMI-1 gets 2.
        auto found = by_name.find(name);
        if (found != by_name.end())
            return found->second;
        return every.value_or(desktop);
    }
};

ScaleSetting scale_setting()
{
    ScaleSetting setting;
    const char* text = std::getenv("TOVRENIC_SCALE");
    if (!text || !*text)
        return setting;
    std::string_view rest(text);
    if (rest.find('=') == std::string_view::npos) {
        setting.every = parse_scale(rest);
        return setting;
    }
    // In "DP-1=1.5,HDMI-1=1" the first comma is at 8, so pair is "DP-1=1.5" and rest becomes
    // "HDMI-1=1". The last pair has no comma, which empties rest and ends the loop.
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        // A pair with an unusable scale is dropped while the others still count. When a name comes
        // twice, emplace keeps the first.
        if (auto scale = parse_scale(pair.substr(equals + 1)))
            setting.by_name.emplace(std::string(pair.substr(0, equals)), *scale);
    }
    return setting;
}

// The root window's resources as they are now (xrdb changes them while programs run).
// The settings of the desktop's XSETTINGS manager, the owner of the screen's _XSETTINGS_S<n>
// selection, as GTK reads them; empty without a manager.
std::string xsettings(X11Connection& x)
{
    auto selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(x.display()));
    Window owner = XGetSelectionOwner(x.display(), x.atom(selection.c_str()));
    if (owner == None)
        return {};
    // The property's type is the same atom as its name, hence the atom passed twice below.
    auto settings = x.atom("_XSETTINGS_SETTINGS");
    return x.text_property(owner, settings, settings).value_or(std::string());
}

bool builtin_output_name(std::string_view name)
{
    for (std::string_view prefix : { "eDP", "LVDS", "DSI" }) {
        // Compared from the start of the name, so "eDP-1" matches and "DP-1" does not. A name
        // shorter than the prefix is compared whole and fails.
        if (name.substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

// A monitor can span several outputs, and one built-in output among them is enough. Outputs that
// cannot be read are passed over.
bool has_builtin_output(Display* display, XRRScreenResources* resources, const XRRMonitorInfo& monitor)
{
    if (!resources)
        return false;
    for (int i = 0; i < monitor.noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, monitor.outputs[i]);
        if (!output)
            continue;
        // Worked out before the free below, because the name's characters belong to output.
        bool builtin = builtin_output_name(std::string_view(output->name, output->nameLen));
        XRRFreeOutputInfo(output);
        if (builtin)
            return true;
    }
    return false;
}

std::vector<MonitorRecord> randr_monitors(X11Connection& x, const ScaleSetting& scales)
{
    Display* display = x.display();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor))
        return {};
    // Monitor objects came with RandR 1.5. A server with 1.4 gets an empty list here, which sends
    // monitors() on to Xinerama.
    if (major < 1 || (major == 1 && minor < 5))
        return {};
    int count = 0;
    // True leaves out the monitors that are not active.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, x.root(), True, &count);
    if (!monitors)
        return {};
    // Returns what the server already knows without probing the outputs again, which can be slow.
    // A null result costs only the builtin mark.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, x.root());
    std::vector<MonitorRecord> records;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = monitors[i];
        MonitorRecord record;
        // The id is the atom of the monitor's name, so it stays the same when the monitors' order
        // changes.
        record.id = static_cast<DisplayId>(info.name);
        if (char* name = XGetAtomName(display, info.name)) {
            record.name = name;
            XFree(name);
        }
        record.left = info.x;
        record.top = info.y;
        // The right and bottom edges are exclusive: x 1920 with width 2560 gives 4480, where a
        // neighbour's left edge would begin.
        record.right = info.x + info.width;
        record.bottom = info.y + info.height;
        // Needs the name set above, since the scale is looked up by it.
        record.scale = scales.for_monitor(record.name);
        record.primary = info.primary;
        record.builtin = has_builtin_output(display, resources, info);
        records.push_back(std::move(record));
    }
    if (resources)
        XRRFreeScreenResources(resources);
    XRRFreeMonitors(monitors);
    // Xwayland names no primary monitor, and a server may be left without one: the first is the
    // main display then, as it is for the other ways of finding the monitors.
    if (!records.empty() && std::none_of(records.begin(), records.end(), [](const MonitorRecord& r) { return r.primary; }))
        records.front().primary = true;
    return records;
}

std::vector<MonitorRecord> xinerama_screens(X11Connection& x, const ScaleSetting& scales)
{
    Display* display = x.display();
    int event_base = 0;
    int error_base = 0;
    if (!XineramaQueryExtension(display, &event_base, &error_base) || !XineramaIsActive(display))
        return {};
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
    if (!screens)
        return {};
    std::vector<MonitorRecord> records;
    for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& screen = screens[i];
        MonitorRecord record;
        // Screen numbers start at 0, so the ids start at 1, the id whole_screen() uses as well.
        record.id = static_cast<DisplayId>(screen.screen_number) + 1;
        record.name = "screen-" + std::to_string(screen.screen_number);
        record.left = screen.x_org;
        record.top = screen.y_org;
        record.right = screen.x_org + screen.width;
        record.bottom = screen.y_org + screen.height;
        record.scale = scales.for_monitor(record.name);
        // Xinerama's screen data has no primary flag, so the first screen takes the role.
        record.primary = i == 0;
        records.push_back(std::move(record));
    }
    XFree(screens);
    return records;
}

// The last resort: one record that spans the default screen, so the list is not empty once a
// display is open.
std::vector<MonitorRecord> whole_screen(X11Connection& x, const ScaleSetting& scales)
{
    Display* display = x.display();
    int screen = DefaultScreen(display);
    MonitorRecord record;
    record.id = 1;
    record.name = "screen";
    record.right = DisplayWidth(display, screen);
    record.bottom = DisplayHeight(display, screen);
    record.scale = scales.for_monitor(record.name);
    record.primary = true;
    return { record };
}

class X11DisplayServer final : public DisplayServer {
public:
    std::vector<MonitorRecord> monitors() override
    {
        auto& x = X11Connection::shared();
        auto lock = x.lock();
        if (!x.display())
            return {};
        auto scales = scale_setting();
        // Must be set before the lists are built, because each record takes its scale while it is
        // made.
        scales.desktop = desktop_scale(std::getenv("GDK_SCALE"), xsettings_window_scale(xsettings(x)));
        auto records = randr_monitors(x, scales);
        if (records.empty())
            records = xinerama_screens(x, scales);
        if (records.empty())
            records = whole_screen(x, scales);
        return records;
    }

    std::optional<PixelPoint> cursor_position() override
    {
        auto& x = X11Connection::shared();
        auto lock = x.lock();
        Display* display = x.display();
        if (!display)
            return std::nullopt;
        Window root_return = None;
        Window child = None;
        int root_x = 0;
        int root_y = 0;
        int window_x = 0;
        int window_y = 0;
        unsigned int mask = 0;
        // False means the pointer is on another X screen than this root window, so there is no
        // position to give.
        if (!XQueryPointer(display, x.root(), &root_return, &child, &root_x, &root_y, &window_x, &window_y, &mask))
            return std::nullopt;
        return PixelPoint { root_x, root_y };
    }

    // _NET_WORKAREA of the current desktop (x, y, width, height for each desktop in turn).
    std::optional<PixelRect> work_area() override
    {
        auto& x = X11Connection::shared();
        auto lock = x.lock();
        if (!x.display())
            return std::nullopt;
        auto areas = x.cardinal_property(x.root(), x.atom("_NET_WORKAREA"), XA_CARDINAL);
        if (!areas || areas->size() < 4)
            return std::nullopt;
        size_t desktop = 0;
        // Desktop n starts at value 4n and needs 4(n + 1) values: desktop 1 reads values 4 to 7 of
        // at least 8. When the list has only four values, or the current desktop is unknown, the
        // first area is used.
        if (auto current = x.cardinal_property(x.root(), x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
            current && !current->empty() && (current->front() + 1) * 4 <= areas->size())
            desktop = current->front();
        const auto* area = areas->data() + desktop * 4;
        auto left = static_cast<int32_t>(area[0]);
        auto top = static_cast<int32_t>(area[1]);
        auto width = static_cast<int32_t>(area[2]);
        auto height = static_cast<int32_t>(area[3]);
        // An empty area counts as no answer, so a returned rectangle has a positive width and
        // height.
        if (width <= 0 || height <= 0)
            return std::nullopt;
        return PixelRect { left, top, left + width, top + height };
    }
};

}

DisplayServer& x11_display_server()
{
    static X11DisplayServer server;
    return server;
}

}
