#include "platform/linux/portal_screencast.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "platform/known_folders.h"
#include "platform/screen_sharing_file.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace tovrenic::platform::portal {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
// Kept until the user takes the permission back.
constexpr uint32_t kPersistUntilRevoked = 2;
// The portal's dialog waits on the user; any other step answers at once.
constexpr auto kLongestAnswer = std::chrono::minutes(3);

std::string error_text(GError* error)
{
    std::string text = error && error->message ? error->message : "no reason given";
    if (error)
        g_error_free(error);
    return text;
}

std::string fresh_token()
{
    static unsigned counter = 0;
    return "tovrenic" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}

struct ScreenCastSession::Bus {
    GMainContext* context = g_main_context_new();
    GDBusConnection* connection = nullptr;
    std::string sender;
    std::string session;

    ~Bus()
    {
        if (connection) {
            if (!session.empty()) {
                GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, session.c_str(),
                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                    nullptr, nullptr);
                if (reply)
                    g_variant_unref(reply);
            }
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_unref(context);
    }

    uint32_t property(const char* name)
    {
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, kPortalPath,
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return 0;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        uint32_t result = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
        g_variant_unref(value);
        g_variant_unref(reply);
        return result;
    }

    struct Answer {
        bool arrived = false;
        uint32_t response = 2;
        GVariant* results = nullptr;
    };

    // Calls a ScreenCast method that answers through a Request object, and waits for its Response.
    // `options` gets the handle token; the results are the caller's to unref.
    GVariant* request(const char* method, const std::string& session_path, GVariantBuilder* options,
        const std::string& step)
    {
        auto token = fresh_token();
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        Answer answer;
        guint subscription = g_dbus_connection_signal_subscribe(connection, nullptr,
            "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
                auto* answer = static_cast<Answer*>(data);
                g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
                answer->arrived = true;
            },
            &answer, nullptr);
        GVariant* arguments = session_path.empty()
            ? g_variant_new("(a{sv})", options)
            : (std::string(method) == "Start" ? g_variant_new("(osa{sv})", session_path.c_str(), "", options)
                                              : g_variant_new("(oa{sv})", session_path.c_str(), options));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, kPortal, kPortalPath, kScreenCast, method, arguments,
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            g_dbus_connection_signal_unsubscribe(connection, subscription);
            throw core::AppError("The desktop refused to share the screen (" + step + ": " + error_text(error) + ").");
        }
        g_variant_unref(reply);
        auto until = std::chrono::steady_clock::now() + kLongestAnswer;
        while (!answer.arrived && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(context, TRUE);
        g_dbus_connection_signal_unsubscribe(connection, subscription);
        if (!answer.arrived)
            throw core::AppError("The desktop did not answer the request to share the screen.");
        if (answer.response == 1) {
            if (answer.results)
                g_variant_unref(answer.results);
            throw core::AppError("Sharing the screen was declined, so nothing can be recorded. Allow it in the "
                                 "desktop's dialog to record.");
        }
        if (answer.response != 0) {
            if (answer.results)
                g_variant_unref(answer.results);
            throw core::AppError("The desktop could not share the screen (" + step + " failed).");
        }
        return answer.results;
    }
};

