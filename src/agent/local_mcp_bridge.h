#pragma once

#include "agent/forward_result.h"
#include "core/channel.h"
#include "core/json.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tovrenic::agent {

// Sends the event "local-mcp-request" with the payload to the main window; throws when the
// framework cannot send it or no page is there to hear it. Start-up wires it to the application's event bus.
using MainWindowEmitter = std::function<void(const core::Json& payload)>;

// Carries each agent message to the main window's page and waits for its answer.
class LocalMcpBridge {
public:
    explicit LocalMcpBridge(MainWindowEmitter emit);

    // Blocks up to the ready wait while the page has not said it listens, then up to the answer wait.
    ForwardResult forward(Message message, const Levels& levels);
    void host_ready();
    // The main window's page is loading anew: what the old page said no longer holds. Messages
    // then wait for the new page's ready, and those sent to the old page fail at once.
    void host_starting();
    // The program is ending: waiting messages fail at once, and so does every later one.
    void close();
    // An unknown or already answered id is dropped quietly. Nothing in `response` means no reply.
    void respond(uint64_t request_id, std::optional<Message> response);

    bool is_ready() const { return m_ready.load(); }
    size_t pending_count() const;

    // Whether a page is there to say it listens; while none is, messages fail at once rather
    // than wait for a ready that cannot come. Without one every wait runs its course.
    std::function<bool()> page_present;

    std::chrono::milliseconds ready_wait { std::chrono::seconds(15) };
    std::chrono::milliseconds answer_wait { std::chrono::seconds(120) };

private:
    // The page's answer (nothing when it had none to send), or the page went away first.
    struct Reply {
        std::optional<Message> message;
        bool page_gone { false };
        bool closing { false };
    };
    using ReplyChannel = core::Channel<Reply>;

    void take_pending_request(uint64_t request_id);

    MainWindowEmitter m_emit;
    mutable std::mutex m_pending_lock;
    std::map<uint64_t, std::shared_ptr<ReplyChannel>> m_pending;
    std::atomic<uint64_t> m_next_id { 1 };
    std::atomic<bool> m_ready { false };
    std::atomic<bool> m_closed { false };
};

// The forwarder a server hands to its requests: it keeps a share of the bridge.
Forwarder make_forwarder(std::shared_ptr<LocalMcpBridge> bridge);

// The event's payload: requestId, access, permissions and the message.
core::Json request_event_payload(uint64_t request_id, const Levels& levels, const Message& message);

inline constexpr const char* kStillStartingText = "Tovrenic is still starting. Try again in a moment.";
inline constexpr const char* kUnreachableText
    = "Tovrenic could not reach its library window. Reopen Tovrenic and try again.";
inline constexpr const char* kNoAnswerText = "Tovrenic did not answer in time. Try again.";
inline constexpr const char* kClosingText = "Tovrenic is closing. Try again once it has started again.";
inline constexpr const char* kPageReloadedText = "Tovrenic's library window reloaded before it answered. Try again.";

}
