/*
 * Puts an icon with a GTK menu into the desktop's status area and follows over the session bus
 * whether a host is there to display it. The constructor creates the indicator, attaches an empty
 * menu, activates the icon and then starts the bus watch; set_menu later swaps in a freshly built
 * menu. Picks, connection changes and bus answers arrive in static callbacks that get the State as
 * a raw pointer, so the destructor cuts the bus and indicator callbacks before the State is freed.
 */
#include "framework/hosts/desktop/tray_indicator.h"

// Compiled only into targets that link GTK and Ayatana AppIndicator (the desktop host and its
// tests); other targets that collect every source of the framework get nothing from this file.
#if __has_include(<libayatana-appindicator/app-indicator.h>)

#include "platform/global_shortcuts.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <string_view>

namespace tovrenic::framework {

namespace {

constexpr const char* kItemIdKey = "tovrenic-item-id";
// The desktop's status-notifier watcher, which knows whether a host shows the icons.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

GdkModifierType gdk_modifiers(uint8_t modifiers)
{
    unsigned mask = 0;
    if (modifiers & platform::kModifierCtrl)
        mask |= GDK_CONTROL_MASK;
    if (modifiers & platform::kModifierAlt)
        mask |= GDK_MOD1_MASK;
    if (modifiers & platform::kModifierShift)
        mask |= GDK_SHIFT_MASK;
    if (modifiers & platform::kModifierSuper)
        mask |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mask);
}

}

struct TrayIndicator::State {
    AppIndicator* indicator = nullptr;
    // A reference of our own, sunk in set_menu and given back in drop_menu.
    GtkWidget* menu = nullptr;
    // Outlives `menu`: its accelerator labels let go of the group while they are destroyed.
    GtkAccelGroup* accel_group = nullptr;
    std::function<void(const std::string&)> on_pick;
    bool shown = false;
    bool said_hidden = false;
    // Stays empty until the first answer. When the session bus cannot be reached, it turns false
    // inside the constructor, before a handler can be installed, so that value is seen only
    // through host_present().
    std::optional<bool> host;
    std::function<void(bool)> on_host;
    GDBusConnection* bus = nullptr;
    guint watch = 0;
    guint host_signals = 0;
    GCancellable* asking = nullptr;

    void set_host(bool present)
    {
        // An empty optional equals neither true nor false, so the first answer counts as a change
        // even when it is false.
        if (host == present)
            return;
        host = present;
        if (on_host)
            on_host(present);
    }

