#include "framework/hosts/desktop/desktop_host.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "framework/application.h"
#include "framework/bridge.h"
#include "framework/hosts/desktop/asset_server.h"
#include "framework/hosts/desktop/desktop_facilities.h"
#include "framework/hosts/desktop/desktop_file_drag.h"
#include "framework/hosts/desktop/desktop_state.h"
#include "framework/hosts/desktop/scheme_server.h"
#include "framework/operations.h"
#include "platform/platform_kind.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

namespace tovrenic::framework {

namespace {

constexpr const char* kWindowKey = "tovrenic-window";
constexpr const char* kMessageHandler = "tovrenic";

// WebKit's first WebCodecs call crashes its web process unless GStreamer was started before it;
// asking a media element what it can play starts it. Starting GStreamer costs its plugin scan on a
// first run, so it starts with the page's first WebCodecs call (media elements start it on their
// own): a window that plays no media never starts it, and no page waits for it to show.
constexpr std::string_view kStartMedia = R"js((() => {
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    try { document.createElement('video').canPlayType('video/mp4'); } catch (_) {}
  };
  for (const name of ['VideoEncoder', 'VideoDecoder', 'AudioEncoder', 'AudioDecoder', 'ImageDecoder']) {
    const codec = window[name];
    if (typeof codec !== 'function') continue;
    const startedCodec = new Proxy(codec, {
      construct(target, args, newTarget) {
        start();
        return Reflect.construct(target, args, newTarget === startedCodec ? target : newTarget);
      },
      get(target, key) {
        const value = Reflect.get(target, key, target);
        if (typeof value !== 'function' || (key !== 'isConfigSupported' && key !== 'isTypeSupported')) return value;
        return (...args) => { start(); return value.apply(target, args); };
      },
    });
    Object.defineProperty(window, name, { value: startedCodec, writable: true, configurable: true });
  }
})();
)js";

std::string page_address(const std::string& url)
{
    if (url.starts_with("http://") || url.starts_with("https://"))
        return url;
    auto rest = url;
    if (rest.starts_with("/"))
        rest = rest.substr(1);
    return std::string(kDesktopOrigin) + "/" + rest;
}

// Where a page comes from: the user script's allow-list pattern ("scheme://host/*", any port) and
// the exact origin as the page's `location.origin` spells it.
struct PageOrigin {
    std::string pattern;
    std::string origin;
};

