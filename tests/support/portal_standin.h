// A stand-in for the desktop portal's ScreenCast interface (org.freedesktop.portal.Desktop on a
// session bus), answering as the portals of the desktops do: xdg-desktop-portal refuses a restore
// token that is not a UUID, KDE's streams carry no position, a dialog answers after the person
// takes their time, a window's stream has the window's size and no place. It runs on a thread of its own with its own bus connection.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovrenic::test_support {

// Place and size of one display as a stream reports it. The default is a single 1920x1080 display
// at the origin.
struct StandInOutput {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 1920;
    int32_t height = 1080;
};

struct PortalReplies {
    std::vector<StandInOutput> outputs { StandInOutput {} };
    // The output the dialog shares.
    size_t chosen = 0;
    // Whether streams name their place (GNOME, wlroots) or not (KDE Plasma 5.27).
    bool positions = true;
    // How long the dialog stays open before the person answers it.
    std::chrono::milliseconds dialog { 0 };
    // The dialog's answer: 0 shared, 1 declined, 2 failed.
    uint32_t dialog_response = 0;
    // Answers the ScreenCast interface's version property. GlobalShortcuts answers 1 whatever
    // stands here.
    uint32_t version = 4;
    // Whether it offers org.freedesktop.portal.GlobalShortcuts (KDE Plasma 5.27: version 1).
    bool global_shortcuts = false;
    // Shortcut names the desktop leaves unbound (held by something else).
    std::vector<std::string> refused_shortcuts;
    // The ScreenCast cursor modes offered: hidden and embedded (1 | 2), or with metadata (| 4).
    uint32_t cursor_modes = 3;
    // The source types offered: displays (1), and windows (| 2) as GNOME's and KDE's portals do.
    uint32_t source_types = 1;
    // The size of the window the dialog shares when windows are asked for.
    int32_t window_width = 640;
    int32_t window_height = 480;
};

// What the stand-in saw.
struct PortalSeen {
    // Counted when Start arrives for a session with nothing restored, so a dialog that is later
    // declined, or whose request is closed, counts too.
    int dialogs = 0;
    // ScreenCast sessions only; those made through GlobalShortcuts are counted in
    // shortcut_sessions.
    int sessions = 0;
    // Tokens in the order they were offered, including ones refused as invalid and ones that
    // restored nothing.
    std::vector<std::string> restore_tokens;
    // The cursor_mode of each SelectSources, 0 where none was asked.
    std::vector<uint32_t> cursor_modes;
    // The types of each SelectSources.
    std::vector<uint32_t> types;
    // Counts Close calls on request objects, whether or not the answer had already gone out.
    int requests_closed = 0;
    int shortcut_sessions = 0;
    // The latest BindShortcuts: each shortcut's name and preferred trigger.
    std::vector<std::pair<std::string, std::string>> bound;
    // Session objects of both interfaces share one Close handler, so this counts ScreenCast and
    // shortcut sessions together.
    int sessions_closed = 0;
};

// Two threads meet here. The bus thread runs the main loop and answers the calls; the test's
// thread uses the public methods. m_mutex guards what both touch (m_seen, m_known, the shortcut
// session and its owner), while work on the connection is handed to the bus thread through
// m_context.
class PortalStandIn {
public:
    // Returns once the bus thread has either taken the portal's name or failed to, so a test can
    // check running() straight away and start its client without waiting.
    PortalStandIn(const std::string& bus_address, PortalReplies replies)
        : m_replies(std::move(replies))
    {
        // Locked before the thread starts: run() needs the same mutex to publish its state, and
        // wait() releases it. The predicate covers a wakeup without a change. Since run() sets the
        // context, loop and connection before the state, the other methods can use them once this
        // constructor returns.
        std::unique_lock lock(m_mutex);
        m_thread = std::thread([this, bus_address] { run(bus_address); });
        m_changed.wait(lock, [&] { return m_state != State::Starting; });
    }