ScreenCastSession::ScreenCastSession(const MonitorRecord& monitor, bool with_pointer, const std::filesystem::path& tokens)
    : m_bus(std::make_unique<Bus>())
{
    g_main_context_push_thread_default(m_bus->context);
    struct Pop {
        GMainContext* context;
        ~Pop() { g_main_context_pop_thread_default(context); }
    } pop { m_bus->context };

    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address)
        throw core::AppError("Screen capture on Wayland needs the session bus, and none can be reached ("
            + error_text(error) + ").");
    m_bus->connection = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!m_bus->connection)
        throw core::AppError("Screen capture on Wayland needs the session bus, and none can be reached ("
            + error_text(error) + ").");
    std::string unique = g_dbus_connection_get_unique_name(m_bus->connection);
    for (char& c : unique) {
        if (c == '.')
            c = '_';
    }
    m_bus->sender = unique.substr(unique.starts_with(':') ? 1 : 0);

    uint32_t sources = m_bus->property("AvailableSourceTypes");
    if (!(sources & kMonitorSource))
        throw core::AppError("This desktop does not share its screen through the desktop portal, so nothing can be "
                             "recorded on Wayland. Install the desktop's portal (xdg-desktop-portal with the portal "
                             "of your desktop).");
    uint32_t version = m_bus->property("version");
    uint32_t cursors = m_bus->property("AvailableCursorModes");

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(fresh_token().c_str()));
    GVariant* created = m_bus->request("CreateSession", {}, &options, "creating the session");
    const char* session = nullptr;
    if (g_variant_lookup(created, "session_handle", "&s", &session) && session)
        m_bus->session = session;
    g_variant_unref(created);
    if (m_bus->session.empty())
        throw core::AppError("The desktop could not share the screen (it named no session).");

    auto key = display_key(monitor);
    auto restore = version >= 4 ? stored_restore_token(tokens, key) : std::nullopt;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kMonitorSource));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    uint32_t cursor = with_pointer && (cursors & kCursorEmbedded) ? kCursorEmbedded : kCursorHidden;
    if (cursors & cursor)
        g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor));
    if (version >= 4) {
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        if (restore)
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
    }
    g_variant_unref(m_bus->request("SelectSources", m_bus->session, &options, "choosing the display"));

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* started = m_bus->request("Start", m_bus->session, &options, "starting the screen cast");
    const char* new_token = nullptr;
    if (g_variant_lookup(started, "restore_token", "&s", &new_token) && new_token)
        store_restore_token(tokens, key, std::string(new_token));
    GVariant* streams = g_variant_lookup_value(started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    bool found = false;
    if (streams) {
        GVariantIter iter;
        g_variant_iter_init(&iter, streams);
        uint32_t node = 0;
        GVariant* properties = nullptr;
        while (!found && g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
            m_stream.node = node;
            int32_t x = 0;
            int32_t y = 0;
            if (g_variant_lookup(properties, "position", "(ii)", &x, &y))
                m_stream.position = PixelPoint { x, y };
            if (g_variant_lookup(properties, "size", "(ii)", &x, &y))
                m_stream.size = PixelPoint { x, y };
            g_variant_unref(properties);
            found = true;
        }
        g_variant_unref(streams);
    }
    g_variant_unref(started);
    if (!found)
        throw core::AppError("The desktop shared no display, so nothing can be recorded.");
    if (m_stream.position && (m_stream.position->x != monitor.left || m_stream.position->y != monitor.top)) {
        // Its token would bring the same display back next time.
        store_restore_token(tokens, key, std::nullopt);
        throw core::AppError("The desktop shared another display than the one chosen. Choose the same display in "
                             "the desktop's dialog.");
    }
}

ScreenCastSession::~ScreenCastSession() = default;

int ScreenCastSession::open_pipewire_remote()
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(m_bus->connection, kPortal, kPortalPath,
        kScreenCast, "OpenPipeWireRemote", g_variant_new("(oa{sv})", m_bus->session.c_str(), &options),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &fds, nullptr, &error);
    if (!reply)
        throw core::AppError("The desktop shared the screen but not its stream (" + error_text(error) + ").");
    int32_t handle = 0;
    g_variant_get(reply, "(h)", &handle);
    g_variant_unref(reply);
    int fd = fds ? g_unix_fd_list_get(fds, handle, &error) : -1;
    if (fds)
        g_object_unref(fds);
    if (fd < 0)
        throw core::AppError("The desktop shared the screen but not its stream (" + error_text(error) + ").");
    return fd;
}

std::filesystem::path restore_token_file()
{
    auto home = config_home();
    if (!home)
        return {};
    return *home / "com.tovrenic.desktop" / std::string(kScreenSharingFileName);
}

std::string display_key(const MonitorRecord& monitor)
{
    return std::to_string(monitor.left) + "," + std::to_string(monitor.top) + " " + std::to_string(monitor.width())
        + "x" + std::to_string(monitor.height());
}

namespace {

std::optional<nlohmann::json> read_tokens_text(std::string_view text)
{
    auto document = core::parse_json_document(text);
    if (!document || !document->is_object())
        return std::nullopt;
    auto displays = document->find("displays");
    if (displays == document->end() || !displays->is_object())
        return std::nullopt;
    return document;
}

nlohmann::json read_tokens(const std::filesystem::path& file)
{
    if (file.empty())
        return nlohmann::json::object();
    auto text = core::read_whole_file(file);
    if (!text)
        return nlohmann::json::object();
    return read_tokens_text(*text).value_or(nlohmann::json::object());
}

}

std::optional<std::string> stored_restore_token(const std::filesystem::path& file, const std::string& display)
{
    auto document = read_tokens(file);
    if (!document.contains("displays"))
        return std::nullopt;
    auto& displays = document["displays"];
    auto found = displays.find(display);
    if (found == displays.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

void store_restore_token(
    const std::filesystem::path& file, const std::string& display, const std::optional<std::string>& token)
{
    if (file.empty())
        return;
    auto document = read_tokens(file);
    if (!document.contains("displays"))
        document["displays"] = nlohmann::json::object();
    if (token)
        document["displays"][display] = *token;
    else
        document["displays"].erase(display);
    try {
        core::write_file_atomic(file, document.dump(2) + "\n", { .owner_only = true, .create_folders = true });
    } catch (const core::AppError& error) {
        // The recording goes on; the next one asks again.
        std::fprintf(stderr, "tovrenic: the screen-sharing permission was not kept: %s\n", error.what());
    }
}

}

namespace tovrenic::platform {

bool screen_sharing_text_reads(std::string_view text)
{
    return portal::read_tokens_text(text).has_value();
}

}
