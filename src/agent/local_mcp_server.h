#pragma once

#include "agent/forward_result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace tovrenic::agent {

class LocalMcpState;
struct TokenStore;

// At most this many requests per server are read, forwarded or answered at once.
inline constexpr size_t kMaxRequestsInFlight = 16;

// The running server: its loopback port, the flag that asks the accept thread to end, and that thread.
struct LocalMcpServerHandle {
    uint16_t port { 0 };
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
};

// Brings the server in line with the settings: starts, stops or restarts it, and records why a
// start failed as the last server error.
void apply_local_mcp_settings(LocalMcpState& state);

// Asks the accept thread to end, wakes it with a connection of its own and waits for it.
void stop_local_mcp_server(LocalMcpServerHandle& handle);
void drop_local_mcp_server_handle(LocalMcpServerHandle& handle);

// One accepted connection, owned by its request thread.
struct McpConnectionContext {
    uint16_t port { 0 };
    int connection { -1 };
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<Forwarder> forwarder;
    std::shared_ptr<std::atomic<size_t>> in_flight;
};

}