std::optional<PageOrigin> page_origin(const std::string& url)
{
    if (is_own_page(url))
        return PageOrigin { std::string(kDesktopOrigin) + "/*", std::string(kDesktopOrigin) };
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::nullopt;
    std::optional<PageOrigin> origin;
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (host && *host) {
        std::string name = std::strchr(host, ':') ? "[" + std::string(host) + "]" : std::string(host);
        int port = g_uri_get_port(uri);
        bool default_port = port < 0 || (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
        origin = PageOrigin { scheme + "://" + name + "/*",
            scheme + "://" + name + (default_port ? "" : ":" + std::to_string(port)) };
    }
    g_uri_unref(uri);
    return origin;
}

gboolean run_posted(gpointer data)
{
    auto* posted = static_cast<DesktopHost::State::Posted*>(data);
    {
        std::lock_guard lock(posted->list->mutex);
        posted->list->waiting.erase(posted);
    }
    try {
        if (posted->work)
            posted->work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: %s\n", error.what());
    }
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data)
{
    delete static_cast<DesktopHost::State::Posted*>(data);
}

// The program's icon at the sizes window managers and task lists draw, for every window.
void set_window_icon(const AppContext& context)
{
    if (context.icon_svg.empty())
        return;
    GList* icons = nullptr;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        GInputStream* stream
            = g_memory_input_stream_new_from_data(context.icon_svg.data(), gssize(context.icon_svg.size()), nullptr);
        GError* error = nullptr;
        GdkPixbuf* picture = gdk_pixbuf_new_from_stream_at_scale(stream, size, size, TRUE, nullptr, &error);
        g_object_unref(stream);
        if (!picture) {
            std::fprintf(stderr, "tovrenic: the program's icon could not be drawn: %s\n", error ? error->message : "?");
            g_clear_error(&error);
            break;
        }
        icons = g_list_append(icons, picture);
    }
    if (icons)
        gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

std::filesystem::path default_data_folder(const Application& app)
{
    return std::filesystem::path(g_get_user_data_dir()) / app.context().identifier / "webkit";
}

std::filesystem::path default_cache_folder(const Application& app)
{
    return std::filesystem::path(g_get_user_cache_dir()) / app.context().identifier / "webkit";
}

WebKitWebContext* web_context(const std::filesystem::path& data, const std::filesystem::path& cache)
{
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

GdkWindowTypeHint type_hint(WindowRole role)
{
    switch (role) {
    case WindowRole::Normal:
        return GDK_WINDOW_TYPE_HINT_NORMAL;
    case WindowRole::Dialog:
        return GDK_WINDOW_TYPE_HINT_DIALOG;
    case WindowRole::Utility:
        return GDK_WINDOW_TYPE_HINT_UTILITY;
    case WindowRole::Overlay:
        return GDK_WINDOW_TYPE_HINT_DOCK;
    case WindowRole::Notification:
        return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
    case WindowRole::Splash:
        return GDK_WINDOW_TYPE_HINT_SPLASHSCREEN;
    }
    return GDK_WINDOW_TYPE_HINT_NORMAL;
}

// The window's parts in GTK's units, which are logical units.
cairo_region_t* shape_region(const std::vector<WindowRegion>& parts)
{
    cairo_region_t* region = cairo_region_create();
    for (const auto& part : parts) {
        int left = static_cast<int>(std::floor(part.x));
        int top = static_cast<int>(std::floor(part.y));
        int right = static_cast<int>(std::ceil(part.x + part.width));
        int bottom = static_cast<int>(std::ceil(part.y + part.height));
        if (right <= left || bottom <= top)
            continue;
        cairo_rectangle_int_t rect { left, top, right - left, bottom - top };
        cairo_region_union_rectangle(region, &rect);
    }
    return region;
}

// Where the window takes the pointer: nowhere when it ignores the cursor, else inside its shape.
cairo_region_t* input_region(const WindowInfo& info)
{
    if (info.ignore_cursor)
        return cairo_region_create();
    return info.shape ? shape_region(*info.shape) : nullptr;
}

// Kept by GTK and applied again whenever the window is realised.
void apply_shape(NativeWindow& native, const WindowInfo& info)
{
    cairo_region_t* drawn = info.shape ? shape_region(*info.shape) : nullptr;
    gtk_widget_shape_combine_region(native.window, drawn);
    cairo_region_t* input = input_region(info);
    gtk_widget_input_shape_combine_region(native.window, input);
    for (auto* region : { drawn, input }) {
        if (region)
            cairo_region_destroy(region);
    }
}

// A window the user may not resize is held at its size by equal minimum and maximum hints. GTK keeps a
// window it was told is not resizable at least as large as it ever was, so such windows stay
// resizable to GTK and only the hints fix their size.
void fix_size(GtkWindow* window, int width, int height)
{
    GdkGeometry geometry {};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void apply_size(NativeWindow& native, double width, double height)
{
    int w = std::max(1, static_cast<int>(std::lround(width)));
    int h = std::max(1, static_cast<int>(std::lround(height)));
    if (!native.resizable)
        fix_size(GTK_WINDOW(native.window), w, h);
    gtk_window_resize(GTK_WINDOW(native.window), w, h);
}

// What the user or the window manager did to a window, handed to the registry.
void report_change(NativeWindow& native, const std::function<void(WindowInfo&)>& edit)
{
    auto* app = native.host->app;
    if (!app)
        return;
    auto info = app->windows().get(native.applied.label);
    if (!info || info->instance != native.applied.instance)
        return;
    edit(*info);
    edit(native.applied);
    app->windows().host_changed(*info);
}

// Asks kept while the window system answers none of them (a hidden window's).
constexpr std::size_t kAsksKept = 8;

// How long a new window's web view waits for its page before it is shown all the same.
constexpr std::chrono::milliseconds kFirstShowLimit { 1000 };

bool same_place(const GdkRectangle& a, const GdkRectangle& b)
{
    return a.x == b.x && a.y == b.y;
}

bool same_size(const GdkRectangle& a, const GdkRectangle& b)
{
    return a.width == b.width && a.height == b.height;
}

// Whether a reported geometry is a step of the window system on its way to the last ask: not that
// ask, but made of a place and a size that each were the window's or were asked.
bool step_toward_ask(const std::vector<GdkRectangle>& asked, const GdkRectangle& reported)
{
    if (asked.empty() || (same_place(asked.back(), reported) && same_size(asked.back(), reported)))
        return false;
    auto place = std::any_of(asked.begin(), asked.end(), [&](const auto& one) { return same_place(one, reported); });
    auto size = std::any_of(asked.begin(), asked.end(), [&](const auto& one) { return same_size(one, reported); });
    return place && size;
}

// Whether the window is on the screen, its window manager's frame included. A reparenting window
// manager makes a frame at the screen's corner and places it before showing it: until then the
// window's place is the frame's place before that (openbox tells the window of (0, 0) first).
bool frame_shown(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return true;
    GdkDisplay* display = gdk_window_get_display(window);
    XWindowAttributes attributes;
    gdk_x11_display_error_trap_push(display);
    Status known = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes);
    gdk_x11_display_error_trap_pop_ignored(display);
    return known && attributes.map_state == IsViewable;
}

// How often, and how many times, a report that came too early looks again whether the frame shows.
constexpr guint kPlacedCheckMs = 50;
constexpr int kPlacedChecks = 40;

void report_geometry(NativeWindow& native, int width, int height, bool placed = false);

void report_once_placed(NativeWindow& native)
{
    if (native.placed_check_due)
        return;
    native.placed_check_due = true;
    native.placed_checks = 0;
    auto check = [](gpointer data) -> gboolean {
        auto* widget = GTK_WIDGET(data);
        auto* native = native_window_of(widget);
        if (!native)
            return G_SOURCE_REMOVE;
        if (!frame_shown(widget) && ++native->placed_checks < kPlacedChecks)
            return G_SOURCE_CONTINUE;
        native->placed_check_due = false;
        // Shown by now, or as placed as it will be: its geometry as it stands goes to the registry.
        if (GdkWindow* window = gtk_widget_get_window(widget))
            report_geometry(*native, gdk_window_get_width(window), gdk_window_get_height(window), true);
        return G_SOURCE_REMOVE;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, kPlacedCheckMs, check, g_object_ref(native.window), g_object_unref);
}

// Hands the registry where the window stands now, unless that is a step toward an ask or comes before
// the window manager has placed the window (`placed` when that was waited for already).
void report_geometry(NativeWindow& native, int width, int height, bool placed)
{
    // A hidden window hears the window manager let go of it: that is no place or size of its own,
    // and the place asked of it while hidden is where it shows next.
    if (!native.applied.visible)
        return;
    if (!placed && (native.placed_check_due || !frame_shown(native.window))) {
        report_once_placed(native);
        return;
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(native.window), &x, &y);
    if (step_toward_ask(native.asked, GdkRectangle { x, y, width, height }))
        return;
    native.asked.clear();
    report_change(native, [&](WindowInfo& info) {
        info.x = x;
        info.y = y;
        info.width = width;
        info.height = height;
        info.scale = gtk_widget_get_scale_factor(native.window);
    });
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer)
{
    // The size the server gave the window: GTK's own size is already the one it asked for.
    if (auto* native = native_window_of(widget))
        report_geometry(*native, event->width, event->height);
    return FALSE;
}

// A window manager places a new window's frame before it maps the window, and need not tell the
// window it moved: the window's first report may be of the frame's place before that.
gboolean on_map_geometry(GtkWidget* widget, GdkEvent*, gpointer)
{
    auto* native = native_window_of(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (native && window)
        report_geometry(*native, gdk_window_get_width(window), gdk_window_get_height(window));
    return FALSE;
}

gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer)
{
    auto* native = native_window_of(widget);
    if (native)
        report_change(*native, [&](WindowInfo& info) { info.focused = event->in != 0; });
    return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer)
{
    auto* native = native_window_of(widget);
    if (native && (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) {
        bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        report_change(*native, [&](WindowInfo& info) { info.minimized = iconified; });
    }
    return FALSE;
}

// A reparenting window manager copies the input shape to its frame only when told the shape
// changed after it took the window, so a click-through window sets it once more when mapped.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer)
{
    auto* native = native_window_of(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!native || !window || !(native->applied.ignore_cursor || native->applied.shape))
        return FALSE;
    if (native->applied.shape) {
        cairo_region_t* drawn = shape_region(*native->applied.shape);
        gdk_window_shape_combine_region(window, drawn, 0, 0);
        cairo_region_destroy(drawn);
    }
    cairo_region_t* input = input_region(native->applied);
    gdk_window_input_shape_combine_region(window, input, 0, 0);
    if (input)
        cairo_region_destroy(input);
    return FALSE;
}

// WebKit stops drawing a page, and its timers and animation frames, while the X server reports its
// window fully covered. A window covering a transparent one is not covering it (the screen shows
// through both), so a transparent window's visibility reports never reach the web view.
gboolean hide_visibility_from_view(GtkWidget*, GdkEvent*, gpointer)
{
    return TRUE;
}

// Runs before the web view takes the press, so the page's call to move the window finds it.
gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    auto* native = native_window_of(widget);
    if (!native)
        return FALSE;
    auto& press = native->last_press;
    if (event->type == GDK_BUTTON_PRESS) {
        press = { event->button, event->x_root, event->y_root, event->time, true };
    } else if (event->type == GDK_BUTTON_RELEASE && event->button == press.button) {
        press.held = false;
    }
    return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer)
{
    auto* native = native_window_of(widget);
    if (native && native->host->app)
        native->host->app->request_close(native->applied.label);
    return TRUE;
}

// Adds the bridge for the origin a navigation goes to, when the permission set covers it. Scripts
// are only ever added, each limited to its origin, so a navigation never races a removal; calls
// are checked against the page the view shows whichever script a page got.
void install_bridge(NativeWindow& native, const std::string& url)
{
    auto& host = *native.host;
    auto origin = page_origin(url);
    if (!host.app || !origin || native.bridged_origins.contains(origin->origin))
        return;
    bool local = is_own_page(url);
    if (!host.app->page_gets_bridge(native.applied.label, CallOrigin { local, local ? "" : url }))
        return;
    BridgeSettings settings;
    settings.label = native.applied.label;
    settings.os = std::string(host.app->host().os_name());
    settings.invoke_key = host.app->invoke_key();
    settings.ipc_base = std::string(kDesktopOrigin) + "/ipc/";
    // Only the program's own page learns where its files are served.
    settings.asset_base = local ? host.assets->base() : std::string();
    if (!local)
        settings.message_handler = kMessageHandler;
    // The allow list cannot name a port, so the script itself checks the exact origin.
    auto source = "if (location.origin === " + core::to_compact_json(core::Json(origin->origin)) + ") {\n"
        + std::string(kStartMedia) + bridge_script(settings) + "}\n";
    const char* allow[] = { origin->pattern.c_str(), nullptr };
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(native.content, script);
    webkit_user_script_unref(script);
    native.bridged_origins.insert(origin->origin);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    auto* native = native_window_of(view);
    if (!native)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A file dropped where the page takes no drop is loaded in its place by WebKit, which would
    // replace the program's page with the file: no window of ours shows a local file as its page.
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (uri)
        install_bridge(*native, uri);
    return FALSE;
}

// A floating helper of a fixed size that takes no part in the desktop's window management of its
// own: the bar, the pills, the cards, a countdown, the camera bubble. Where the window manager
// ignores its place it stands where the program puts it, out of the window manager's hands: it takes
// no keyboard then and stays above the managed windows. A window the user resizes and types into
// (the teleprompter) stays managed.
bool places_itself(const WindowAttributes& attributes)
{
    bool floating = attributes.role == WindowRole::Utility || attributes.role == WindowRole::Notification
        || attributes.role == WindowRole::Splash;
    return floating && !attributes.decorated && !attributes.resizable;
}

// Whether the desktop's Xwayland window manager puts a floating window elsewhere than it asks: the
// one of wlroots' compositors leaves the place to the compositor, and sway centres the window at
// each ask. GNOME's and KDE's honour the place, as X11 window managers do.
bool own_place_ignored(GdkWindow* window)
{
    if (!window || !GDK_IS_X11_WINDOW(window))
        return false;
    const char* name = gdk_x11_screen_get_window_manager_name(gdk_window_get_screen(window));
    return name && std::strcmp(name, "wlroots wm") == 0;
}

// A window that places itself follows the pointer, as often as the screen is drawn, while the button
// that started the move is held.
constexpr guint kMoveFollowMs = 16;

void stop_following(NativeWindow& native)
{
    if (native.move_follow)
        g_source_remove(std::exchange(native.move_follow, 0));
}

// Moves a window out of the window manager's hands after the pointer from the press on it, as the
// window manager would, until the button is released.
void follow_pointer(NativeWindow& native, const NativeWindow::Press& press)
{
    stop_following(native);
    struct Move {
        GtkWidget* window;
        guint button;
        int offset_x;
        int offset_y;
    };
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(native.window), &x, &y);
    auto* move = new Move { GTK_WIDGET(g_object_ref(native.window)), press.button,
        static_cast<int>(std::lround(press.root_x)) - x, static_cast<int>(std::lround(press.root_y)) - y };
    auto step = [](gpointer data) -> gboolean {
        auto* move = static_cast<Move*>(data);
        auto* native = native_window_of(move->window);
        GdkWindow* own = gtk_widget_get_window(move->window);
        if (!native || !own)
            return G_SOURCE_REMOVE;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(own));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) {
            native->move_follow = 0;
            return G_SOURCE_REMOVE;
        }
        int root_x = 0;
        int root_y = 0;
        GdkModifierType mask {};
        gdk_window_get_device_position(gdk_screen_get_root_window(gdk_window_get_screen(own)), pointer, &root_x, &root_y, &mask);
        guint held = move->button >= 1 && move->button <= 5 ? (GDK_BUTTON1_MASK << (move->button - 1)) : GDK_BUTTON1_MASK;
        int x = root_x - move->offset_x;
        int y = root_y - move->offset_y;
        int now_x = 0;
        int now_y = 0;
        gtk_window_get_position(GTK_WINDOW(move->window), &now_x, &now_y);
        if (x != now_x || y != now_y)
            gtk_window_move(GTK_WINDOW(move->window), x, y);
        if (mask & held)
            return G_SOURCE_CONTINUE;
        native->move_follow = 0;
        return G_SOURCE_REMOVE;
    };
    native.move_follow = g_timeout_add_full(G_PRIORITY_DEFAULT, kMoveFollowMs, step, move, [](gpointer data) {
        auto* move = static_cast<Move*>(data);
        g_object_unref(move->window);
        delete move;
    });
}

