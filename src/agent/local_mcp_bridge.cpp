/*
 * Passes agent messages to the main window's page and blocks each calling thread until the page
 * answers, reloads, closes or runs out of time. forward registers a channel under a new id in
 * m_pending and emits the event; respond, called with that id from another thread, finds the
 * channel and wakes the waiter. host_ready opens the gate for messages, host_starting shuts it
 * again, and close ends everything for good. Whoever removes an entry from m_pending under the
 * lock is the one who may send on its channel.
 */
#include "agent/local_mcp_bridge.h"

#include <thread>

namespace tovrenic::agent {

LocalMcpBridge::LocalMcpBridge(MainWindowEmitter emit)
    : m_emit(std::move(emit))
{
}

ForwardResult LocalMcpBridge::forward(Message message, const Levels& levels)
{
    auto started = std::chrono::steady_clock::now();
    // Room for one reply is enough, as an entry leaves the map before its reply is sent. Shared
    // ownership keeps the channel alive for a responder that took it just as the wait ran out.
    auto channel = std::make_shared<ReplyChannel>(1);
    uint64_t id = 0;
    for (;;) {
        while (!m_ready.load()) {
            if (m_closed.load())
                return ForwardFailure { kClosingText };
            if (page_present && !page_present())
                return ForwardFailure { kUnreachableText };
            // The start time is not reset when the outer loop goes round again, so repeated page
            // reloads cannot stretch the wait past ready_wait.
            if (std::chrono::steady_clock::now() - started > ready_wait)
                return ForwardFailure { kStillStartingText };
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A page that starts anew clears the flag under this lock, so an entry made here is
        // either for the page that said it listens or failed by that page's successor.
        std::lock_guard guard(m_pending_lock);
        // Tested again under the lock because close empties the map under it; an entry added
        // afterwards would get no closing reply and would wait out the whole answer_wait.
        if (m_closed.load())
            return ForwardFailure { kClosingText };
        if (!m_ready.load())
            continue;
        id = m_next_id.fetch_add(1);
        m_pending[id] = channel;
        break;
    }
    try {
        // The entry is already in the map, so even an immediate answer finds it, and the lock is
        // released, so respond can take it.
        m_emit(request_event_payload(id, levels, message));
    } catch (const std::exception&) {
        take_pending_request(id);
        return ForwardFailure { kUnreachableText };
    }
    auto item = channel->receive_for(answer_wait);
    // Matters after a timeout: with the entry gone, a late answer is dropped by respond. After a
    // reply this does nothing.
    take_pending_request(id);
    channel->close();
    if (!item)
        return ForwardFailure { kNoAnswerText };
    if (item->closing)
        return ForwardFailure { kClosingText };
    if (item->page_gone)
        return ForwardFailure { kPageReloadedText };
    if (!item->message)
        return NoReply {};
    return std::move(*item->message);
}

void LocalMcpBridge::host_ready()
{
    m_ready.exchange(true);
}

void LocalMcpBridge::host_starting()
{
    std::map<uint64_t, std::shared_ptr<ReplyChannel>> sent_to_old_page;
    {
        std::lock_guard guard(m_pending_lock);
        m_ready.store(false);
        sent_to_old_page.swap(m_pending);
    }
    // Sent after the lock is released, so woken threads can take it at once.
    for (auto& [id, channel] : sent_to_old_page)
        channel->send(Reply { .message = std::nullopt, .page_gone = true, .closing = false });
}

void LocalMcpBridge::close()
{
    std::map<uint64_t, std::shared_ptr<ReplyChannel>> waiting;
    {
        std::lock_guard guard(m_pending_lock);
        m_closed.store(true);
        waiting.swap(m_pending);
    }
    for (auto& [id, channel] : waiting)
        channel->send(Reply { .message = std::nullopt, .page_gone = false, .closing = true });
}

void LocalMcpBridge::respond(uint64_t request_id, std::optional<Message> response)
{
    std::shared_ptr<ReplyChannel> channel;
    {
        std::lock_guard guard(m_pending_lock);
        auto found = m_pending.find(request_id);
        if (found == m_pending.end())
            return;
        channel = std::move(found->second);
        m_pending.erase(found);
    }
    // A JSON null from the page means the same as no response, so forward gives NoReply.
    if (response && response->is_null())
        response.reset();
    channel->send(Reply { .message = std::move(response), .page_gone = false, .closing = false });
}

size_t LocalMcpBridge::pending_count() const
{
    std::lock_guard guard(m_pending_lock);
    return m_pending.size();
}

void LocalMcpBridge::take_pending_request(uint64_t request_id)
{
    std::lock_guard guard(m_pending_lock);
    m_pending.erase(request_id);
}

Forwarder make_forwarder(std::shared_ptr<LocalMcpBridge> bridge)
{
    return [bridge = std::move(bridge)](
               Message message, const Levels& levels) { return bridge->forward(std::move(message), levels); };
}

core::Json request_event_payload(uint64_t request_id, const Levels& levels, const Message& message)
{
    // With "docs" at edit and the other areas at read, "permissions" lists all eight names with
    // their levels and "access" is "edit".
    Message sorted_permissions = Message::object();
    for (size_t i = 0; i < kAreaCount; ++i)
        sorted_permissions[std::string(kAreaNames[i])] = std::string(level_name(levels[i]));
    Message payload = {
        { "access", std::string(access_name(access_for_levels(levels))) },
        { "message", message },
        { "permissions", sorted_permissions },
        { "requestId", request_id },
    };
    return core::Json(payload);
}

}
