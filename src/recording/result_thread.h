#pragma once

#include "core/thread_name.h"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovrenic::recording {

// A named thread whose body's return value (or escaped exception) its owner takes when joining.
// Destroying a running one joins it.
template<typename T>
class ResultThread {
public:
    ResultThread() = default;
    ResultThread(ResultThread&&) noexcept = default;
    ResultThread& operator=(ResultThread&& other) noexcept
    {
        if (this != &other) {
            wait_and_join();
            m_result = std::move(other.m_result);
            m_thread = std::move(other.m_thread);
        }
        return *this;
    }
    ~ResultThread() { wait_and_join(); }

    // Throws std::system_error when the thread cannot be created.
    template<typename F>
    static ResultThread start(std::string name, F&& body)
    {
        std::packaged_task<T()> task([name = std::move(name), body = std::forward<F>(body)]() mutable {
            core::set_current_thread_name(name);
            return body();
        });
        ResultThread thread;
        thread.m_result = task.get_future();
        thread.m_thread = std::thread(std::move(task));
        return thread;
    }

    bool running() const { return m_thread.joinable(); }

    // True when the body has returned within `limit`.
    template<typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> limit) const
    {
        return !m_result.valid() || m_result.wait_for(limit) == std::future_status::ready;
    }

    // Joins and answers the body's result; rethrows what escaped the body.
    T join()
    {
        m_thread.join();
        return m_result.get();
    }

private:
    void wait_and_join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::future<T> m_result;
    std::thread m_thread;
};

// Keeps a thread that its owner stopped waiting for until it ends: kept threads that have ended are
// joined at the next keep, the rest when the program ends; none is left running detached.
template<typename T>
void keep_until_ended(ResultThread<T> thread)
{
    static std::mutex mutex;
    static std::vector<ResultThread<T>> kept;
    std::lock_guard lock(mutex);
    std::erase_if(kept, [](auto& held) { return held.wait_for(std::chrono::seconds(0)); });
    kept.push_back(std::move(thread));
}

}
