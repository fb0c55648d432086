#include "shell/single_instance.h"

#include "core/thread_name.h"

#include <gio/gio.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace tovrenic::shell {

namespace {

constexpr const char* kBaseName = "com.tovrenic.desktop";
constexpr const char* kObjectPath = "/com/tovrenic/desktop";
constexpr const char* kInterface = "com.tovrenic.desktop.Instance";
constexpr const char* kIntrospection = R"(<node>
  <interface name="com.tovrenic.desktop.Instance">
    <method name="Open"><arg type="as" name="arguments" direction="in"/></method>
  </interface>
</node>)";
// org.freedesktop.DBus.RequestName: do not wait in the queue; the answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr gint kHandOverTimeoutMs = 20'000;

std::string trimmed_folder(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool hand_over(GDBusConnection* bus, const std::string& name, const std::vector<std::string>& arguments)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& argument : arguments)
        g_variant_builder_add(&list, "s", argument.c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), kObjectPath, kInterface, "Open",
        g_variant_new("(as)", &list), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "tovrenic: the running copy did not take the start over (%s); starting anew.\n",
            error->message);
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}

std::string instance_bus_name(const std::string& home, const std::optional<std::string>& account_home)
{
    auto folder = trimmed_folder(home);
    if (folder.empty() || (account_home && trimmed_folder(*account_home) == folder))
        return kBaseName;
    // FNV-1a of the folder's path.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : folder) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char mark[17];
    std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kBaseName) + ".home_" + mark;
}

struct SingleInstance::Service {
    GDBusConnection* bus { nullptr };
    GMainContext* context { nullptr };
    GMainLoop* loop { nullptr };
    guint registration { 0 };
    std::thread thread;
    std::mutex mutex;
    Opener opener;
    std::vector<std::vector<std::string>> waiting;

    void open(std::vector<std::string> arguments)
    {
        std::lock_guard lock(mutex);
        if (opener)
            opener(std::move(arguments));
        else
            waiting.push_back(std::move(arguments));
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        if (g_strcmp0(method, "Open") != 0) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
            return;
        }
        std::vector<std::string> arguments;
        GVariantIter* iter = nullptr;
        g_variant_get(parameters, "(as)", &iter);
        const gchar* argument = nullptr;
        while (g_variant_iter_next(iter, "&s", &argument))
            arguments.emplace_back(argument);
        g_variant_iter_free(iter);
        static_cast<Service*>(data)->open(std::move(arguments));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // On the bus thread: serves the object, then asks for the name. Answers the name's answer.
    guint32 claim(const std::string& name)
    {
        static const GDBusInterfaceVTable table { on_call, nullptr, nullptr, {} };
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        registration = g_dbus_connection_register_object(
            bus, kObjectPath, node->interfaces[0], &table, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!registration) {
            g_clear_error(&error);
            return 0;
        }
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return 0;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return answer;
    }

    ~Service()
    {
        if (loop) {
            // The loop is ended from inside: a quit asked before the bus thread began to run it (a
            // program that ends right after claiming its name) would be forgotten, and the thread
            // would serve for ever.
            GSource* stop = g_idle_source_new();
            g_source_set_callback(stop, +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            }, loop, nullptr);
            g_source_attach(stop, context);
            g_source_unref(stop);
            if (thread.joinable())
                thread.join();
            g_main_loop_unref(loop);
        }
        if (context)
            g_main_context_unref(context);
        if (bus)
            g_object_unref(bus);
    }
};

std::unique_ptr<SingleInstance> SingleInstance::start(const std::string& name, const std::vector<std::string>& arguments)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // No session bus: every start runs on its own, as it always did.
        g_clear_error(&error);
        return instance;
    }
    // The bus is this copy's own from now on: the process's shared one would end the program when
    // the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto service = std::make_unique<Service>();
        service->bus = G_DBUS_CONNECTION(g_object_ref(bus));
        service->context = g_main_context_new();
        service->loop = g_main_loop_new(service->context, FALSE);
        std::promise<guint32> answered;
        auto answer = answered.get_future();
        auto* raw = service.get();
        service->thread = std::thread([raw, name, &answered] {
            core::set_current_thread_name("single-instance");
            g_main_context_push_thread_default(raw->context);
            auto result = raw->claim(name);
            answered.set_value(result);
            if (result == kPrimaryOwner || result == kAlreadyOwner)
                g_main_loop_run(raw->loop);
            if (raw->registration)
                g_dbus_connection_unregister_object(raw->bus, raw->registration);
            g_main_context_pop_thread_default(raw->context);
        });
        auto result = answer.get();
        if (result == kPrimaryOwner || result == kAlreadyOwner || result == 0) {
            if (result == 0)
                std::fputs("tovrenic: the session bus did not give this program its name; it runs on its own.\n", stderr);
            instance->m_service = std::move(service);
            break;
        }
        service.reset();
        if (hand_over(bus, name, arguments)) {
            instance->m_role = Role::HandedOver;
            break;
        }
    }
    g_object_unref(bus);
    return instance;
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::serve(Opener opener)
{
    if (!m_service)
        return;
    std::lock_guard lock(m_service->mutex);
    m_service->opener = std::move(opener);
    if (!m_service->opener)
        return;
    for (auto& arguments : m_service->waiting)
        m_service->opener(std::move(arguments));
    m_service->waiting.clear();
}

}