// Removes the timer that would show a new window's web view after kFirstShowLimit.
void drop_view_fallback(NativeWindow& native)
{
    if (native.view_fallback)
        g_source_remove(std::exchange(native.view_fallback, 0));
}

// Shows a new window's web view that waited for its page (NativeWindow::view_pending), once; it
// takes the keyboard focus the window gave to no one while it was hidden.
void show_view(NativeWindow& native)
{
    drop_view_fallback(native);
    if (!std::exchange(native.view_pending, false))
        return;
    gtk_widget_show(GTK_WIDGET(native.view));
    if (!gtk_window_get_focus(GTK_WINDOW(native.window)))
        gtk_widget_grab_focus(GTK_WIDGET(native.view));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    auto* native = native_window_of(view);
    if (!native)
        return;
    show_view(*native);
    if (event == WEBKIT_LOAD_COMMITTED)
        native->listening.clear();
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    // The program's own page may use the camera and microphone; nothing else is granted.
    const char* uri = webkit_web_view_get_uri(view);
    bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request);
    if (media && uri && is_own_page(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    auto* native = native_window_of(view);
    if (native)
        show_view(*native);
    std::fprintf(stderr, "tovrenic: the page of window %s stopped (%s); loading it again\n",
        native ? native->applied.label.c_str() : "?",
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "it crashed");
    webkit_web_view_reload(view);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* native = static_cast<NativeWindow*>(data);
    handle_script_message(*native, message, reply);
    return TRUE;
}

}

