#pragma once

#include "agent/forward_result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tovrenic::agent {

class LocalMcpState;
struct TokenStore;

// At most this many requests per server are read, forwarded or answered at once. When every slot
// is taken, the connection that has been sending its request the longest is cut to make room.
inline constexpr size_t kMaxRequestsInFlight = 16;

// The request threads of every server of a run, so that the run's end can wait for them: they
// answer for the application and must not outlive it.
class McpRequestThreads {
public:
    // False once the end has begun: the connection is then not served.
    bool start(int connection);
    // The connection's request is read: it can no longer be cut to make room.
    void finished_reading(int connection);
    // Cuts the connection that has been reading its request the longest; false when none is.
    bool cut_oldest_reader();
    // Closes the connection; a connection cut short by end_all is closed here too.
    void close_connection(int connection);
    void finish();
    // Refuses new requests, cuts the open connections short and waits for every thread to end.
    void end_all();
    size_t running() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    std::set<int> m_connections;
    // Connections still reading their request, oldest first.
    std::vector<int> m_readers;
    size_t m_running { 0 };
    bool m_ending { false };
};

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
    std::shared_ptr<McpRequestThreads> threads;
};

}