    // Reads IsStatusNotifierHostRegistered of the watcher; a newer question replaces an older one.
    void ask_host()
    {
        if (asking) {
            g_cancellable_cancel(asking);
            g_object_unref(asking);
        }
        asking = g_cancellable_new();
        // After 5000 ms without a reply the call fails, and host_answered takes that as no host.
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, asking, &State::host_answered, this);
    }

    static void host_answered(GObject* source, GAsyncResult* result, gpointer data)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
            // A cancelled question belongs to a state that may be gone already.
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled)
                static_cast<State*>(data)->set_host(false);
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // g_variant_get_boolean needs a boolean, so the type is checked first; a value of another
        // type counts as no host.
        bool present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        static_cast<State*>(data)->set_host(present);
    }

    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
    {
        static_cast<State*>(data)->ask_host();
    }

    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<State*>(data)->set_host(false);
    }

    static void watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
        GVariant*, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        std::string_view name = signal;
        // A registration proves that there is a host, but after a departure another one may
        // remain: with two hosts and one leaving, the answer stays true. Only a new question can
        // tell.
        if (name == "StatusNotifierHostRegistered")
            state->set_host(true);
        else if (name == "StatusNotifierHostUnregistered")
            state->ask_host();
    }

    void watch_for_host()
    {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) {
            set_host(false);
            return;
        }
        // Subscribed before the name watch, whose callback asks the first question, so that a host
        // registering after the answer is still noticed.
        host_signals = g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &State::watcher_signal, this, nullptr);
        // Reports the present state too, later from the main loop: a watcher already running is
        // asked, a missing one gives false.
        watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &State::watcher_appeared, &State::watcher_vanished, this, nullptr);
    }

    void stop_watching()
    {
        if (watch)
            g_bus_unwatch_name(watch);
        if (asking) {
            g_cancellable_cancel(asking);
            g_object_unref(asking);
        }
        if (bus) {
            if (host_signals)
                g_dbus_connection_signal_unsubscribe(bus, host_signals);
            g_object_unref(bus);
        }
    }

    static void picked(GtkMenuItem* item, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
        // The id belongs to the menu item, but on_pick gets a std::string made from it, so its
        // argument outlives the item if the handler calls set_menu.
        if (state->on_pick && id)
            state->on_pick(id);
    }

    static void connection_changed(AppIndicator*, gboolean connected, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        state->shown = connected;
        if (!connected && !state->said_hidden) {
            state->said_hidden = true;
            std::fprintf(stderr, "tovrenic: no status-notifier host is running, so the tray icon is not shown\n");
        }
    }

    // Text that does not parse, or a key without a symbol, leaves the row without a shortcut; the
    // row itself can still be picked.
    void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& text)
    {
        auto accelerator = platform::parse_accelerator_text(text);
        if (!accelerator)
            return;
        guint keyval = platform::key_symbol(accelerator->key);
        if (keyval == 0)
            return;
        gtk_widget_add_accelerator(
            item, "activate", group, keyval, gdk_modifiers(accelerator->modifiers), GTK_ACCEL_VISIBLE);
    }

    // Leaves both pointers as they were, so a caller that goes on using the State has to overwrite
    // them, as set_menu does.
    void drop_menu()
    {
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
        if (accel_group)
            g_object_unref(accel_group);
    }

    // Calls itself for submenus, which all share the one group. The returned menu is still
    // floating, so its reference belongs to whoever sinks it: a parent item or set_menu.
    GtkWidget* build(const std::vector<IndicatorMenuItem>& items, GtkAccelGroup* group)
    {
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), group);
        for (const auto& entry : items) {
            if (entry.kind == IndicatorMenuItem::Kind::Separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
            gtk_widget_set_sensitive(item, entry.enabled);
            if (entry.kind == IndicatorMenuItem::Kind::Submenu) {
                // Such a row only opens its children: it is not connected to `picked`, and its
                // accelerator is not read.
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(entry.children, group));
            } else {
                if (entry.accelerator)
                    add_accelerator(item, group, *entry.accelerator);
                g_signal_connect(item, "activate", G_CALLBACK(&State::picked), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        return menu;
    }
};

TrayIndicator::TrayIndicator(const std::string& id, const std::string& title, const TrayIconLook& look,
    std::function<void(const std::string& id)> on_pick)
    : m_state(std::make_unique<State>())
{
    m_state->on_pick = std::move(on_pick);
    m_state->indicator
        = app_indicator_new(id.c_str(), look.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    bool themed = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), look.icon_name.c_str());
    if (!themed && !look.fallback_folder.empty())
        app_indicator_set_icon_theme_path(m_state->indicator, look.fallback_folder.c_str());
    app_indicator_set_icon_full(m_state->indicator, look.icon_name.c_str(), look.description.c_str());
    app_indicator_set_title(m_state->indicator, title.c_str());
    g_signal_connect(m_state->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
        G_CALLBACK(&State::connection_changed), m_state.get());
    // The library does not publish an indicator that has no menu, so an empty one is attached
    // before the icon is made active.
    set_menu({});
    app_indicator_set_status(m_state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_state->watch_for_host();
}

TrayIndicator::~TrayIndicator()
{
    m_state->stop_watching();
    // The unref below may not drop the last reference, so the indicator must already have lost its
    // pointer to the State.
    g_signal_handlers_disconnect_by_data(m_state->indicator, m_state.get());
    g_object_unref(m_state->indicator);
    m_state->drop_menu();
}

void TrayIndicator::set_menu(const std::vector<IndicatorMenuItem>& menu)
{
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* built = m_state->build(menu, group);
    // Menu items are created hidden, and build shows none of them.
    gtk_widget_show_all(built);
    g_object_ref_sink(built);
    app_indicator_set_menu(m_state->indicator, GTK_MENU(built));
    // Only now, when the indicator has the new menu, may the old one be destroyed.
    m_state->drop_menu();
    m_state->menu = built;
    m_state->accel_group = group;
}

bool TrayIndicator::shown() const
{
    return m_state->shown;
}

std::optional<bool> TrayIndicator::host_present() const
{
    return m_state->host;
}

void TrayIndicator::on_host_changed(std::function<void(bool present)> handler)
{
    m_state->on_host = std::move(handler);
}

void* TrayIndicator::gtk_menu() const
{
    return m_state->menu;
}

}

#endif
