#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tovrenic::core {

// A many-to-many queue between threads. A closed channel takes nothing more; receivers
// still drain what was sent before the close.
template<typename T>
class Channel {
public:
    explicit Channel(size_t capacity = 0)
        : m_capacity(capacity)
    {
    }

    // False when the channel is closed, or full (only when a capacity was given).
    bool send(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || (m_capacity > 0 && m_queue.size() >= m_capacity))
                return false;
            m_queue.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }

    // Waits at most `timeout`; nothing when it passes or the channel is closed and empty.
    template<typename Rep, typename Period>
    std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [&] { return !m_queue.empty() || m_closed; }))
            return std::nullopt;
        return pop_locked();
    }

    std::optional<T> receive()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        return pop_locked();
    }

    std::optional<T> try_receive()
    {
        std::lock_guard lock(m_mutex);
        return pop_locked();
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool is_closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    std::optional<T> pop_locked()
    {
        if (m_queue.empty())
            return std::nullopt;
        T value = std::move(m_queue.front());
        m_queue.pop_front();
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_queue;
    size_t m_capacity;
    bool m_closed { false };
};

}
