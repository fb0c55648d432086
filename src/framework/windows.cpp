/*
 * Keeps a table of open windows by label and drives the host's backend to match it. Requests to
 * alter a window go through change(), which works on the main thread, edits a copy, passes it to
 * the backend and stores it only if that succeeded. What the user does arrives through
 * host_changed and host_closed, which update the table without calling the backend. One mutex
 * guards the table, the listeners and the instance counter; it is released before backend calls
 * and listeners, so these can call back in. Instance numbers tell a window from a later one under
 * the same label.
 */
#include "framework/windows.h"

#include "core/app_error.h"
#include "framework/main_loop.h"

#include <cmath>
#include <cstdio>
#include <future>

namespace tovrenic::framework {

Windows::Windows(MainLoop& loop, WindowBackend& backend)
    : m_loop(loop)
    , m_backend(backend)
{
}

// The caller waits for the result, which is why the lambdas passed here can capture its locals by
// reference. Do not call this with m_mutex held: the work locks it again.
template<typename F> auto Windows::on_main(F&& work) -> decltype(work())
{
    try {
        return run_on_main_and_wait(
            m_loop.on_main_thread(), [this](std::function<void()> queued) { m_loop.post(std::move(queued)); },
            std::forward<F>(work));
    } catch (const std::future_error&) {
        // Callers then see a stopped host as an AppError, like the other failures of this class.
        throw core::AppError("The window host has stopped.");
    }
}

// The copies are taken after the flag is cleared, so the caller can hand them to the backend as
// they are once it has released the mutex.
std::vector<WindowInfo> Windows::unfocus_others_locked(const std::string& label)
{
    std::vector<WindowInfo> unfocused;
    for (auto& [other_label, other] : m_windows) {
        if (other_label != label && other.focused) {
            other.focused = false;
            unfocused.push_back(other);
        }
    }
    return unfocused;
}

// Each corner row gives one strip at the top and its mirror at the bottom, so the result is not
// sorted by y. For a 20 by 10 rectangle at 0,0 with radius 4 the indents are 2, 1, 0, 0, the strip
// widths 16, 18, 20, 20, and the middle block starts at y 4 with height 2.
std::vector<WindowRegion> rounded_window_regions(const WindowRegion& rect, double radius)
{
    // A whole radius of at most half the shorter side keeps the strips one unit high and the top
    // and bottom ones from overlapping.
    radius = std::clamp(std::round(radius), 0.0, std::floor(std::min(rect.width, rect.height) / 2));
    std::vector<WindowRegion> rows;
    // Row i of a corner (0 at the edge) is indented to where the circle crosses the row's middle.
    for (int i = 0; i < int(radius); ++i) {
        double dy = radius - (i + 0.5);
        double indent = std::round(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy)));
        double width = rect.width - 2 * indent;
        rows.push_back({ rect.x + indent, rect.y + i, width, 1 });
        rows.push_back({ rect.x + indent, rect.y + rect.height - 1 - i, width, 1 });
    }
    // With a radius of exactly half the height the strips already fill the rectangle, and no
    // middle block is added.
    if (rect.height - 2 * radius > 0)
        rows.push_back({ rect.x, rect.y + radius, rect.width, rect.height - 2 * radius });
    return rows;
}

WindowAttributes floating_overlay(std::string label, std::string url, std::string title, double width, double height)
{
    WindowAttributes attributes;
    attributes.label = std::move(label);
    attributes.url = std::move(url);
    attributes.title = std::move(title);
    attributes.inner_size = LogicalSize { width, height };
    attributes.resizable = false;
    attributes.decorated = false;
    attributes.transparent = true;
    attributes.always_on_top = true;
    attributes.in_taskbar = false;
    attributes.shadow = false;
    // With this off, create() records the window as unfocused and leaves the focus of the others
    // alone.
    attributes.focus = false;
    attributes.all_desktops = true;
    attributes.role = WindowRole::Utility;
    return attributes;
}

void Windows::create(const WindowAttributes& attributes)
{
    on_main([&] {
        // Checked on the main thread, where creations run one after another, so two requests for
        // one label cannot both pass.
        if (exists(attributes.label))
            throw core::AppError("A window labelled " + attributes.label + " is already open.");
        WindowInfo info;
        info.label = attributes.label;
        {
            std::lock_guard lock(m_mutex);
            // The number is used up even if the backend then fails; numbers need only differ, not
            // be consecutive.
            info.instance = m_next_instance++;
        }
        info.url = attributes.url;
        info.title = attributes.title;
        if (attributes.inner_size) {
            info.width = attributes.inner_size->width;
            info.height = attributes.inner_size->height;
        }
        // An explicit position wins over centring. With neither, the entry keeps 0,0 unless the
        // backend changes it.
        if (attributes.position) {
            info.x = attributes.position->x;
            info.y = attributes.position->y;
        } else if (attributes.centered) {
            auto screen = m_backend.screen_area();
            // Adding the screen's own origin keeps this right on a display that does not start at
            // 0,0. An 800 by 600 window on a 1920 by 1080 screen at 0,0 lands at 560,240.
            info.x = screen.x + (screen.width - info.width) / 2;
            info.y = screen.y + (screen.height - info.height) / 2;
        }
        info.visible = attributes.visible;
        info.focused = attributes.visible && attributes.focus;
        info.always_on_top = attributes.always_on_top;
        info.shape = attributes.shape;
        // Called before the window is recorded, so a throw leaves the label free. The backend gets
        // info by reference and may adjust it; what it leaves there is stored.
        m_backend.create(attributes, info);
        std::vector<WindowInfo> unfocused;
        {
            std::lock_guard lock(m_mutex);
            if (info.focused)
                unfocused = unfocus_others_locked(info.label);
            m_windows[info.label] = info;
        }
        for (const auto& other : unfocused)
            m_backend.update(other);
    });
}

