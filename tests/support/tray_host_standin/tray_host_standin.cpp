// A desktop's status-notifier watcher with a host registered, as KDE Plasma runs it: it owns
// org.kde.StatusNotifierWatcher on the session bus, prints "owned <pid>" once the name is its own,
// then "item <sender> <path>" for each item that registers, and runs until it is ended.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// GDBus checks incoming calls against this XML, so both methods reach on_call with exactly one
// string.
const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const gchar* item = nullptr;
    // "&s" borrows the string from parameters, so item must not be freed or kept after the call.
    g_variant_get(parameters, "(&s)", &item);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        std::printf("item %s %s\n", sender, item);
        // Stdout is block-buffered on a pipe; without the flush a reader waiting for this line
        // would not see it.
        std::fflush(stdout);
    }
    // Both methods get an empty reply; a host's registration is answered without printing
    // anything.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer)
{
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // RegisteredStatusNotifierItems ends up here and reads as an empty array, whatever has
    // registered.
    return g_variant_new_strv(nullptr, 0);
}

}

int main()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = { &on_call, &on_property, nullptr, {} };
    // The object is exported before the name is requested, so an item that calls as soon as the
    // name appears finds it there.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Stays 0 when the call fails, so a failed or timed-out request takes the same exit as a name
    // held by another process.
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    // 1: the primary owner now.
    if (answer != 1) {
        std::fprintf(stderr, "the name org.kde.StatusNotifierWatcher is not free\n");
        return 1;
    }
    // Method calls are dispatched only once the loop below runs, so this line comes before every
    // "item" line.
    std::printf("owned %d\n", int(::getpid()));
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Nothing here quits the loop. The process ends by a signal, or with the bus, since GIO's
    // shared connection exits on close by default.
    g_main_loop_run(loop);
    return 0;
}
