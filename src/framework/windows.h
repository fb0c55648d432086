#pragma once

#include "core/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::framework {

class MainLoop;

struct LogicalSize {
    double width { 0 };
    double height { 0 };
};

struct LogicalPosition {
    double x { 0 };
    double y { 0 };
};

struct LogicalRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

// A part of a window: logical units from the top-left corner of its contents.
struct WindowRegion {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };

    bool operator==(const WindowRegion&) const = default;
};

// Where a window is drawn and where it takes the pointer (the X Shape extension's bounding and input
// shapes). Not set: all of the window. A window that ignores cursor events takes it nowhere whatever
// its shape.
using WindowShape = std::optional<std::vector<WindowRegion>>;

// A rounded rectangle as rows of rectangles, as near as whole units allow.
std::vector<WindowRegion> rounded_window_regions(const WindowRegion& rect, double radius);

// What a window is to the window manager, declared as its window type: a document window; a
// dialog that serves another window's task; a floating palette or control (the bar, a pill, the camera bubble); a full-screen overlay that
// takes no part in window management (pickers, masks); a passing notice (cards, toasts); a splash
// (a countdown).
enum class WindowRole { Normal, Dialog, Utility, Overlay, Notification, Splash };

// How a window is created. Sizes and positions are logical units (pixels over the scale).
struct WindowAttributes {
    std::string label;
    // Relative to the program's page ("index.html#recorder"), or an absolute http(s) address.
    std::string url { "index.html" };
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalPosition> position;
    bool centered { false };
    bool resizable { true };
    bool decorated { true };
    bool transparent { false };
    bool always_on_top { false };
    bool in_taskbar { true };
    bool shadow { true };
    bool focus { true };
    bool all_desktops { false };
    bool visible { true };
    WindowRole role { WindowRole::Normal };
    // Runs at document start in the top frame of every page the window loads (not in sub-frames).
    std::string initialization_script;
    // The window keeps its cookies and site storage apart from every other window's.
    bool own_website_data { false };
    WindowShape shape;
};

// A transparent, undecorated, always-on-top window that stays off the taskbar, takes no focus and
// follows the user across desktops: the shape of every helper window around a capture. Its role is
// utility unless the caller says otherwise.
WindowAttributes floating_overlay(std::string label, std::string url, std::string title, double width, double height);

// What the framework knows of an open window; geometry in logical units.
struct WindowInfo {
    std::string label;
    // Tells apart two windows that carried the same label one after the other.
    uint64_t instance { 0 };
    std::string url;
    std::string title;
    bool visible { false };
    bool focused { false };
    bool minimized { false };
    double x { 0 };
    double y { 0 };
    double width { 800 };
    double height { 600 };
    double scale { 1 };
    bool always_on_top { false };
    bool ignore_cursor { false };
    bool excluded_from_capture { false };
    WindowShape shape;
};

// A display as the host sees it, in pixels.
struct MonitorInfo {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    double scale { 1 };
};

// The host's side of windows: it realises what the registry decided. A failure throws
// AppError with the host's message and leaves the registry unchanged.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual void create(const WindowAttributes& attributes, WindowInfo& info) = 0;
    virtual void update(const WindowInfo& info) = 0;
    virtual void destroy(const WindowInfo& info) = 0;
    // The display a centred window is placed in the middle of (the primary one), logical units
    // in the desktop's coordinates, so a display beside or above another has its own origin.
    virtual LogicalRect screen_area() const { return { 0, 0, 1920, 1080 }; }
    // Nothing when the host has no displays of its own.
    virtual std::optional<MonitorInfo> primary_monitor() const { return std::nullopt; }
    // Runs a script in the window's page; its result and failures stay in the page.
    virtual void evaluate_script(const WindowInfo& info, const std::string& script);
    // Forgets the cookies, caches and site storage of the window's web view.
    virtual void clear_website_data(const WindowInfo& info);
    // Whether the website data that windows with their own (`own_website_data`) keep is on disk
    // from an earlier run; false for a host that keeps none.
    virtual bool holds_own_website_data() const { return false; }
    // Hands the window to the window system's interactive move while the button that was last
    // pressed on it is held; nothing when that button is already up or the host's windows are
    // not the window system's.
    virtual void begin_move(const std::string& label) { (void)label; }
};

