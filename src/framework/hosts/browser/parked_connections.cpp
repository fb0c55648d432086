/*
 * Holds idle sockets in an epoll set watched by one thread. park() adds a socket to the set, to a
 * list ordered by deadline and to a map that finds its list entry; watch() takes out those that
 * became ready and passes them to the resume callback, and closes those whose deadline has passed.
 * The list and the map hold the same sockets and change together under m_lock.
 */
#include "framework/hosts/browser/parked_connections.h"

#include "core/thread_name.h"

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrenic::framework {

namespace {

// Bounds how late a quiet watcher notices stop() or a passed deadline: about a tenth of a second.
constexpr int kWatchTickMs = 100;

}

ParkedConnections::ParkedConnections(Resume resume, size_t most, std::chrono::milliseconds silence)
    : m_resume(std::move(resume))
    , m_most(most)
    , m_silence(silence)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    // Thrown before the thread starts, so there is nothing to join or close.
    if (m_epoll < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    m_thread = std::thread([this] { watch(); });
}

ParkedConnections::~ParkedConnections()
{
    stop();
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void ParkedConnections::park(int socket)
{
    std::lock_guard guard(m_lock);
    if (m_stopped) {
        ::close(socket);
        return;
    }
    // With a limit of 2 and two sockets parked, the front one, parked longest, is closed and the
    // new one takes the freed place.
    if (m_order.size() >= m_most)
        close_parked(m_order.begin());
    auto parked = m_order.insert(m_order.end(), { socket, std::chrono::steady_clock::now() + m_silence });
    epoll_event interest {};
    // EPOLLRDHUP wakes the watcher when the peer hangs up without sending. EPOLLONESHOT reports a
    // socket once, until it is added anew by a later park().
    interest.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    interest.data.fd = socket;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket, &interest) != 0) {
        m_order.erase(parked);
        ::close(socket);
        return;
    }
    // The watcher may be told of the socket before this line, but it needs m_lock to look it up
    // and so finds the entry complete.
    m_by_socket[socket] = parked;
}

void ParkedConnections::close_parked(std::list<Parked>::iterator parked)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, parked->socket, nullptr);
    ::shutdown(parked->socket, SHUT_RDWR);
    ::close(parked->socket);
    m_by_socket.erase(parked->socket);
    m_order.erase(parked);
}

void ParkedConnections::watch()
{
    core::set_current_thread_name("browser-http-idle");
    std::array<epoll_event, 64> ready {};
    while (true) {
        int count = ::epoll_wait(m_epoll, ready.data(), static_cast<int>(ready.size()), kWatchTickMs);
        std::vector<int> resumed;
        {
            std::lock_guard guard(m_lock);
            if (m_stopped)
                return;
            for (int i = 0; i < count; ++i) {
                // A socket reported by epoll_wait may have been closed to make room before the
                // lock was taken; it is no longer in the map and is skipped. When epoll_wait
                // fails, count is -1 and only the deadlines are looked at.
                auto found = m_by_socket.find(ready[static_cast<size_t>(i)].data.fd);
                if (found == m_by_socket.end())
                    continue;
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, found->first, nullptr);
                resumed.push_back(found->first);
                m_order.erase(found->second);
                m_by_socket.erase(found);
            }
            // Ready sockets are already out of the list, so one that got bytes just at its
            // deadline is still served. The loop can end at the first deadline in the future, as
            // those behind it are later.
            auto now = std::chrono::steady_clock::now();
            while (!m_order.empty() && m_order.front().deadline <= now)
                close_parked(m_order.begin());
        }
        // Called without the lock, since the callback may lead back to park(), which takes it.
        for (int socket : resumed)
            m_resume(socket);
    }
}

void ParkedConnections::stop()
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        while (!m_order.empty())
            close_parked(m_order.begin());
    }
    // Joined after the lock is released: the watcher needs it to see m_stopped.
    if (m_thread.joinable())
        m_thread.join();
}

size_t ParkedConnections::parked() const
{
    std::lock_guard guard(m_lock);
    return m_order.size();
}

}
