/*
 * Sends a named event to window pages through the sink first, then to native listeners kept in a
 * map under a mutex. Both ways of sending end in notify_native, which runs the matching listeners
 * on the caller's thread. The id that listen returns is what unlisten needs to remove the entry.
 */
#include "framework/events.h"

#include "framework/windows.h"

#include <vector>

namespace tovrenic::framework {

EventBus::EventBus(Windows& windows, EventSink& sink)
    : m_windows(windows)
    , m_sink(sink)
{
}

void EventBus::emit(const std::string& event, const core::Json& payload)
{
    for (const auto& window : m_windows.list())
        m_sink.deliver(window.label, event, payload, std::nullopt);
    notify_native(event, payload, std::nullopt);
}

bool EventBus::emit_to(const std::string& label, const std::string& event, const core::Json& payload)
{
    // Settled before native listeners run, so a listener that closes the window does not change
    // the answer.
    bool reached = reaches(label);
    if (reached)
        m_sink.deliver(label, event, payload, label);
    notify_native(event, payload, label);
    return reached;
}

bool EventBus::reaches(const std::string& label) const
{
    return m_windows.exists(label) && m_sink.reaches(label);
}

EventBus::ListenerId EventBus::listen(const std::string& event, Listener listener, std::optional<std::string> target)
{
    std::lock_guard lock(m_mutex);
    auto id = m_next_id++;
    m_listeners.emplace(id, NativeListener { event, std::move(target), std::move(listener) });
    return id;
}

void EventBus::unlisten(ListenerId id)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void EventBus::notify_native(const std::string& event, const core::Json& payload,
    const std::optional<std::string>& target)
{
    // Copies are called after the lock is released, because a listener may itself call listen or
    // unlisten, which take the same non-recursive mutex.
    std::vector<Listener> hearing;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_listeners) {
            if (entry.event != event)
                continue;
            // An event for "main" skips a listener bound to "other"; an event for every window
            // reaches both.
            if (!target || !entry.target || entry.target == target)
                hearing.push_back(entry.listener);
        }
    }
    for (const auto& listener : hearing)
        listener(payload);
}

}
