#pragma once

#include "agent/forward_result.h"
#include "core/own_ports.h"

#include <atomic>
#include <chrono>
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

// At most this many calls per server are forwarded to the page or answered at once; a call
// beyond them is answered 503 once it is read. Only a request that is read in full and carries a
// valid token takes one of these slots, and it gives the slot back as soon as its answer is
// known, before the answer is written.
inline constexpr size_t kMaxRequestsInFlight = 16;
// At most this many connections are read at once, apart from the calls. A newcomer beyond them
// cuts the reading short on the connection that has been reading longest without a valid token
// (it is answered 400); when every reader has shown a valid token, the newcomer gets 503.
inline constexpr size_t kMaxReaders = 64;
// The request head must be complete this long after the connection was accepted, however it is
// dribbled; the whole request within the longer read time of the request handling.
inline constexpr std::chrono::milliseconds kHeadReadTime { 3000 };

// How long the accept loop waits before it tries again after accept failed with `error`: a
// shortage of descriptors or memory lasts, so the loop pauses instead of spinning on it; an
// interrupted call or a connection the client dropped is tried again at once.
std::chrono::milliseconds accept_retry_pause(int error);

// The request threads of every server of a run, so that the run's end can wait for them: they
// answer for the application and must not outlive it.
class McpRequestThreads {
public:
    // False once the end has begun: the connection is then not served. Otherwise the
    // connection counts as a reader until its request is read.
    bool start(int connection);
    // The connection's head names a valid token: its reading is no longer cut to make room.
    void vouch_for(int connection);
    // The connection's request is read: it is no reader any more.
    void finished_reading(int connection);
    // How many connections are reading their request.
    size_t readers() const;
    // Cuts the reading short on the connection that has been reading longest without a valid
    // token; its thread then answers it. False when every reader has shown a valid token.
    bool cut_oldest_reader();
    // Closes the connection; a connection cut short by end_all is closed here too.
    void close_connection(int connection);
    void finish();
    // Refuses new requests, cuts the open connections short and waits for every thread to end.
    void end_all();
    size_t running() const;
    // The accept loop's failed accepts, with the time of the latest.
    void accept_failed();
    size_t failed_accepts() const;
    std::chrono::steady_clock::time_point last_failed_accept() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    std::set<int> m_connections;
    struct Reader {
        int connection;
        std::chrono::steady_clock::time_point started;
        bool vouched { false };
    };
    // Connections still reading their request.
    std::vector<Reader> m_readers;
    size_t m_running { 0 };
    bool m_ending { false };
    size_t m_failed_accepts { 0 };
    std::chrono::steady_clock::time_point m_last_failed_accept {};
};

// The running server: its loopback port, the flag that asks the accept thread to end, and that thread.
struct LocalMcpServerHandle {
    uint16_t port { 0 };
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
    core::OwnPort own_port;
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
