/*
 * Registers global shortcuts with the desktop portal over D-Bus and turns its signals into handler
 * calls. Two threads share the state: the caller of register_shortcut runs bind, which closes the
 * old session, creates a new one and waits for each answer on a temporary main context, while a
 * second thread runs the main loop that receives presses and releases. The mutex covers the
 * current session handle and the bound list, against which the signal callback checks what
 * arrives. It is released before D-Bus calls and before the handler runs, so a slow desktop does
 * not hold up the other thread.
 */
#include "platform/linux/portal_global_shortcuts.h"
#include "platform/linux/portal_request.h"

#include "core/app_error.h"
#include "core/thread_name.h"

#include <gio/gio.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovrenic::platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// A bind the desktop does not answer in this long is taken as refused.
constexpr auto kLongestBind = std::chrono::seconds(20);

// Opens a connection apart from the one GLib shares within the process, so closing it disturbs no
// other user of the bus. The caller closes and unrefs it; null means that the address or the
// connection could not be had. The message bus flag makes GLib register with the bus, which gives
// the connection the unique name that sender_part reads.
GDBusConnection* own_connection()
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (error)
        g_error_free(error);
    return connection;
}

// The form a caller's unique bus name takes in request paths: the leading colon goes and dots
// become underscores, so ":1.42" gives "1_42".
std::string sender_part(GDBusConnection* connection)
{
    std::string unique = g_dbus_connection_get_unique_name(connection);
    for (char& c : unique) {
        if (c == '.')
            c = '_';
    }
    return unique.substr(unique.starts_with(':') ? 1 : 0);
}

// The id as the portal knows it. Binding and matching both go through here, so id 7 is
// "shortcut-7" in the request, in the reply and in the signals.
std::string shortcut_name(uint32_t id)
{
    return "shortcut-" + std::to_string(id);
}

// The token becomes the last element of an object path, which allows letters, digits and
// underscores. The counter keeps requests of one process apart: process 4711 gets
// "tovrenic4711_keys1", then "tovrenic4711_keys2".
std::string fresh_token()
{
    static std::atomic<unsigned> counter = 0;
    return "tovrenic" + std::to_string(getpid()) + "_keys" + std::to_string(++counter);
}

}

bool portal_offers_global_shortcuts()
{
    // The initialiser runs once even when threads arrive together, and a negative answer is kept
    // too: a bus out of reach at the first call counts as no portal until the process ends.
    static const bool offered = [] {
        GDBusConnection* connection = own_connection();
        if (!connection)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, kPortalPath, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000,
            nullptr, nullptr);
        bool found = false;
        // An error, such as a portal without this interface, or no answer within 3 seconds gives a
        // null reply and so false.
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            found = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(value) >= 1;
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return found;
    }();
    return offered;
}

std::string portal_trigger(const Accelerator& accelerator)
{
    std::string trigger;
    if (accelerator.modifiers & kModifierCtrl)
        trigger += "CTRL+";
    if (accelerator.modifiers & kModifierAlt)
        trigger += "ALT+";
    if (accelerator.modifiers & kModifierShift)
        trigger += "SHIFT+";
    if (accelerator.modifiers & kModifierSuper)
        trigger += "LOGO+";
    // XKeysymToString gives null for a keysym without a name; the key's own text is then used.
    const char* name = XKeysymToString(KeySym(key_symbol(accelerator.key)));
    return trigger + (name ? name : accelerator.key);
}

struct PortalGlobalShortcuts::Portal {
    Handler handler;
    GDBusConnection* connection = nullptr;
    // A context of its own, so that the shortcut signals are dispatched on the thread that runs
    // this loop.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = nullptr;
    std::thread thread;
    guint activated = 0;
    guint deactivated = 0;
    std::mutex mutex;
    // What the desktop accepted in the latest bind; guarded by the mutex, as is session.
    std::vector<Accelerator> bound;
    // The session whose signals count; the others are closed.
    std::string session;

