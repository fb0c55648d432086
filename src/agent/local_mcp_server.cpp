/*
 * Runs an HTTP listener on the loopback address, with one accept thread that gives each connection
 * it admits a detached request thread. apply_local_mcp_settings compares the settings with the
 * running server and starts, stops or replaces it under server_lock. Request threads may outlive
 * the server that accepted them, so one McpRequestThreads shared across restarts counts them, and
 * end_all waits for that count to reach zero. A connection is entered with start before its thread
 * exists, and finish comes after its descriptor is closed.
 */
#include "agent/local_mcp_server.h"

#include "agent/local_mcp_state.h"
#include "agent/mcp_http.h"
#include "core/app_error.h"
#include "core/thread_name.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tovrenic::agent {

namespace {

struct McpAcceptContext {
    uint16_t port { 0 };
    int listener { -1 };
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<size_t>> in_flight;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<Forwarder> forwarder;
    std::shared_ptr<McpRequestThreads> threads;
};

sockaddr_in loopback_address(uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Not a std::exception: it carries the errno value, by which apply_local_mcp_settings tells a
// taken port from other failures.
struct BindFailure {
    int code;
};

int bind_loopback_listener(uint16_t port, uint16_t& bound_port)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw BindFailure { errno };
    // Lets a restart bind the port again while connections of the previous server linger in
    // TIME_WAIT.
    int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    auto address = loopback_address(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
        int code = errno;
        ::close(listener);
        throw BindFailure { code };
    }
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        int code = errno;
        ::close(listener);
        throw BindFailure { code };
    }
    bound_port = ntohs(local.sin_port);
    return listener;
}

void run_mcp_accept_loop(McpAcceptContext context)
{
    core::set_current_thread_name("tovrenic-local-mcp");
    while (true) {
        int connection = ::accept4(context.listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Tested after each return of accept, failed or not, so the connection made by
        // wake_accept_thread is dropped unserved.
        if (context.stop->load()) {
            if (connection >= 0)
                ::close(connection);
            ::close(context.listener);
            return;
        }
        if (connection < 0) {
            context.threads->accept_failed();
            if (auto pause = accept_retry_pause(errno); pause.count() > 0)
                std::this_thread::sleep_for(pause);
            continue;
        }
        // With 64 readers, cutting one leaves 63 and the newcomer becomes the 64th. Calls already
        // read in full do not count here.
        if (context.threads->readers() >= kMaxReaders && !context.threads->cut_oldest_reader()) {
            write_busy_reply(connection);
            ::close(connection);
            continue;
        }
        if (!context.threads->start(connection)) {
            ::close(connection);
            continue;
        }
        McpConnectionContext request { context.port, connection, context.tokens, context.forwarder, context.in_flight,
            context.threads };
        try {
            std::thread([request = std::move(request)]() mutable {
                core::set_current_thread_name("tovrenic-local-mcp-request");
                // Kept apart from the request, which is moved away in the next call, because
                // finish must come after all of its work.
                auto threads = request.threads;
                handle_mcp_http_request(std::move(request));
                threads->finish();
            }).detach();
        } catch (const std::system_error&) {
            // No thread will run for this connection, so both closing steps happen here; otherwise
            // end_all would wait for a count that never reaches zero.
            context.threads->close_connection(connection);
            context.threads->finish();
        }
    }
}

void wake_accept_thread(uint16_t port)
{
    // Non-blocking, so a full backlog cannot hold up this call: the wait for the connection ends
    // after 500 ms.
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return;
    auto address = loopback_address(port);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EINPROGRESS) {
        pollfd waiting { socket, POLLOUT, 0 };
        ::poll(&waiting, 1, 500);
    }
    ::close(socket);
}

void set_last_error(LocalMcpState& state, std::optional<std::string> error)
{
    std::lock_guard guard(state.error_lock);
    state.last_error = std::move(error);
}

}

std::chrono::milliseconds accept_retry_pause(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EAGAIN:
    case EPROTO:
        return std::chrono::milliseconds(0);
    default:
        // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen.
        return std::chrono::milliseconds(100);
    }
}

bool McpRequestThreads::start(int connection)
{
    std::lock_guard guard(m_lock);
    // Read under the same lock that end_all holds to set it, so no connection can slip in after
    // its pass over m_connections.
    if (m_ending)
        return false;
    m_connections.insert(connection);
    m_readers.push_back({ connection, std::chrono::steady_clock::now(), false });
    // Raised before the thread is created, so end_all also waits for one that has not begun to
    // run.
    ++m_running;
    return true;
}

void McpRequestThreads::finished_reading(int connection)
{
    std::lock_guard guard(m_lock);
    std::erase_if(m_readers, [connection](const Reader& reader) { return reader.connection == connection; });
}

void McpRequestThreads::accept_failed()
{
    std::lock_guard guard(m_lock);
    ++m_failed_accepts;
    m_last_failed_accept = std::chrono::steady_clock::now();
}