    ~PortalStandIn() { stop(); }

    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    // Tells how the start went. stop() does not change the state, so this stays true after a
    // portal that ran has left the bus.
    bool running() const { return m_state == State::Running; }

    // Leaves the bus, as a portal that ends does.
    void stop()
    {
        // A second call, such as the destructor's after a test stopped the portal itself, finds
        // the thread already joined and does nothing.
        if (!m_thread.joinable())
            return;
        // The quit runs as a callback on the bus thread. Were it called directly before that
        // thread had entered g_main_loop_run, it would be lost, because the run marks the loop as
        // running again, and the join below would never end.
        g_main_context_invoke(m_context, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return gboolean(G_SOURCE_REMOVE);
        }, m_loop);
        m_thread.join();
    }

    // Returns a copy made under the lock, so the test can inspect it while the bus thread goes on
    // counting.
    PortalSeen seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    // Sends Activated (or Deactivated) of the shortcut `name` in the latest shortcuts session.
    void press(const std::string& name, bool pressed)
    {
        // Carries the arguments to the bus thread by value, as press() returns without waiting for
        // the signal to be sent. The destroy callback given with it deletes it.
        struct Press {
            PortalStandIn* self;
            std::string name;
            bool pressed;
        };
        g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, [](gpointer data) {
            auto* press = static_cast<Press*>(data);
            auto* self = press->self;
            std::string session;
            std::string owner;
            {
                // Session and owner are read when the callback runs, not when press() was called.
                // They are set by BindShortcuts, so a test must let the program bind its shortcuts
                // first. The lock is dropped before the signal is emitted.
                std::lock_guard lock(self->m_mutex);
                session = self->m_shortcut_session;
                owner = self->m_shortcut_owner;
            }
            // Sent to the binding client alone, not broadcast. The arguments are the session, the
            // shortcut's name, a timestamp that is always 1 and empty options; guint64 is spelled
            // out because a variadic call does not widen the number for the "t" format.
            g_dbus_connection_emit_signal(self->m_connection, owner.c_str(), "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.GlobalShortcuts", press->pressed ? "Activated" : "Deactivated",
                g_variant_new("(ost@a{sv})", session.c_str(), press->name.c_str(), guint64(1),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                nullptr);
            return gboolean(G_SOURCE_REMOVE);
        }, new Press { this, name, pressed }, [](gpointer data) { delete static_cast<Press*>(data); });
    }

    // What a known token shares instead of an output: the window.
    static constexpr size_t kWindow = size_t(-1);

    // Makes the stand-in know a token as one the person allowed for the output (or kWindow).
    void know_token(const std::string& token, size_t output)
    {
        // The token must be a valid UUID for SelectSources to accept it, and the output must be an
        // index into the replies' outputs or kWindow. Knowing a token again replaces what it
        // shared.
        std::lock_guard lock(m_mutex);
        m_known[token] = output;
    }

