#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace tovrenic::platform {

// What the Response signal of a portal Request object brought; `response` stays 2 (ended
// otherwise) until it arrives, and `results` is the receiver's to unref.
struct PortalAnswer {
    bool arrived = false;
    bool portal_gone = false;
    uint32_t response = 2;
    GVariant* results = nullptr;
};

// Subscribes `answer` to the Response of the Request object at `request_path`; the caller
// unsubscribes with the id answered, and keeps `answer` alive until then.
guint subscribe_to_response(GDBusConnection* connection, const std::string& request_path, PortalAnswer& answer);

}
