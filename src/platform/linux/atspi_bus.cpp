#include "platform/linux/atspi_bus.h"

#include "core/app_error.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tovrenic::platform::linux_desktop {

namespace {

constexpr auto kSearchTime = std::chrono::milliseconds(1500);
constexpr int kCallTimeoutMs = 250;
// The registry may have to be started first.
constexpr int kRegisterTimeoutMs = 5000;
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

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
std::vector<AtspiObject> objects_in(GVariant* reply)
{
    std::vector<AtspiObject> objects;
    if (!reply)
        return objects;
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

std::optional<AtspiObject> object_of(GVariant* reference)
{
    const char* bus = nullptr;
    const char* path = nullptr;
    g_variant_get(reference, "(&s&o)", &bus, &path);
    if (!bus || !path || std::string_view(path) == kNullPath || !*bus)
        return std::nullopt;
    return AtspiObject { bus, path };
}

// The object a "((so))" reply names, the reply released; none when there was no reply.
std::optional<AtspiObject> object_in_reply(GVariant* reply)
{
    if (!reply)
        return std::nullopt;
    GVariant* reference = g_variant_get_child_value(reply, 0);
    auto result = object_of(reference);
    g_variant_unref(reference);
    g_variant_unref(reply);
    return result;
}

}

AtspiConnection::AtspiConnection()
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

AtspiConnection::~AtspiConnection() { release(); }

void AtspiConnection::connect()
{
    auto address = accessibility_bus_address();
    GError* error = nullptr;
    m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!m_bus)
        throw core::AppError("Could not reach the accessibility bus: " + error_text(error) + ".");
    m_subscription = g_dbus_connection_signal_subscribe(m_bus, nullptr, "org.a11y.atspi.Event.Object", "StateChanged",
        nullptr, "focused", G_DBUS_SIGNAL_FLAGS_NONE, &AtspiConnection::on_state_changed, this, nullptr);
    // Applications send focus events only while someone has asked the registry for them.
    GVariant* reply = g_dbus_connection_call_sync(m_bus, kRegistry, "/org/a11y/atspi/registry",
        "org.a11y.atspi.Registry", "RegisterEvent",
        g_variant_new("(s@ass)", "object:state-changed:focused", g_variant_new_strv(nullptr, 0), ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, &error);
    if (!reply)
        throw core::AppError("The accessibility registry refused focus events: " + error_text(error) + ".");
    g_variant_unref(reply);
    m_focused = find_focused();
}

void AtspiConnection::release()
{
    if (m_bus) {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
        m_bus = nullptr;
    }
    pump();
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
}

void AtspiConnection::pump()
{
    while (g_main_context_iteration(m_context, FALSE)) { }
}

GVariant* AtspiConnection::call(const char* bus, const char* path, const char* interface, const char* method,
    GVariant* arguments, const GVariantType* reply_type)
{
    int timeout_ms = kCallTimeoutMs;
    if (m_deadline) {
        auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The floating arguments are still owned here.
            if (arguments)
                g_variant_unref(g_variant_ref_sink(arguments));
            return nullptr;
        }
        timeout_ms = int(std::min<int64_t>(timeout_ms, left.count()));
    }
    return g_dbus_connection_call_sync(m_bus, bus, path, interface, method, arguments, reply_type,
        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
}

std::optional<AtspiObject> AtspiConnection::focused()
{
    pump();
    return m_focused;
}

std::vector<AtspiObject> AtspiConnection::applications()
{
    return children({ kRegistry, kRootPath });
}

std::vector<AtspiObject> AtspiConnection::children(const AtspiObject& object)
{
    return objects_in(call(object.bus.c_str(), object.path.c_str(), kAccessible, "GetChildren", nullptr,
        G_VARIANT_TYPE("(a(so))")));
}

std::optional<AtspiObject> AtspiConnection::parent(const AtspiObject& object)
{
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kAccessible, "Parent"), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<AtspiObject> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)")))
        result = object_of(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

std::optional<uint32_t> AtspiConnection::role(const AtspiObject& object)
{
    GVariant* reply
        = call(object.bus.c_str(), object.path.c_str(), kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
    if (!reply)
        return std::nullopt;
    uint32_t role = 0;
    g_variant_get(reply, "(u)", &role);
    g_variant_unref(reply);
    return role;
}

std::optional<std::string> AtspiConnection::localized_role_name(const AtspiObject& object)
{
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), kAccessible, "GetLocalizedRoleName", nullptr,
        G_VARIANT_TYPE("(s)"));
    if (!reply)
        return std::nullopt;
    const char* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    std::optional<std::string> result;
    if (name)
        result = name;
    g_variant_unref(reply);
    return result;
}

std::optional<std::string> AtspiConnection::text_property(
    const AtspiObject& object, const char* interface, const char* name)
{
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        result = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

uint64_t AtspiConnection::states(const AtspiObject& object)
{
    GVariant* reply
        = call(object.bus.c_str(), object.path.c_str(), kAccessible, "GetState", nullptr, G_VARIANT_TYPE("(au)"));
    if (!reply)
        return 0;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(au)", &iter);
    uint32_t word = 0;
    uint64_t bits = 0;
    for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i)
        bits |= uint64_t(word) << (32 * i);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return bits;
}

