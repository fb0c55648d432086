/*
 * Hooks a PortalAnswer up to a portal request's Response signal; the callback runs in the main
 * context that was the subscribing thread's default.
 */
#include "platform/linux/portal_request.h"

namespace tovrenic::platform {

guint subscribe_to_response(GDBusConnection* connection, const std::string& request_path, PortalAnswer& answer)
{
    return g_dbus_connection_signal_subscribe(
        connection, nullptr, "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            gpointer data) {
            auto* answer = static_cast<PortalAnswer*>(data);
            // The @ format hands over a reference to results, which is why the receiver must unref
            // it.
            g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
            answer->arrived = true;
        },
        &answer, nullptr);
}

}