// The registry of labelled windows. Every request is carried out on the main thread
// whichever thread asks; a destroy frees the label at once and is carried out after the
// asking code has returned.
class Windows {
public:
    Windows(MainLoop& loop, WindowBackend& backend);

    // Throws AppError with the host's message when the window cannot be made.
    void create(const WindowAttributes& attributes);
    bool exists(const std::string& label) const;
    std::optional<WindowInfo> get(const std::string& label) const;
    std::vector<WindowInfo> list() const;
    std::optional<MonitorInfo> primary_monitor() const { return m_backend.primary_monitor(); }

    // Each throws AppError when the window is not open.
    void show(const std::string& label);
    void hide(const std::string& label);
    void focus(const std::string& label);
    void unminimize(const std::string& label);
    void minimize(const std::string& label);
    void set_position(const std::string& label, LogicalPosition position);
    void set_size(const std::string& label, LogicalSize size);
    // Moves and resizes in one change, so the window never shows at the new size in the old place.
    void set_bounds(const std::string& label, LogicalPosition position, LogicalSize size);
    void set_title(const std::string& label, const std::string& title);
    void set_always_on_top(const std::string& label, bool on);
    void set_ignore_cursor_events(const std::string& label, bool on);
    void set_excluded_from_capture(const std::string& label, bool on);
    void set_shape(const std::string& label, WindowShape shape);
    void destroy(const std::string& label);
    // Throws AppError when the window is not open. Off the main thread the script is queued and
    // this returns at once: what the host cannot run is written to standard error.
    void evaluate_script(const std::string& label, const std::string& script);
    // Throws AppError when the window is not open, or the host cannot do it.
    void clear_website_data(const std::string& label);
    bool holds_own_website_data() const { return m_backend.holds_own_website_data(); }

    // Hears every change of the window's position, asked for or made by the user, on the main
    // thread. One listener per window; it goes when the window goes.
    using MoveListener = std::function<void(const WindowInfo& info)>;
    void on_moved(const std::string& label, MoveListener listener);

    // Hears, once, that the window now open under the label is gone: destroyed, or closed by the
    // user. Called on the thread that destroys it, after the label is free; a listener for a label
    // that is not open is dropped.
    using GoneListener = std::function<void()>;
    void on_gone(const std::string& label, GoneListener listener);

    // Lets the host record what the user did to a window (moved, focused, closed by hand).
    void host_changed(const WindowInfo& info);
    void host_closed(const std::string& label);

private:
    void change(const std::string& label, const std::function<void(WindowInfo&)>& edit);
    void notify_moved(const WindowInfo& info);
    // Takes the listeners of the window that was open under the label; the caller holds the lock.
    std::vector<GoneListener> take_gone_locked(const std::string& label, uint64_t instance);
    // Only one window has the focus; answers the ones that lost it.
    std::vector<WindowInfo> unfocus_others_locked(const std::string& label);
    template<typename F> auto on_main(F&& work) -> decltype(work());

    MainLoop& m_loop;
    WindowBackend& m_backend;
    mutable std::mutex m_mutex;
    std::map<std::string, WindowInfo> m_windows;
    std::map<std::string, MoveListener> m_move_listeners;
    std::multimap<std::string, std::pair<uint64_t, GoneListener>> m_gone_listeners;
    uint64_t m_next_instance { 1 };
};

core::Json to_json(const WindowInfo& info);

// Outer position and size in pixels: the logical geometry times the window's scale.
MonitorInfo pixel_bounds(const WindowInfo& info);

}