NativeWindow* native_window_of(gpointer object)
{
    return static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(object), kWindowKey));
}

uint64_t x11_window_id(NativeWindow& window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window.window);
    return gdk_window ? gdk_x11_window_get_xid(gdk_window) : 0;
}

void note_dialog_shown(DesktopHost::State& state, bool shown)
{
    state.open_dialogs = std::max(0, state.open_dialogs + (shown ? 1 : -1));
    if (state.open_dialogs > (shown ? 1 : 0))
        return;
    for (auto& [instance, native] : state.windows) {
        if (native->applied.always_on_top)
            gtk_window_set_keep_above(GTK_WINDOW(native->window), state.open_dialogs == 0);
    }
}

namespace {

// X server times wrap around after 49 days; a time is later when it lies less than half the
// range ahead.
bool is_later_time(guint32 time, guint32 than)
{
    return time != than && guint32(time - than) < 0x80000000u;
}

// The time of the person's latest action that the window manager should weigh a window against:
// the last event GTK saw, or a later global shortcut press.
guint32 latest_user_time(const DesktopHost::State& state)
{
    GdkDisplay* display = gdk_display_get_default();
    guint32 seen = GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : GDK_CURRENT_TIME;
    if (state.shortcut_time != 0 && (seen == GDK_CURRENT_TIME || is_later_time(state.shortcut_time, seen)))
        return state.shortcut_time;
    return seen;
}

// A window about to be shown that takes the keyboard when it appears carries the latest user
// time, so that the window manager gives it the focus.
void stamp_user_time(NativeWindow& native)
{
    GdkWindow* window = gtk_widget_get_window(native.window);
    guint32 time = latest_user_time(*native.host);
    if (window && GDK_IS_X11_WINDOW(window) && time != GDK_CURRENT_TIME
        && gtk_window_get_focus_on_map(GTK_WINDOW(native.window)))
        gdk_x11_window_set_user_time(window, time);
}

}

