// Another program of the same user that takes a name on the session bus before the program does,
// and serves the program's own hand-over call and the desktop's application calls on it: it prints
// "owned <pid>" once the name is its own, then one line for each command line handed to it
// ("handed: ...") and for each application call ("handed: Open tovrenic://..."), and runs until it
// is ended.
#include "shell/instance_interface.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const char* kIntrospection = tovrenic::shell::kInstanceIntrospection;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    std::string line = "handed:";
    if (g_strcmp0(interface, "org.freedesktop.Application") == 0)
        line += std::string(" ") + method;
    GVariant* first = g_variant_n_children(parameters) > 0 ? g_variant_get_child_value(parameters, 0) : nullptr;
    if (first && g_variant_is_of_type(first, G_VARIANT_TYPE("as"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, first);
        const gchar* argument = nullptr;
        while (g_variant_iter_next(&iter, "&s", &argument))
            line += std::string(" ") + argument;
    } else if (first && g_variant_is_of_type(first, G_VARIANT_TYPE_STRING)) {
        line += std::string(" ") + g_variant_get_string(first, nullptr);
    }
    if (first)
        g_variant_unref(first);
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
    for (int at = 0; at < 2; ++at)
        g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[at], &table, nullptr, nullptr, nullptr);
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