    // The order matters: the session is closed while the connection still works, then the loop
    // ends and the thread is joined so that no callback is using this object, and then the
    // subscriptions and the connection go. This also runs when the constructor throws for want of
    // a connection, hence the null checks.
    ~Portal()
    {
        close_session();
        if (loop) {
            g_main_loop_quit(loop);
            if (thread.joinable())
                thread.join();
            g_main_loop_unref(loop);
        }
        if (connection) {
            g_dbus_connection_signal_unsubscribe(connection, activated);
            g_dbus_connection_signal_unsubscribe(connection, deactivated);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_unref(context);
    }

    void close_session()
    {
        std::string closing;
        {
            std::lock_guard lock(mutex);
            // Emptying session under the lock makes signalled drop the old session's signals at
            // once, while the Close call, which may take 2 seconds, runs without the lock.
            closing.swap(session);
        }
        if (closing.empty() || !connection)
            return;
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, closing.c_str(), "org.freedesktop.portal.Session",
            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
        GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<Portal*>(data);
        const char* session = nullptr;
        const char* shortcut = nullptr;
        guint64 timestamp = 0;
        GVariant* options = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
            return;
        // The strings fetched with & point into parameters and are not freed; @ hands out a
        // reference to options, which has to be released.
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &shortcut, &timestamp, &options);
        g_variant_unref(options);
        uint32_t id = 0;
        {
            std::lock_guard lock(self->mutex);
            if (self->session != session)
                return;
            bool found = false;
            for (const auto& accelerator : self->bound) {
                if (shortcut_name(accelerator.id) == shortcut) {
                    id = accelerator.id;
                    found = true;
                }
            }
            if (!found)
                return;
        }
        // The lock is already released here, so a handler that calls back into this class does not
        // deadlock on the mutex.
        self->handler(id, std::string(name) == "Activated" ? ShortcutState::Pressed : ShortcutState::Released);
    }