void note_user_time(DesktopHost::State& state, guint32 time)
{
    if (state.shortcut_time == 0 || is_later_time(time, state.shortcut_time))
        state.shortcut_time = time;
}

void DesktopHost::State::post(std::function<void()> work)
{
    auto posted_work = std::make_unique<Posted>(Posted { posted, std::move(work) });
    {
        std::lock_guard lock(posted->mutex);
        if (!posted->loop_ended) {
            posted->waiting.insert(posted_work.get());
            g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted_work.release(), drop_posted);
            return;
        }
    }
    // Dropped here, outside the lock.
    posted_work.reset();
}

void DesktopHost::State::drop_posted_work()
{
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(posted->mutex);
        posted->loop_ended = true;
        for (auto* queued : posted->waiting) {
            dropped.push_back(std::move(queued->work));
            queued->work = nullptr;
        }
        posted->waiting.clear();
    }
}

NativeWindow* DesktopHost::State::find(const std::string& label)
{
    auto found = current.find(label);
    return found == current.end() ? nullptr : find(found->second);
}

NativeWindow* DesktopHost::State::find(uint64_t instance)
{
    auto found = windows.find(instance);
    return found == windows.end() ? nullptr : found->second.get();
}

namespace {

// The tooltips GTK shows for the page's titles, in the page's own popup colours. The theme's
// tooltip is translucent black with rounded corners: without a compositor it is painted on black,
// a black box. An opaque, square tooltip looks the same on every screen.
constexpr const char* kTooltipStyle = R"(
tooltip, tooltip.background {
  background-color: #232328;
  border: 1px solid #3b3b43;
  border-radius: 0;
  box-shadow: none;
  text-shadow: none;
}
tooltip *, tooltip label {
  color: #f4f4f5;
  text-shadow: none;
}
)";
constexpr GdkRGBA kTooltipBackground { 0x23 / 255.0, 0x23 / 255.0, 0x28 / 255.0, 1.0 };

