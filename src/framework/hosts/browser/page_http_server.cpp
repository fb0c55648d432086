/*
 * Answers the HTTP requests of the browser host's pages, moving each connection between a set of
 * parked sockets and a pool of threads. The listening thread hands an accepted socket to
 * process_and_close_socket, which parks it. Once bytes arrive, the parked set calls back and
 * serve() is posted to the pool, where it reads and answers through a ConnectionStream and then
 * either parks the socket again or closes it. Whoever holds the socket at a given moment is
 * responsible for closing it, so a hand-over is the last thing done with it. At the end, finish()
 * stops the parked set before the pool.
 */
#include "framework/hosts/browser/page_http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tovrenic::framework {

namespace {

constexpr int kBacklog = 1024;

// Runs each connection's first step where the listening thread accepted it: that step only parks it.
class InlineQueue : public httplib::TaskQueue {
public:
    // Running the job in place is cheap enough for the accept loop, because it ends in park(),
    // which does no reading or writing of requests.
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override { }
};

// Tells whether the socket became ready within the wait. Errors and hang-ups also count as ready,
// since poll reports them unasked; the recv or send that follows then finds out. A wait of zero
// looks once without blocking.
bool wait_for(int socket, short events, std::chrono::microseconds wait)
{
    pollfd waiting { socket, events, 0 };
    // The end is fixed before the loop, so a signal that interrupts poll does not start the wait
    // anew.
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
        // Rounded up because poll counts in milliseconds: 300 microseconds left become 1 ms, where
        // rounding down would give 0 and end the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        int ready = ::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left, 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// For an address family other than IPv4 and IPv6 the ip becomes empty and the port keeps the value
// it came with.
void address_of(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One connection's bytes, read through a buffer that lasts as long as the connection is served.
class ConnectionStream : public httplib::Stream {
public:
    // Borrows the socket: nothing here closes it, so serve() can park it after the stream is gone.
    ConnectionStream(int socket, std::chrono::microseconds read_wait, std::chrono::microseconds write_wait)
        : m_socket(socket)
        , m_read_wait(read_wait)
        , m_write_wait(write_wait)
    {
    }

    bool has_buffered() const { return m_at < m_buffer.size(); }

    bool is_readable() const override { return has_buffered() || wait_for(m_socket, POLLIN, m_read_wait); }

    bool is_writable() const override
    {
        if (!wait_for(m_socket, POLLOUT, m_write_wait))
            return false;
        // A peer that has gone leaves the socket readable with nothing to read.
        if (!wait_for(m_socket, POLLIN, std::chrono::microseconds(0)))
            return true;
        char byte;
        // MSG_PEEK leaves the byte in place for the next read. A result of 0 means the peer has
        // ended its side, and a negative one an error; both make the stream unwritable.
        return ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    // Returns what is at hand, which may be less than asked for. With 300 bytes buffered and 10000
    // wanted, the first call gives the 300 and the next reads straight into the caller's memory,
    // because 10000 is at least kBufferSize.
    ssize_t read(char* into, size_t size) override
    {
        if (!has_buffered()) {
            if (!wait_for(m_socket, POLLIN, m_read_wait))
                return -1;
            if (size >= kBufferSize)
                return receive(into, size);
            m_buffer.resize(kBufferSize);
            auto received = receive(m_buffer.data(), kBufferSize);
            // Shrinks to what really came; on an end or an error that is nothing, so
            // has_buffered() stays false.
            m_buffer.resize(static_cast<size_t>(std::max<ssize_t>(received, 0)));
            m_at = 0;
            if (received <= 0)
                return received;
        }
        auto taken = std::min(size, m_buffer.size() - m_at);
        std::memcpy(into, m_buffer.data() + m_at, taken);
        m_at += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* from, size_t size) override
    {
        if (!is_writable())
            return -1;
        while (true) {
            // May send fewer bytes than given and returns that count. MSG_NOSIGNAL turns a closed
            // peer into an error result instead of a SIGPIPE, which would end the process by
            // default.
            auto sent = ::send(m_socket, from, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            address_of(address, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            address_of(address, ip, port);
    }

    socket_t socket() const override { return m_socket; }

private:
    static constexpr size_t kBufferSize = 4096;

    ssize_t receive(char* into, size_t size)
    {
        while (true) {
            auto received = ::recv(m_socket, into, size, 0);
            if (received < 0 && errno == EINTR)
                continue;
            return received;
        }
    }

    int m_socket;
    std::chrono::microseconds m_read_wait;
    std::chrono::microseconds m_write_wait;
    std::vector<char> m_buffer;
    size_t m_at { 0 };
};

}

// m_pool is declared before m_parked, so it exists before the watching thread can post to it, and
// it is destroyed after that thread has been joined.
PageHttpServer::PageHttpServer(
    size_t threads, size_t requests_per_connection, size_t most_parked, std::chrono::milliseconds silence)
    : m_requests_per_connection(requests_per_connection)
    , m_pool("browser-http", threads)
    , m_parked([this](int socket) { m_pool.post([this, socket] { serve(socket); }); }, most_parked, silence)
{
    new_task_queue = [] { return new InlineQueue(); };
}

void PageHttpServer::widen_backlog()
{
    ::listen(svr_sock_, kBacklog);
}

void PageHttpServer::finish()
{
    // The parked set goes first so that it posts no more work to the pool. A request still being
    // served may call park() afterwards, which then closes the socket at once.
    m_parked.stop();
    m_pool.stop();
}

bool PageHttpServer::process_and_close_socket(socket_t sock)
{
    // Ownership passes to the parked set, so despite the method's name the socket is still open on
    // return.
    m_parked.park(sock);
    return true;
}

void PageHttpServer::serve(int socket)
{
    ConnectionStream stream(socket, std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_),
        std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
    for (size_t served = 1;; ++served) {
        // The last request permitted in this run is processed with the close flag set, and the
        // loop then ends whatever the outcome.
        bool last = served >= m_requests_per_connection;
        bool closed = false;
        if (!process_request(stream, last, closed, nullptr) || closed || last)
            break;
        // Bytes of the next request already read stay with this stream: serve it at once.
        if (!stream.has_buffered()) {
            // From here another thread may already be serving this socket or have closed it, so it
            // must not be touched again; hence the return past the closing lines below.
            m_parked.park(socket);
            return;
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

}