std::optional<AtspiExtents> AtspiConnection::extents(const AtspiObject& object)
{
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Component", "GetExtents",
        g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), G_VARIANT_TYPE("((iiii))"));
    if (!reply)
        return std::nullopt;
    AtspiExtents box;
    g_variant_get(reply, "((iiii))", &box.x, &box.y, &box.width, &box.height);
    g_variant_unref(reply);
    return box;
}

std::optional<AtspiObject> AtspiConnection::child_at_point(const AtspiObject& object, int32_t x, int32_t y)
{
    return object_in_reply(call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Component",
        "GetAccessibleAtPoint", g_variant_new("(iiu)", x, y, ATSPI_COORD_TYPE_SCREEN), G_VARIANT_TYPE("((so))")));
}

std::vector<AtspiObject> AtspiConnection::labelled_by(const AtspiObject& object)
{
    std::vector<AtspiObject> labels;
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), kAccessible, "GetRelationSet", nullptr,
        G_VARIANT_TYPE("(a(ua(so)))"));
    if (!reply)
        return labels;
    GVariantIter* relations = nullptr;
    g_variant_get(reply, "(a(ua(so)))", &relations);
    uint32_t type = 0;
    GVariantIter* targets = nullptr;
    while (g_variant_iter_next(relations, "(ua(so))", &type, &targets)) {
        const char* bus = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(targets, "(&s&o)", &bus, &path)) {
            if (type == ATSPI_RELATION_LABELLED_BY)
                labels.push_back({ bus, path });
        }
        g_variant_iter_free(targets);
    }
    g_variant_iter_free(relations);
    g_variant_unref(reply);
    return labels;
}

std::optional<std::string> AtspiConnection::text(const AtspiObject& object)
{
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Text", "GetText",
        g_variant_new("(ii)", 0, -1), G_VARIANT_TYPE("(s)"));
    if (!reply)
        return std::nullopt;
    const char* value = nullptr;
    g_variant_get(reply, "(&s)", &value);
    std::optional<std::string> result;
    if (value)
        result = value;
    g_variant_unref(reply);
    return result;
}

std::optional<int32_t> AtspiConnection::character_count(const AtspiObject& object)
{
    GVariant* reply = call(object.bus.c_str(), object.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.atspi.Text", "CharacterCount"), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<int32_t> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        result = g_variant_get_int32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

std::optional<uint32_t> AtspiConnection::process_of(const std::string& bus)
{
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), G_VARIANT_TYPE("(u)"));
    if (!reply)
        return std::nullopt;
    uint32_t pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

std::optional<std::string> AtspiConnection::document_url(const AtspiObject& document)
{
    // Gecko names the attribute DocURL, Chromium URI.
    for (const char* attribute : { "DocURL", "URI" }) {
        GVariant* reply = call(document.bus.c_str(), document.path.c_str(), "org.a11y.atspi.Document",
            "GetAttributeValue", g_variant_new("(s)", attribute), G_VARIANT_TYPE("(s)"));
        if (!reply)
            continue;
        const char* value = nullptr;
        g_variant_get(reply, "(&s)", &value);
        std::optional<std::string> result;
        if (value && *value)
            result = value;
        g_variant_unref(reply);
        if (result)
            return result;
    }
    return std::nullopt;
}

std::optional<AtspiObject> AtspiConnection::selected_child(const AtspiObject& object)
{
    return object_in_reply(call(object.bus.c_str(), object.path.c_str(), "org.a11y.atspi.Selection", "GetSelectedChild",
        g_variant_new("(i)", 0), G_VARIANT_TYPE("((so))")));
}

// The object that had the focus before any event came: asked of each application that can search.
std::optional<AtspiObject> AtspiConnection::find_focused()
{
    // Applications that hang must not hold up the caller for long.
    auto deadline = std::chrono::steady_clock::now() + kSearchTime;
    for (const auto& app : applications()) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        if (auto found = focused_in(app))
            return found;
    }
    return std::nullopt;
}

std::optional<AtspiObject> AtspiConnection::focused_in(const AtspiObject& application)
{
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", gint32(1u << ATSPI_STATE_FOCUSED));
    g_variant_builder_add(&states, "i", 0);
    GVariant* rule = g_variant_new("(aii@a{ss}i@aii@asib)", &states, ATSPI_Collection_MATCH_ALL,
        g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), ATSPI_Collection_MATCH_ALL,
        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), ATSPI_Collection_MATCH_ALL,
        g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), ATSPI_Collection_MATCH_ALL, FALSE);
    auto matches = objects_in(call(application.bus.c_str(), application.path.c_str(), "org.a11y.atspi.Collection",
        "GetMatches", g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
        G_VARIANT_TYPE("(a(so))")));
    if (matches.empty())
        return std::nullopt;
    return matches.front();
}

void AtspiConnection::on_state_changed(GDBusConnection*, const char* sender, const char* path, const char*,
    const char*, GVariant* parameters, gpointer self)
{
    auto& connection = *static_cast<AtspiConnection*>(self);
    if (!sender || !path || g_variant_n_children(parameters) < 2)
        return;
    GVariant* gained = g_variant_get_child_value(parameters, 1);
    bool focused = g_variant_is_of_type(gained, G_VARIANT_TYPE_INT32) && g_variant_get_int32(gained) != 0;
    g_variant_unref(gained);
    AtspiObject object { sender, path };
    if (focused)
        connection.m_focused = object;
    else if (connection.m_focused == object)
        connection.m_focused.reset();
}

}