bool Windows::exists(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    return m_windows.contains(label);
}

std::optional<WindowInfo> Windows::get(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return std::nullopt;
    return found->second;
}

std::vector<WindowInfo> Windows::list() const
{
    std::lock_guard lock(m_mutex);
    std::vector<WindowInfo> windows;
    for (const auto& [label, info] : m_windows)
        windows.push_back(info);
    return windows;
}

// The common path of the setters. The edit works on a copy, so an exception from it or from the
// backend leaves the table as it was.
void Windows::change(const std::string& label, const std::function<void(WindowInfo&)>& edit)
{
    on_main([&] {
        auto info = get(label);
        if (!info)
            throw core::AppError("The window " + label + " is not open.");
        auto before = *info;
        edit(*info);
        m_backend.update(*info);
        std::vector<WindowInfo> unfocused;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_windows.find(label);
            // Another thread may have destroyed the window, or it may have been reopened under the
            // label, during the backend call; the edited copy must not overwrite its successor.
            if (found == m_windows.end() || found->second.instance != info->instance)
                return;
            if (info->focused)
                unfocused = unfocus_others_locked(label);
            found->second = *info;
        }
        for (const auto& other : unfocused)
            m_backend.update(other);
        // Compared with the state before the edit, so setting the same position again does not
        // wake the move listener.
        if (before.x != info->x || before.y != info->y)
            notify_moved(*info);
    });
}

void Windows::show(const std::string& label)
{
    change(label, [](WindowInfo& info) { info.visible = true; });
}

void Windows::hide(const std::string& label)
{
    change(label, [](WindowInfo& info) {
        info.visible = false;
        // A hidden window cannot keep the focus; no other window is given it here.
        info.focused = false;
    });
}

void Windows::focus(const std::string& label)
{
    // Also shows and restores the window. Storing the flag makes change() take the focus from the
    // others.
    change(label, [](WindowInfo& info) {
        info.visible = true;
        info.minimized = false;
        info.focused = true;
    });
}

void Windows::unminimize(const std::string& label)
{
    change(label, [](WindowInfo& info) { info.minimized = false; });
}

void Windows::minimize(const std::string& label)
{
    change(label, [](WindowInfo& info) {
        info.minimized = true;
        info.focused = false;
    });
}

void Windows::set_position(const std::string& label, LogicalPosition position)
{
    change(label, [&](WindowInfo& info) {
        info.x = position.x;
        info.y = position.y;
    });
}

void Windows::set_size(const std::string& label, LogicalSize size)
{
    change(label, [&](WindowInfo& info) {
        info.width = size.width;
        info.height = size.height;
    });
}

void Windows::set_bounds(const std::string& label, LogicalPosition position, LogicalSize size)
{
    change(label, [&](WindowInfo& info) {
        info.x = position.x;
        info.y = position.y;
        info.width = size.width;
        info.height = size.height;
    });
}

void Windows::set_title(const std::string& label, const std::string& title)
{
    change(label, [&](WindowInfo& info) { info.title = title; });
}

void Windows::set_always_on_top(const std::string& label, bool on)
{
    change(label, [&](WindowInfo& info) { info.always_on_top = on; });
}

void Windows::set_ignore_cursor_events(const std::string& label, bool on)
{
    change(label, [&](WindowInfo& info) { info.ignore_cursor = on; });
}

void Windows::set_excluded_from_capture(const std::string& label, bool on)
{
    change(label, [&](WindowInfo& info) { info.excluded_from_capture = on; });
}

// Default for a backend that does not override it: the failure is raised rather than ignored.
void WindowBackend::evaluate_script(const WindowInfo& info, const std::string&)
{
    throw core::AppError("The window " + info.label + " cannot run scripts on this host.");
}

void WindowBackend::clear_website_data(const WindowInfo& info)
{
    throw core::AppError("The window " + info.label + " keeps no website data on this host.");
}