private:
    enum class State { Starting, Running, Failed };

    // What SelectSources leaves for Start, kept by session path. An empty `restored` means Start
    // goes through the dialog.
    struct Session {
        std::optional<size_t> restored;
        uint32_t types = 1;
    };

    // GDBus checks incoming calls against this description before it hands them to call(), so the
    // formats used to unpack the parameters there must agree with the argument types here. Change
    // both together.
    static constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/></method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)xml";

    // Body of the bus thread: sets up its own context and connection, takes the name, reports the
    // outcome to the constructor, then serves until stop() quits the loop and releases what it
    // made.
    void run(const std::string& address)
    {
        m_context = g_main_context_new();
        // Must come before the connection is made and the objects registered: GDBus delivers
        // method calls to the context that is the thread's default at registration. Without it
        // they would go to the global default context, which this thread does not run.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // A private connection, not the process's shared one, so it can be closed at the end
        // without disturbing the program under test. A failure gives null and leads to
        // State::Failed.
        m_connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool owned = false;
        if (m_connection) {
            // No setter is needed, as the described properties are all read-only. GDBus copies the
            // table, so a local one is enough here and below.
            GDBusInterfaceVTable vtable { &PortalStandIn::call, &PortalStandIn::get_property, nullptr, {} };
            g_dbus_connection_register_object(m_connection, "/org/freedesktop/portal/desktop",
                g_dbus_node_info_lookup_interface(m_node, "org.freedesktop.portal.ScreenCast"), &vtable, this, nullptr,
                nullptr);
            if (m_replies.global_shortcuts)
                g_dbus_connection_register_object(m_connection, "/org/freedesktop/portal/desktop",
                    g_dbus_node_info_lookup_interface(m_node, "org.freedesktop.portal.GlobalShortcuts"), &vtable, this,
                    nullptr, nullptr);
            // The name is asked for only after the objects are registered, so a client that sees
            // the portal appear finds its interfaces there. Flag 4 is D-Bus's "do not queue": if
            // another process owns the name, the request fails at once instead of waiting in line.
            GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                uint32_t result = 0;
                g_variant_get(reply, "(u)", &result);
                // 1 means this connection is now the primary owner. Other results, such as 3 for a
                // name already taken, count as a failed start.
                owned = result == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_state = owned ? State::Running : State::Failed;
        }
        m_changed.notify_all();
        if (owned)
            g_main_loop_run(m_loop);
        if (m_connection) {
            // Closing the connection makes the bus drop the name, which is how clients notice that
            // the portal has gone.
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        g_dbus_node_info_unref(m_node);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // Turns a unique bus name into the form used in portal object paths: the leading colon is
    // dropped and dots become underscores, so ":1.42" gives "1_42".
    static std::string sender_part(const char* sender)
    {
        std::string text = sender + 1;
        for (char& c : text) {
            if (c == '.')
                c = '_';
        }
        return text;
    }

    // Creates the request object whose Response signal will carry the answer, and returns its
    // path. The path follows from the sender and its handle_token, so a client can work it out and
    // listen before it calls: ":1.42" with token "abc" gives ".../request/1_42/abc". Called on the
    // bus thread.
    std::string request_path(const char* sender, GVariant* options)
    {
        // g_variant_lookup leaves the variable alone when the option is absent, so this is the
        // token used then. The "&s" format borrows the string from `options`, which must stay
        // alive until the path is built.
        const char* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" + token;
        GDBusInterfaceVTable vtable { &PortalStandIn::call, nullptr, nullptr, {} };
        g_dbus_connection_register_object(m_connection, path.c_str(),
            g_dbus_node_info_lookup_interface(m_node, "org.freedesktop.portal.Request"), &vtable, this, nullptr,
            nullptr);
        return path;
    }

    // An answer waiting for its timer. The strings are copies, because the timer fires after the
    // method call has ended, and `results` holds a reference of its own.
    struct Pending {
        PortalStandIn* self;
        std::string sender;
        std::string path;
        uint32_t response;
        GVariant* results;
    };

    // Emits the request's Response after the delay, from a timer on the bus thread. Callers return
    // the request path first; since the timer cannot fire until their handler is done, the client
    // gets the method reply before the signal. It takes no lock itself, so it may be called with
    // m_mutex held.
    void respond_later(const char* sender, const std::string& path, uint32_t response, GVariant* results,
        std::chrono::milliseconds after)
    {
        // The results arrive floating from a builder or constructor; sinking them takes ownership
        // until the callback's unref.
        auto* pending = new Pending { this, sender, path, response, g_variant_ref_sink(results) };
        // At least 1 ms, so a dialog time of zero becomes 1. The source is attached to m_context
        // by hand, since g_timeout_add would use the global default context.
        GSource* source = g_timeout_source_new(guint(std::max<int64_t>(1, after.count())));
        g_source_set_callback(source, [](gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            bool closed = false;
            {
                // Looked up when the timer fires, not when it is set, so a client that closes the
                // request while the dialog is "open" gets no Response.
                std::lock_guard lock(pending->self->m_mutex);
                closed = pending->self->m_closed_requests.count(pending->path) > 0;
            }
            if (!closed)
                g_dbus_connection_emit_signal(pending->self->m_connection, pending->sender.c_str(),
                    pending->path.c_str(), "org.freedesktop.portal.Request", "Response",
                    g_variant_new("(u@a{sv})", pending->response, pending->results), nullptr);
            g_variant_unref(pending->results);
            delete pending;
            return gboolean(G_SOURCE_REMOVE);
        }, pending, nullptr);
        g_source_attach(source, m_context);
        g_source_unref(source);
    }

    // Builds the results of a successful Start: one stream and a fresh restore token, already
    // known for the same output. The caller must hold m_mutex, as m_known is written here and the
    // mutex is not recursive. An index outside the outputs makes at() throw.
    GVariant* stream_results(size_t output)
    {
        bool window = output == kWindow;
        StandInOutput shown { 0, 0, m_replies.window_width, m_replies.window_height };
        if (!window)
            shown = m_replies.outputs.at(output);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "size", g_variant_new("(ii)", shown.width, shown.height));
        // A window's stream leaves out its position even when displays name theirs.
        if (m_replies.positions && !window)
            g_variant_builder_add(&properties, "{sv}", "position", g_variant_new("(ii)", shown.x, shown.y));
        g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(window ? 2 : 1));
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        // The node id is 40 for output 0 and 41 for output 1. For kWindow, the largest size_t, the
        // sum wraps round to 39, so it differs from the displays' ids. Adding the builder also
        // ends it.
        g_variant_builder_add(&streams, "(ua{sv})", uint32_t(40 + output), &properties);
        gchar* token = g_uuid_string_random();
        // Recorded now rather than when the Response goes out. A restored session gets a new token
        // too, since its old one was used up.
        m_known[token] = output;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token));
        g_free(token);
        return g_variant_builder_end(&results);
    }

    // Handler for the calls on the registered objects: the portal itself, its requests and its
    // sessions. The interface is tested before the method name, because CreateSession exists in
    // both ScreenCast and GlobalShortcuts.
    static void call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<PortalStandIn*>(data);
        std::string name = method;
        if (std::string(interface) == "org.freedesktop.portal.Request") {
            std::lock_guard lock(self->m_mutex);
            // Marks the path so that an answer still waiting on its timer is dropped. The map
            // serves as a set; the value is not read.
            self->m_closed_requests.insert({ path, true });
            ++self->m_seen.requests_closed;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (std::string(interface) == "org.freedesktop.portal.Session") {
            std::lock_guard lock(self->m_mutex);
            ++self->m_seen.sessions_closed;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (std::string(interface) == "org.freedesktop.portal.GlobalShortcuts") {
            self->shortcut_call(sender, method, parameters, invocation);
            return;
        }
        if (name == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            auto reply = self->request_path(sender, options);
            const char* token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            std::string session = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" + token;
            GDBusInterfaceVTable vtable { &PortalStandIn::call, nullptr, nullptr, {} };
            g_dbus_connection_register_object(self->m_connection, session.c_str(),
                g_dbus_node_info_lookup_interface(self->m_node, "org.freedesktop.portal.Session"), &vtable, self,
                nullptr, nullptr);
            g_variant_unref(options);
            {
                // Starts the session from the defaults, with nothing restored and displays as its
                // source type, even if its path was used before.
                std::lock_guard lock(self->m_mutex);
                ++self->m_seen.sessions;
                self->m_sessions[session] = {};
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", reply.c_str()));
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
            self->respond_later(sender, reply, 0, g_variant_builder_end(&results), std::chrono::milliseconds(1));
            return;
        }
        if (name == "SelectSources") {
            const char* session = nullptr;
            GVariant* options = nullptr;
            g_variant_get(parameters, "(&o@a{sv})", &session, &options);
            uint32_t cursor_mode = 0;
            g_variant_lookup(options, "cursor_mode", "u", &cursor_mode);
            // A client that names no types is recorded, and served, as asking for displays (1).
            uint32_t types = 1;
            g_variant_lookup(options, "types", "u", &types);
            {
                std::lock_guard lock(self->m_mutex);
                self->m_seen.cursor_modes.push_back(cursor_mode);
                self->m_seen.types.push_back(types);
                self->m_sessions[session].types = types;
            }
            const char* restore = nullptr;
            if (g_variant_lookup(options, "restore_token", "&s", &restore)) {
                std::lock_guard lock(self->m_mutex);
                // Noted before the check, so a test can see a malformed token that was sent. The
                // refusal is an error reply to the call itself, with no request object and no
                // Response.
                self->m_seen.restore_tokens.push_back(restore);
                if (!g_uuid_string_is_valid(restore)) {
                    g_variant_unref(options);
                    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                        "Restore token is not a valid UUID string");
                    return;
                }
                auto known = self->m_known.find(restore);
                // A display's token restores nothing in a session for a window, nor a window's in one
                // for a display: the portal shows its dialog.
                bool window = self->m_sessions[session].types & 2;
                // Example: a token known for output 1 in a session with types 1 compares false
                // with false, so output 1 is restored. With types 3 the window bit is set, the two
                // differ, and the token stays known for a later session.
                if (known != self->m_known.end() && (known->second == kWindow) == window) {
                    self->m_sessions[session].restored = known->second;
                    // A token is used once.
                    self->m_known.erase(known);
                }
            }
            auto reply = self->request_path(sender, options);
            g_variant_unref(options);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", reply.c_str()));
            self->respond_later(sender, reply, 0, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                std::chrono::milliseconds(1));
            return;
        }
        // A restored session is answered after 1 ms without a dialog, so dialog_response and the
        // dialog time do not apply to it. Otherwise the scripted dialog decides: with a response
        // of 1 and 200 ms, the client gets Response 1 with empty results after 200 ms.
        if (name == "Start") {
            const char* session = nullptr;
            const char* parent = nullptr;
            GVariant* options = nullptr;
            g_variant_get(parameters, "(&o&s@a{sv})", &session, &parent, &options);
            auto reply = self->request_path(sender, options);
            g_variant_unref(options);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", reply.c_str()));
            std::optional<size_t> restored;
            bool window = false;
            {
                std::lock_guard lock(self->m_mutex);
                restored = self->m_sessions[session].restored;
                window = self->m_sessions[session].types & 2;
                if (!restored)
                    ++self->m_seen.dialogs;
            }
            if (restored) {
                std::lock_guard lock(self->m_mutex);
                self->respond_later(sender, reply, 0, self->stream_results(*restored), std::chrono::milliseconds(1));
                return;
            }
            GVariant* results = nullptr;
            if (self->m_replies.dialog_response == 0) {
                std::lock_guard lock(self->m_mutex);
                // A session that asked for windows shares the window, even if it allowed displays
                // as well; `chosen` counts only for displays.
                results = self->stream_results(window ? kWindow : self->m_replies.chosen);
            } else {
                results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
            }
            self->respond_later(sender, reply, self->m_replies.dialog_response, results, self->m_replies.dialog);
            return;
        }
        // OpenPipeWireRemote ends here: a client can follow the handshake up to the stream's
        // description but gets no video.
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
            "The stand-in shares no PipeWire stream.");
    }

    // The GlobalShortcuts half of call(). CreateSession mirrors the ScreenCast one but keeps no
    // entry in m_sessions; the session that press() uses is set when shortcuts are bound.
    void shortcut_call(const gchar* sender, const std::string& method, GVariant* parameters,
        GDBusMethodInvocation* invocation)
    {
        if (method == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            auto reply = request_path(sender, options);
            const char* token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            std::string session = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" + token;
            GDBusInterfaceVTable vtable { &PortalStandIn::call, nullptr, nullptr, {} };
            g_dbus_connection_register_object(m_connection, session.c_str(),
                g_dbus_node_info_lookup_interface(m_node, "org.freedesktop.portal.Session"), &vtable, this, nullptr,
                nullptr);
            g_variant_unref(options);
            {
                std::lock_guard lock(m_mutex);
                ++m_seen.shortcut_sessions;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", reply.c_str()));
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
            respond_later(sender, reply, 0, g_variant_builder_end(&results), std::chrono::milliseconds(1));
            return;
        }
        // BindShortcuts
        const char* session = nullptr;
        GVariant* shortcuts = nullptr;
        const char* parent = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
        auto reply = request_path(sender, options);
        g_variant_unref(options);
        GVariantBuilder given;
        g_variant_builder_init(&given, G_VARIANT_TYPE("a(sa{sv})"));
        {
            std::lock_guard lock(m_mutex);
            // Each BindShortcuts replaces the record of the one before, along with the session and
            // owner that press() signals to.
            m_seen.bound.clear();
            m_shortcut_session = session;
            m_shortcut_owner = sender;
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const char* name = nullptr;
            GVariant* details = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, &details)) {
                const char* trigger = "";
                g_variant_lookup(details, "preferred_trigger", "&s", &trigger);
                // Refused shortcuts are recorded too: `bound` is what the program asked for, while
                // the Response lists what it was given.
                m_seen.bound.emplace_back(name, trigger);
                bool refused = std::find(m_replies.refused_shortcuts.begin(), m_replies.refused_shortcuts.end(),
                                   std::string(name))
                    != m_replies.refused_shortcuts.end();
                // A refused shortcut is simply left out of the list, and the Response still says
                // 0, so a client learns of it only by comparing names. Granted ones get their
                // preferred trigger back as the description, empty if none was given.
                if (!refused) {
                    GVariantBuilder properties;
                    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(trigger));
                    g_variant_builder_add(&given, "(sa{sv})", name, &properties);
                }
                g_variant_unref(details);
            }
        }
        // Released only after the loop, since the names read in it are borrowed from this array.
        g_variant_unref(shortcuts);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", reply.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&given));
        respond_later(sender, reply, 0, g_variant_builder_end(&results), std::chrono::milliseconds(1));
    }

    // Reached for the properties described in kXml. A ScreenCast property other than the two named
    // below is answered with the version, so a new one added to the XML needs a case of its own
    // here.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
        const gchar* property, GError**, gpointer data)
    {
        auto* self = static_cast<PortalStandIn*>(data);
        std::string name = property;
        if (std::string(interface) == "org.freedesktop.portal.GlobalShortcuts")
            return g_variant_new_uint32(1);
        if (name == "AvailableSourceTypes")
            return g_variant_new_uint32(self->m_replies.source_types);
        if (name == "AvailableCursorModes")
            return g_variant_new_uint32(self->m_replies.cursor_modes);
        return g_variant_new_uint32(self->m_replies.version);
    }

    PortalReplies m_replies;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Atomic because running() reads it without the mutex; it is still written under the mutex so
    // the constructor's wait cannot miss the change.
    std::atomic<State> m_state { State::Starting };
    PortalSeen m_seen;
    // Restore tokens that can still be used, with the output each one shares or kWindow.
    // SelectSources removes a token when it restores a session.
    std::map<std::string, size_t> m_known;
    std::map<std::string, Session> m_sessions;
    std::map<std::string, bool> m_closed_requests;
    std::string m_shortcut_session;
    std::string m_shortcut_owner;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    GDBusConnection* m_connection = nullptr;
    std::thread m_thread;
};

}