    // Calls a GlobalShortcuts method that answers through a Request, on a context of the calling
    // thread, and waits for the Response; none when it fails or does not come.
    GVariant* request(const char* method, GVariant* arguments, const std::string& token)
    {
        // GLib delivers a signal to the context that was the thread's default when it was
        // subscribed, so this one is pushed before subscribing and the wait below can dispatch the
        // Response itself.
        GMainContext* waiting = g_main_context_new();
        g_main_context_push_thread_default(waiting);
        // The path is worked out beforehand from the bus name and the token, so the subscription
        // stands before the call is sent and a quick Response is not missed. It ends like
        // "/request/1_42/tovrenic4711_keys1".
        std::string path = std::string(kPortalPath) + "/request/" + sender_part(connection) + "/" + token;
        PortalAnswer answer;
        guint subscription = subscribe_to_response(connection, path, answer);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, kPortalPath, kShortcuts, method, arguments,
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            // The blocking iteration below returns when a source fires; without this tick every
            // 100 ms it could sleep past the deadline when no Response comes.
            GSource* tick = g_timeout_source_new(100);
            g_source_set_callback(tick, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
            g_source_attach(tick, waiting);
            auto until = std::chrono::steady_clock::now() + kLongestBind;
            while (!answer.arrived && std::chrono::steady_clock::now() < until)
                g_main_context_iteration(waiting, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        } else {
            std::fprintf(stderr, "tovrenic: the desktop refused the global shortcuts (%s)\n",
                error && error->message ? error->message : "no reason given");
            if (error)
                g_error_free(error);
        }
        // The callback writes into answer, which lives on this stack frame, so the subscription
        // must end before the return.
        g_dbus_connection_signal_unsubscribe(connection, subscription);
        g_main_context_pop_thread_default(waiting);
        g_main_context_unref(waiting);
        // Response 0 means success, and the reference to results passes to the caller; with any
        // other code it is released below.
        if (answer.arrived && answer.response == 0)
            return answer.results;
        if (answer.results)
            g_variant_unref(answer.results);
        return nullptr;
    }

    // A new session binding `shortcuts`; the names the desktop bound, none when it refused.
    std::optional<std::vector<std::string>> bind(const std::vector<Accelerator>& shortcuts)
    {
        // The old session goes first, so a failure further down leaves no shortcut bound at all.
        close_session();
        if (shortcuts.empty())
            return std::vector<std::string> {};
        // This token names the request and must also be the one handed to request(), which builds
        // the path from it; the session gets a second one.
        auto token = fresh_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(fresh_token().c_str()));
        GVariant* created = request("CreateSession", g_variant_new("(a{sv})", &options), token);
        if (!created)
            return std::nullopt;
        const char* handle = nullptr;
        std::string session;
        if (g_variant_lookup(created, "session_handle", "&s", &handle) && handle)
            session = handle;
        // The handle points into created, so it was copied into session before this.
        g_variant_unref(created);
        if (session.empty())
            return std::nullopt;
        {
            std::lock_guard lock(mutex);
            // Stored before binding, so that close_session can still close this session if
            // BindShortcuts fails.
            this->session = session;
        }

        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& accelerator : shortcuts) {
            GVariantBuilder details;
            g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&details, "{sv}", "description",
                g_variant_new_string(("Tovrenic: " + portal_trigger(accelerator)).c_str()));
            g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                g_variant_new_string(portal_trigger(accelerator).c_str()));
            g_variant_builder_add(&list, "(sa{sv})", shortcut_name(accelerator.id).c_str(), &details);
        }
        // A second request needs a token of its own, and the options builder is set up again
        // because g_variant_new used up its contents.
        token = fresh_token();
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        GVariant* bound_reply = request(
            "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options), token);
        if (!bound_reply)
            return std::nullopt;
        std::vector<std::string> names;
        // The desktop may accept fewer shortcuts than were sent, so the names come from its reply
        // and not from the list above.
        GVariant* given = g_variant_lookup_value(bound_reply, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (given) {
            GVariantIter iter;
            g_variant_iter_init(&iter, given);
            const char* name = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, &properties)) {
                names.emplace_back(name);
                g_variant_unref(properties);
            }
            g_variant_unref(given);
        }
        g_variant_unref(bound_reply);
        return names;
    }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(Handler handler)
    : m_portal(std::make_unique<Portal>())
{
    m_portal->handler = std::move(handler);
    m_portal->connection = own_connection();
    if (!m_portal->connection)
        throw core::AppError("Global shortcuts on Wayland need the session bus, and none can be reached.");
    // Pushed while subscribing, so that both signals are tied to the context the new thread will
    // run.
    g_main_context_push_thread_default(m_portal->context);
    for (const char* name : { "Activated", "Deactivated" }) {
        guint subscription = g_dbus_connection_signal_subscribe(m_portal->connection, nullptr, kShortcuts, name,
            kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Portal::signalled, m_portal.get(), nullptr);
        (std::string(name) == "Activated" ? m_portal->activated : m_portal->deactivated) = subscription;
    }
    g_main_context_pop_thread_default(m_portal->context);
    m_portal->loop = g_main_loop_new(m_portal->context, FALSE);
    // Started last, when the handler, the subscriptions and the loop that it uses are in place.
    m_portal->thread = std::thread([portal = m_portal.get()] {
        core::set_current_thread_name("global-shortcut");
        g_main_context_push_thread_default(portal->context);
        g_main_loop_run(portal->loop);
        g_main_context_pop_thread_default(portal->context);
    });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

// Binds the earlier shortcuts and the new one together. With ids 1 and 2 bound and 3 added, a
// reply naming 1 and 3 leaves those two in bound and returns true. An id that is already bound
// returns true without asking the portal.
bool PortalGlobalShortcuts::register_shortcut(const Accelerator& accelerator)
{
    std::vector<Accelerator> wanted;
    {
        std::lock_guard lock(m_portal->mutex);
        for (const auto& bound : m_portal->bound) {
            if (bound.id == accelerator.id)
                return true;
        }
        wanted = m_portal->bound;
    }
    wanted.push_back(accelerator);
    auto names = m_portal->bind(wanted);
    bool taken = names && std::find(names->begin(), names->end(), shortcut_name(accelerator.id)) != names->end();
    std::lock_guard lock(m_portal->mutex);
    // The session behind the old list was closed by bind, so the list is rebuilt from the reply
    // and stays empty when there was none.
    m_portal->bound.clear();
    for (const auto& one : wanted) {
        if (names && std::find(names->begin(), names->end(), shortcut_name(one.id)) != names->end())
            m_portal->bound.push_back(one);
    }
    return taken;
}

void PortalGlobalShortcuts::unregister_all()
{
    // With session emptied first, signals that still arrive no longer match and are dropped before
    // bound is cleared.
    m_portal->close_session();
    std::lock_guard lock(m_portal->mutex);
    m_portal->bound.clear();
}

}