// Before GTK draws a window the X server shows its background, black unless one is set: the
// tooltip gets its own colour, so its first frame is the finished tooltip's colour, not a black box.
gboolean on_window_mapping(GSignalInvocationHint*, guint, const GValue* values, gpointer)
{
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(widget) && gtk_window_get_type_hint(GTK_WINDOW(widget)) == GDK_WINDOW_TYPE_HINT_TOOLTIP) {
        if (GdkWindow* window = gtk_widget_get_window(widget)) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_rgba(window, &kTooltipBackground);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }
    return TRUE;
}

void style_tooltips()
{
    static bool styled = false;
    if (std::exchange(styled, true))
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kTooltipStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(
        gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_window_mapping, nullptr, nullptr);
}

}

DesktopHost::DesktopHost(DesktopHostOptions options)
    : m_state(std::make_unique<State>())
{
    m_state->options = std::move(options);
    m_state->main_thread = std::this_thread::get_id();
    gdk_set_allowed_backends("x11");
    // GDK loads the OpenGL driver here, which costs a third of a second; without it WebKit turns its
    // accelerated compositing off, and transparent windows such as the capture stack then paint
    // dark under a compositing manager.
    bool opened = gtk_init_check(nullptr, nullptr);
    if (!opened) {
        const char* display = std::getenv("DISPLAY");
        throw core::AppError(display && *display
                ? "No display could be opened: the X11 display " + std::string(display)
                    + " did not answer. Start the program with --host browser to use it without one."
                : std::string("No display could be opened: DISPLAY is not set. Start the program with --host "
                              "browser to use it without one."));
    }
    // The page is dark: what GTK draws for it (the open list of a <select>, file dialogs) is too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    style_tooltips();
    m_state->loop = g_main_loop_new(nullptr, FALSE);
}

DesktopHost::~DesktopHost()
{
    m_state->control.reset();
    m_state->assets.reset();
    for (auto& [instance, native] : m_state->windows) {
        drop_view_fallback(*native);
        gtk_widget_destroy(native->window);
    }
    m_state->windows.clear();
    if (m_state->context)
        g_object_unref(m_state->context);
    g_main_loop_unref(m_state->loop);
}

void DesktopHost::post(std::function<void()> work)
{
    m_state->post(std::move(work));
}

bool DesktopHost::on_main_thread() const
{
    return m_state->on_main();
}

void DesktopHost::quit(int exit_code)
{
    m_state->post([state = m_state.get(), exit_code] {
        state->exit_code = exit_code;
        state->quit_requested = true;
        g_main_loop_quit(state->loop);
    });
}

void DesktopHost::attach(Application& app)
{
    auto& state = *m_state;
    state.app = &app;
    bool chosen = !state.options.data_folder.empty();
    state.data_folder = chosen ? std::filesystem::path(state.options.data_folder) : default_data_folder(app);
    state.cache_folder = chosen ? state.data_folder : default_cache_folder(app);
    // Caches of earlier runs were kept beside the data; they go, the data stays where it is.
    if (!chosen) {
        std::error_code ignored;
        std::filesystem::remove_all(state.data_folder / "cache", ignored);
        std::filesystem::remove_all(state.data_folder / "separate" / "cache", ignored);
    }
    state.context = web_context(state.data_folder / "data", state.cache_folder / "cache");
    set_window_icon(app.context());
    state.assets = std::make_unique<AssetServer>(app.asset_scope(), std::string(kDesktopOrigin));
    register_scheme(state);
    if (state.options.test_control)
        state.control = std::make_unique<TestControl>(state);
}

int DesktopHost::run_loop()
{
    auto& state = *m_state;
    if (state.control)
        std::cout << state.control->control_line() << std::endl;
    state.post([&state] { state.app->loop_ready(); });
    auto stop = +[](gpointer data) -> gboolean {
        static_cast<State*>(data)->app->exit(0);
        return G_SOURCE_CONTINUE;
    };
    guint term = state.options.exit_on_signals ? g_unix_signal_add(SIGTERM, stop, &state) : 0;
    guint interrupt = state.options.exit_on_signals ? g_unix_signal_add(SIGINT, stop, &state) : 0;
    if (!state.quit_requested)
        g_main_loop_run(state.loop);
    state.drop_posted_work();
    for (auto source : { term, interrupt }) {
        if (source)
            g_source_remove(source);
    }
    state.control.reset();
    return state.exit_code;
}

