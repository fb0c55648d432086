#include "platform/linux/atspi_focus.h"

#include "core/app_error.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::platform::linux_desktop {

namespace {

constexpr int kCallTimeoutMs = 500;
constexpr auto kSearchTime = std::chrono::milliseconds(1500);
// The registry may have to be started first.
constexpr int kRegisterTimeoutMs = 5000;
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

struct ObjectRef {
    std::string bus;
    std::string path;
    bool operator==(const ObjectRef&) const = default;
};

std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown failure";
    if (error)
        g_error_free(error);
    return text;
}

// The address that the session bus's accessibility launcher gives, else the environment's.
std::string accessibility_bus_address()
{
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return address;
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session)
        throw core::AppError("Could not reach the accessibility service: " + error_text(error) + ".");
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
        "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(session);
    if (!reply)
        throw core::AppError("Could not reach the accessibility service: " + error_text(error) + ".");
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string result = address ? address : "";
    g_variant_unref(reply);
    return result;
}

// The object references of a "(a(so))" reply, which this releases.
std::vector<ObjectRef> objects_in(GVariant* reply)
{
    std::vector<ObjectRef> objects;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const char* bus = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path))
        objects.push_back({ bus, path });
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return objects;
}

class AtspiFocusInspector final : public FocusInspector {
public:
    AtspiFocusInspector()
        : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
        try {
            connect();
        } catch (...) {
            release();
            throw;
        }
    }

    ~AtspiFocusInspector() override { release(); }

    FocusedField focused_field() override
    {
        while (g_main_context_iteration(m_context, FALSE)) { }
        if (!m_focused)
            return FocusedField::Unknown;
        auto role = role_of(*m_focused);
        if (!role)
            return FocusedField::Unknown;
        return *role == ATSPI_ROLE_PASSWORD_TEXT ? FocusedField::Password : FocusedField::NotPassword;
    }

private:
    void connect()
    {
        auto address = accessibility_bus_address();
        GError* error = nullptr;
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_bus)
            throw core::AppError("Could not reach the accessibility bus: " + error_text(error) + ".");
        m_subscription
            = g_dbus_connection_signal_subscribe(m_bus, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr,
                "focused", G_DBUS_SIGNAL_FLAGS_NONE, &AtspiFocusInspector::on_state_changed, this, nullptr);
        // Applications send focus events only while someone has asked the registry for them.
        GVariant* reply = call(kRegistry, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
            g_variant_new("(s@ass)", "object:state-changed:focused", g_variant_new_strv(nullptr, 0), ""), nullptr,
            &error, kRegisterTimeoutMs);
        if (!reply)
            throw core::AppError("The accessibility registry refused focus events: " + error_text(error) + ".");
        g_variant_unref(reply);
        m_focused = find_focused();
    }

    void release()
    {
        if (m_bus) {
            if (m_subscription)
                g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
            m_bus = nullptr;
        }
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    GVariant* call(const char* bus, const char* path, const char* interface, const char* method, GVariant* arguments,
        const GVariantType* reply_type, GError** error, int timeout_ms = kCallTimeoutMs)
    {
        return g_dbus_connection_call_sync(m_bus, bus, path, interface, method, arguments, reply_type,
            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error);
    }

    std::optional<uint32_t> role_of(const ObjectRef& object)
    {
        GVariant* reply = call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Accessible", "GetRole", nullptr,
            G_VARIANT_TYPE("(u)"), nullptr);
        if (!reply)
            return std::nullopt;
        uint32_t role = 0;
        g_variant_get(reply, "(u)", &role);
        g_variant_unref(reply);
        return role;
    }

    // The object that had the focus before any event came: asked of each application that can search.
    std::optional<ObjectRef> find_focused()
    {
        GVariant* apps = call(kRegistry, kRootPath, "org.a11y.atspi.Accessible", "GetChildren", nullptr,
            G_VARIANT_TYPE("(a(so))"), nullptr);
        if (!apps)
            return std::nullopt;
        // Applications that hang must not hold up the start of a recording for long.
        auto deadline = std::chrono::steady_clock::now() + kSearchTime;
        std::optional<ObjectRef> found;
        for (const auto& app : objects_in(apps)) {
            if (std::chrono::steady_clock::now() > deadline)
                break;
            if ((found = focused_in(app.bus.c_str(), app.path.c_str())))
                break;
        }
        return found;
    }

    std::optional<ObjectRef> focused_in(const char* bus, const char* path)
    {
        GVariantBuilder states;
        g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
        g_variant_builder_add(&states, "i", gint32(1u << ATSPI_STATE_FOCUSED));
        g_variant_builder_add(&states, "i", 0);
        GVariant* rule = g_variant_new("(aii@a{ss}i@aii@asib)", &states, ATSPI_Collection_MATCH_ALL,
            g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), ATSPI_Collection_MATCH_ALL,
            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), ATSPI_Collection_MATCH_ALL,
            g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), ATSPI_Collection_MATCH_ALL, FALSE);
        GVariant* reply = call(bus, path, "org.a11y.atspi.Collection", "GetMatches",
            g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
            G_VARIANT_TYPE("(a(so))"), nullptr);
        if (!reply)
            return std::nullopt;
        auto matches = objects_in(reply);
        if (matches.empty())
            return std::nullopt;
        return matches.front();
    }

    static void on_state_changed(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
        GVariant* parameters, gpointer self)
    {
        auto& inspector = *static_cast<AtspiFocusInspector*>(self);
        if (!sender || !path || g_variant_n_children(parameters) < 2)
            return;
        GVariant* gained = g_variant_get_child_value(parameters, 1);
        bool focused = g_variant_is_of_type(gained, G_VARIANT_TYPE_INT32) && g_variant_get_int32(gained) != 0;
        g_variant_unref(gained);
        ObjectRef object { sender, path };
        if (focused)
            inspector.m_focused = object;
        else if (inspector.m_focused == object)
            inspector.m_focused.reset();
    }

    GMainContext* m_context = nullptr;
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    std::optional<ObjectRef> m_focused;
};

}

std::unique_ptr<FocusInspector> make_focus_inspector()
{
    return std::make_unique<AtspiFocusInspector>();
}

}
