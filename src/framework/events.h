#pragma once

#include "core/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tovrenic::framework {

class Windows;

// The host's way of handing an event to one window's page. `target` is the label the event
// was sent to, or nothing when it was sent to every window.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void deliver(const std::string& window_label, const std::string& event, const core::Json& payload,
        const std::optional<std::string>& target)
        = 0;
    // Whether a page of the window is there to hear an event; a host whose windows always hold
    // their page keeps the default.
    virtual bool reaches(const std::string& window_label) const
    {
        (void)window_label;
        return true;
    }
};

// Named events to one label or to every window. Native listeners run on the sending thread.
class EventBus {
public:
    using Listener = std::function<void(const core::Json& payload)>;
    using ListenerId = uint64_t;

    EventBus(Windows& windows, EventSink& sink);

    void emit(const std::string& event, const core::Json& payload);
    // False when no window of that label is open, or its page is not there to hear it; native
    // listeners hear the event either way.
    bool emit_to(const std::string& label, const std::string& event, const core::Json& payload);
    // Whether an event sent to the label now would reach a page.
    bool reaches(const std::string& label) const;

    // Hears the event when it is sent to every window, or to `target` when one is given.
    ListenerId listen(const std::string& event, Listener listener, std::optional<std::string> target = std::nullopt);
    void unlisten(ListenerId id);

private:
    struct NativeListener {
        std::string event;
        std::optional<std::string> target;
        Listener listener;
    };

    void notify_native(const std::string& event, const core::Json& payload, const std::optional<std::string>& target);

    Windows& m_windows;
    EventSink& m_sink;
    std::mutex m_mutex;
    std::map<ListenerId, NativeListener> m_listeners;
    ListenerId m_next_id { 1 };
};

}