void DesktopHost::create(const WindowAttributes& attributes, WindowInfo& info)
{
    auto& state = *m_state;
    auto native = std::make_unique<NativeWindow>();
    native->host = &state;
    native->resizable = attributes.resizable;
    native->content = webkit_user_content_manager_new();
    if (!attributes.initialization_script.empty()) {
        // Added before any bridge script, so it runs first at document start.
        WebKitUserScript* script = webkit_user_script_new(attributes.initialization_script.c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(native->content, script);
        webkit_user_script_unref(script);
    }
    WebKitWebContext* context = state.context;
    if (attributes.own_website_data) {
        if (!state.separate_context)
            state.separate_context
                = web_context(state.data_folder / "separate" / "data", state.cache_folder / "separate" / "cache");
        context = state.separate_context;
    }
    native->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", native->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(native->view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    native->window = window;
    g_object_set_data(G_OBJECT(window), kWindowKey, native.get());
    g_object_set_data(G_OBJECT(native->view), kWindowKey, native.get());
    gtk_window_set_title(GTK_WINDOW(window), attributes.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), attributes.decorated);
    gtk_window_set_type_hint(GTK_WINDOW(window), type_hint(attributes.role));
    gtk_window_set_keep_above(GTK_WINDOW(window), attributes.always_on_top && state.open_dialogs == 0);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), !attributes.in_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), !attributes.in_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), attributes.focus);
    if (attributes.all_desktops)
        gtk_window_stick(GTK_WINDOW(window));
    if (attributes.min_inner_size) {
        GdkGeometry geometry {};
        geometry.min_width = static_cast<int>(std::lround(attributes.min_inner_size->width));
        geometry.min_height = static_cast<int>(std::lround(attributes.min_inner_size->height));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (attributes.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(native->view, &clear);
        // Connected before the view is added, so that it runs before the view's own handler.
        g_signal_connect(window, "visibility-notify-event", G_CALLBACK(hide_visibility_from_view), nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->view));
    int width = static_cast<int>(std::lround(info.width));
    int height = static_cast<int>(std::lround(info.height));
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (!attributes.resizable)
        fix_size(GTK_WINDOW(window), width, height);
    if (attributes.position || attributes.centered)
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(info.x)), static_cast<int>(std::lround(info.y)));

    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map_geometry), nullptr);
    g_signal_connect(native->view, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(native->view, "button-release-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(native->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(native->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(native->view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
    watch_file_drops(native->view);
    webkit_user_content_manager_register_script_message_handler_with_reply(native->content, kMessageHandler, nullptr);
    g_signal_connect(native->content, "script-message-with-reply-received::tovrenic", G_CALLBACK(on_script_message),
        native.get());

    info.url = page_address(attributes.url);
    native->applied = info;
    native->view_pending = true;
    native->view_fallback = g_timeout_add(kFirstShowLimit.count(), +[](gpointer data) -> gboolean {
        auto* waiting = static_cast<NativeWindow*>(data);
        waiting->view_fallback = 0;
        show_view(*waiting);
        return G_SOURCE_REMOVE;
    }, native.get());
    if (info.shape)
        apply_shape(*native, info);
    gtk_widget_realize(window);
    // A window manager stacks a palette or dialog of a window group above the group's document
    // windows (openbox does); a helper window leads a group of its own, so that the program's
    // other windows can come above it.
    if (attributes.role != WindowRole::Normal && attributes.role != WindowRole::Dialog) {
        GdkWindow* own = gtk_widget_get_window(window);
        gdk_window_set_group(own, own);
    }
    if (places_itself(attributes) && platform::wayland_session() && own_place_ignored(gtk_widget_get_window(window))) {
        gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
        native->self_placed = true;
    }
    info.scale = gtk_widget_get_scale_factor(window);
    native->applied.scale = info.scale;
    if (info.visible)
        gtk_widget_show(window);
    webkit_web_view_load_uri(native->view, info.url.c_str());

    state.current[info.label] = info.instance;
    state.windows[info.instance] = std::move(native);
}

void DesktopHost::update(const WindowInfo& info)
{
    auto* native = m_state->find(info.instance);
    if (!native)
        return;
    auto& applied = native->applied;
    auto* window = GTK_WINDOW(native->window);
    if (info.title != applied.title)
        gtk_window_set_title(window, info.title.c_str());
    bool resized = info.width != applied.width || info.height != applied.height;
    bool moved = info.x != applied.x || info.y != applied.y;
    if (resized)
        apply_size(*native, info.width, info.height);
    if (moved)
        gtk_window_move(window, static_cast<int>(std::lround(info.x)), static_cast<int>(std::lround(info.y)));
    if (info.always_on_top != applied.always_on_top && m_state->open_dialogs == 0)
        gtk_window_set_keep_above(window, info.always_on_top);
    if (info.ignore_cursor != applied.ignore_cursor || info.shape != applied.shape)
        apply_shape(*native, info);
    if (info.minimized && !applied.minimized)
        gtk_window_iconify(window);
    if (!info.minimized && applied.minimized)
        gtk_window_deiconify(window);
    if (info.visible && !applied.visible) {
        stamp_user_time(*native);
        gtk_widget_show(native->window);
        // A window manager places a window that comes back by its own rules (openbox under the
        // pointer); the window goes back where it was.
        gtk_window_move(window, static_cast<int>(std::lround(info.x)), static_cast<int>(std::lround(info.y)));
        moved = true;
    }
    if (!info.visible && applied.visible)
        gtk_widget_hide(native->window);
    if (info.focused && !applied.focused)
        gtk_window_present_with_time(window, latest_user_time(*m_state));
    if (resized || moved) {
        auto rectangle = [](const WindowInfo& geometry) {
            return GdkRectangle { static_cast<int>(std::lround(geometry.x)), static_cast<int>(std::lround(geometry.y)),
                std::max(1, static_cast<int>(std::lround(geometry.width))),
                std::max(1, static_cast<int>(std::lround(geometry.height))) };
        };
        auto& asked = native->asked;
        if (asked.empty())
            asked.push_back(rectangle(applied));
        // A hidden window answers nothing: its asks, kept since the first, stay few.
        if (asked.size() > kAsksKept)
            asked.erase(asked.begin() + 1);
        asked.push_back(rectangle(info));
    }
    applied = info;
}

void DesktopHost::destroy(const WindowInfo& info)
{
    auto& state = *m_state;
    auto found = state.windows.find(info.instance);
    if (found == state.windows.end())
        return;
    auto native = std::move(found->second);
    state.windows.erase(found);
    if (auto current = state.current.find(info.label); current != state.current.end() && current->second == info.instance)
        state.current.erase(current);
    drop_view_fallback(*native);
    stop_following(*native);
    g_signal_handlers_disconnect_by_data(native->content, native.get());
    g_object_set_data(G_OBJECT(native->window), kWindowKey, nullptr);
    g_object_set_data(G_OBJECT(native->view), kWindowKey, nullptr);
    gtk_widget_destroy(native->window);
    g_object_unref(native->content);
}

LogicalRect DesktopHost::screen_area() const
{
    return m_state->on_main_wait([] {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return LogicalRect { 0, 0, 1920, 1080 };
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        return LogicalRect { static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
            static_cast<double>(area.height) };
    });
}

std::optional<MonitorInfo> DesktopHost::primary_monitor() const
{
    return m_state->on_main_wait([]() -> std::optional<MonitorInfo> {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return std::nullopt;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        return MonitorInfo { area.x * scale, area.y * scale, area.width * scale, area.height * scale,
            static_cast<double>(scale) };
    });
}

void DesktopHost::evaluate_script(const WindowInfo& info, const std::string& script)
{
    auto* native = m_state->find(info.label);
    if (!native)
        throw core::AppError("The window " + info.label + " is not open.");
    webkit_web_view_evaluate_javascript(
        native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void DesktopHost::clear_website_data(const WindowInfo& info)
{
    auto* native = m_state->find(info.label);
    if (!native)
        throw core::AppError("The window " + info.label + " is not open.");
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(native->view);
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
}

bool DesktopHost::holds_own_website_data() const
{
    std::error_code error;
    std::filesystem::recursive_directory_iterator files(m_state->data_folder / "separate" / "data", error);
    for (auto at = std::filesystem::begin(files); !error && at != std::filesystem::end(files); at.increment(error)) {
        if (at->is_regular_file(error) && at->file_size(error) > 0)
            return true;
    }
    return false;
}

void DesktopHost::begin_move(const std::string& label)
{
    auto* native = m_state->find(label);
    if (!native || !native->last_press.held || !gtk_widget_get_visible(native->window))
        return;
    auto& press = native->last_press;
    press.held = false;
    if (native->self_placed) {
        follow_pointer(*native, press);
        return;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(native->window), static_cast<gint>(press.button),
        static_cast<gint>(std::lround(press.root_x)), static_cast<gint>(std::lround(press.root_y)), press.time);
}

void DesktopHost::deliver(const std::string& window_label, const std::string& event, const core::Json& payload,
    const std::optional<std::string>& target)
{
    auto script = "window.__TOVRENIC__&&window.__TOVRENIC__.__deliver(" + core::to_compact_json(core::Json(event)) + ","
        + core::to_compact_json(payload) + "," + (target ? core::to_compact_json(core::Json(*target)) : "undefined")
        + ");";
    m_state->post([state = m_state.get(), window_label, event, script] {
        auto* native = state->find(window_label);
        if (!native || !native->listening.contains(event))
            return;
        webkit_web_view_evaluate_javascript(
            native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

std::unique_ptr<Clipboard> DesktopHost::make_clipboard()
{
    return make_gtk_clipboard(*m_state);
}

std::unique_ptr<FileDialogs> DesktopHost::make_file_dialogs()
{
    return make_gtk_file_dialogs(*m_state);
}

std::unique_ptr<Tray> DesktopHost::make_tray(Tray::PickHandler on_pick)
{
    return make_indicator_tray(*m_state, std::move(on_pick));
}

std::unique_ptr<FileDrag> DesktopHost::make_file_drag()
{
    return make_gtk_file_drag(*m_state);
}

std::unique_ptr<GlobalShortcuts> DesktopHost::make_global_shortcuts(GlobalShortcuts::Handler handler)
{
    return make_x11_global_shortcuts(*m_state, std::move(handler));
}

}