void Windows::evaluate_script(const std::string& label, const std::string& script)
{
    auto info = get(label);
    if (!info)
        throw core::AppError("The window " + label + " is not open.");
    if (m_loop.on_main_thread()) {
        m_backend.evaluate_script(*info, script);
        return;
    }
    // Queued without waiting: a caller that holds a lock while the main thread is ending (and no
    // longer runs queued work) would otherwise wait for ever.
    m_loop.post([this, info = *info, script] {
        try {
            // The window may have gone since the script was queued; info is a copy, so it stays
            // valid.
            m_backend.evaluate_script(info, script);
        } catch (const std::exception& error) {
            // The caller has already moved on, so the error is printed instead of escaping into
            // the main loop.
            std::fprintf(stderr, "tovrenic: %s\n", error.what());
        }
    });
}

void Windows::clear_website_data(const std::string& label)
{
    auto info = get(label);
    if (!info)
        throw core::AppError("The window " + label + " is not open.");
    // Waits, unlike a script sent from another thread, so the host's failure reaches the caller.
    on_main([&] { m_backend.clear_website_data(*info); });
}

void Windows::set_shape(const std::string& label, WindowShape shape)
{
    change(label, [&](WindowInfo& info) { info.shape = std::move(shape); });
}

// An unknown label is ignored, so destroying twice does no harm. The label is free as soon as the
// lock is released, though the backend closes the window later.
void Windows::destroy(const std::string& label)
{
    WindowInfo gone;
    std::vector<GoneListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(label);
        if (found == m_windows.end())
            return;
        gone = found->second;
        m_windows.erase(found);
        m_move_listeners.erase(label);
        listeners = take_gone_locked(label, gone.instance);
    }
    // Takes a copy because the entry is already erased; its instance still tells the backend which
    // window is meant.
    m_loop.post([this, gone] { m_backend.destroy(gone); });
    for (const auto& listener : listeners)
        listener();
}

void Windows::host_changed(const WindowInfo& info)
{
    bool moved = false;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(info.label);
        // A late report about an earlier window must neither revive its label nor overwrite the
        // new window's state.
        if (found == m_windows.end() || found->second.instance != info.instance)
            return;
        moved = found->second.x != info.x || found->second.y != info.y;
        found->second = info;
    }
    if (moved)
        notify_moved(info);
}

// The host has already closed the window, so unlike destroy() this queues no backend call.
void Windows::host_closed(const std::string& label)
{
    std::vector<GoneListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_windows.find(label);
        if (found == m_windows.end())
            return;
        // Must come before the erase, which invalidates found.
        listeners = take_gone_locked(label, found->second.instance);
        m_windows.erase(found);
        m_move_listeners.erase(label);
    }
    for (const auto& listener : listeners)
        listener();
}

void Windows::on_gone(const std::string& label, GoneListener listener)
{
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    // Storing the instance ties the listener to the window open now. Several listeners can wait on
    // one label.
    if (found != m_windows.end())
        m_gone_listeners.emplace(label, std::make_pair(found->second.instance, std::move(listener)));
}

// Empties the label's entries but returns only those for the given instance. The caller runs them
// after unlocking.
std::vector<Windows::GoneListener> Windows::take_gone_locked(const std::string& label, uint64_t instance)
{
    std::vector<GoneListener> taken;
    auto [first, last] = m_gone_listeners.equal_range(label);
    for (auto entry = first; entry != last;) {
        if (entry->second.first == instance)
            taken.push_back(std::move(entry->second.second));
        // Listeners of an earlier window under the label are stale either way.
        entry = m_gone_listeners.erase(entry);
    }
    return taken;
}

void Windows::on_moved(const std::string& label, MoveListener listener)
{
    std::lock_guard lock(m_mutex);
    // A second listener for the same window replaces the first.
    if (m_windows.contains(label))
        m_move_listeners[label] = std::move(listener);
}

void Windows::notify_moved(const WindowInfo& info)
{
    MoveListener listener;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_move_listeners.find(info.label);
        if (found == m_move_listeners.end())
            return;
        // Copied so that it can run unlocked, even if the window goes or the listener is replaced
        // meanwhile.
        listener = found->second;
    }
    listener(info);
}

// Title, instance, minimized state, scale, capture exclusion and shape are left out.
core::Json to_json(const WindowInfo& info)
{
    return {
        { "label", info.label },
        { "url", info.url },
        { "visible", info.visible },
        { "focused", info.focused },
        { "x", info.x },
        { "y", info.y },
        { "width", info.width },
        { "height", info.height },
        { "alwaysOnTop", info.always_on_top },
        { "ignoreCursor", info.ignore_cursor },
    };
}

// Each value is rounded by itself, so edges can be off by a pixel: at scale 1.5, x 1 and width 1
// both become 2, giving a right edge of 4 where 2 times 1.5 is 3.
MonitorInfo pixel_bounds(const WindowInfo& info)
{
    auto pixels = [&](double logical) { return static_cast<int>(std::lround(logical * info.scale)); };
    return { pixels(info.x), pixels(info.y), pixels(info.width), pixels(info.height), info.scale };
}

}
