// Another program of the same user that takes a name on the session bus before the program does,
// and serves the program's own hand-over call on it: it prints "owned <pid>" once the name is its own,
// then one line for each command line handed to it, and runs until it is ended.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const char* kIntrospection = R"(<node>
  <interface name="com.tovrenic.desktop.Instance">
    <method name="Open"><arg type="as" name="arguments" direction="in"/></method>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer)
{
    GVariantIter* iter = nullptr;
    g_variant_get(parameters, "(as)", &iter);
    const gchar* argument = nullptr;
    std::string line = "handed:";
    while (g_variant_iter_next(iter, "&s", &argument))
        line += std::string(" ") + argument;
    g_variant_iter_free(iter);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bus name>\n", argv[0]);
        return 2;
    }
    std::string name = argv[1];
    std::string path = "/" + name;
    for (auto& c : path)
        c = c == '.' ? '/' : c;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable table { on_call, nullptr, nullptr, {} };
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &table, nullptr, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    if (answer != 1) {
        std::fprintf(stderr, "the name %s is not free\n", name.c_str());
        return 1;
    }
    std::printf("owned %d\n", int(::getpid()));
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