size_t McpRequestThreads::failed_accepts() const
{
    std::lock_guard guard(m_lock);
    return m_failed_accepts;
}

std::chrono::steady_clock::time_point McpRequestThreads::last_failed_accept() const
{
    std::lock_guard guard(m_lock);
    return m_last_failed_accept;
}

void McpRequestThreads::vouch_for(int connection)
{
    std::lock_guard guard(m_lock);
    for (auto& reader : m_readers) {
        if (reader.connection == connection)
            reader.vouched = true;
    }
}

size_t McpRequestThreads::readers() const
{
    std::lock_guard guard(m_lock);
    return m_readers.size();
}

bool McpRequestThreads::cut_oldest_reader()
{
    std::lock_guard guard(m_lock);
    auto oldest = m_readers.end();
    for (auto reader = m_readers.begin(); reader != m_readers.end(); ++reader) {
        if (!reader->vouched && (oldest == m_readers.end() || reader->started < oldest->started))
            oldest = reader;
    }
    if (oldest == m_readers.end())
        return false;
    // Its thread sees the end of the request at once, answers it and ends.
    ::shutdown(oldest->connection, SHUT_RD);
    // Removed right away, so the next newcomer cuts a different one; the descriptor stays in
    // m_connections until its thread closes it.
    m_readers.erase(oldest);
    return true;
}

// Removal and close share one hold of the lock, because the kernel may give the number to a new
// connection as soon as it is closed, and a shutdown must not hit that one.
void McpRequestThreads::close_connection(int connection)
{
    std::lock_guard guard(m_lock);
    m_connections.erase(connection);
    std::erase_if(m_readers, [connection](const Reader& reader) { return reader.connection == connection; });
    ::close(connection);
}

void McpRequestThreads::finish()
{
    std::lock_guard guard(m_lock);
    --m_running;
    m_idle.notify_all();
}

void McpRequestThreads::end_all()
{
    std::unique_lock guard(m_lock);
    m_ending = true;
    // Wakes a thread that waits for a slow client, while one that has its answer can still send
    // it; each thread still closes its own descriptor.
    for (int connection : m_connections)
        ::shutdown(connection, SHUT_RD);
    // The wait gives up the lock, which the threads need for close_connection and finish.
    m_idle.wait(guard, [this] { return m_running == 0; });
}

size_t McpRequestThreads::running() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

void stop_local_mcp_server(LocalMcpServerHandle& handle)
{
    // Set before the wake: in the other order the accept thread could treat the waking connection
    // as a request and block again.
    handle.stop->exchange(true);
    wake_accept_thread(handle.port);
    if (handle.thread.joinable())
        handle.thread.join();
}

void drop_local_mcp_server_handle(LocalMcpServerHandle& handle)
{
    if (handle.thread.joinable())
        stop_local_mcp_server(handle);
}

void apply_local_mcp_settings(LocalMcpState& state)
{
    auto settings = read_local_mcp_settings(state);
    // Held for the whole change, so two callers cannot both start a server.
    std::lock_guard guard(state.server_lock);
    bool running = state.server.has_value();
    // A server running on 47823 is left alone when the settings still name 47823, and replaced
    // when they name 47824.
    if (settings.enabled == running && (!running || state.server->port == settings.port))
        return;
    if (state.server) {
        // The old accept thread is joined and its listener closed before the new bind, and the
        // state holds no server if that bind fails.
        auto old = std::move(*state.server);
        state.server.reset();
        drop_local_mcp_server_handle(old);
    }
    if (!settings.enabled) {
        set_last_error(state, std::nullopt);
        return;
    }
    try {
        McpAcceptContext context;
        context.forwarder = std::make_shared<Forwarder>(make_forwarder(state.bridge));
        context.tokens = state.tokens;
        context.listener = bind_loopback_listener(settings.port, context.port);
        context.stop = std::make_shared<std::atomic<bool>>(false);
        context.in_flight = std::make_shared<std::atomic<size_t>>(0);
        context.threads = state.request_threads;
        LocalMcpServerHandle handle { context.port, context.stop, {}, core::OwnPort(context.port) };
        // A copy of the number, since a failed thread start leaves the listener to be closed here
        // after the context is moved away.
        int listener = context.listener;
        try {
            handle.thread = std::thread(run_mcp_accept_loop, std::move(context));
        } catch (const std::system_error& error) {
            ::close(listener);
            throw;
        }
        state.server = std::move(handle);
        set_last_error(state, std::nullopt);
    } catch (const BindFailure& failure) {
        if (failure.code == EADDRINUSE)
            set_last_error(
                state, "Port " + std::to_string(settings.port) + " is in use by another app. Choose another port.");
        else
            set_last_error(state, "The local MCP server could not start: " + core::os_error_text(failure.code));
    } catch (const std::exception& error) {
        set_last_error(state, std::string("The local MCP server could not start: ") + error.what());
    }
}

}
