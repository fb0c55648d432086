#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/channel.h"

namespace tovrenic::core {

// A fixed set of named threads running posted jobs in order of arrival.
// The destructor lets the queued jobs finish, then joins every thread.
class ThreadPool {
public:
    ThreadPool(std::string name, size_t thread_count);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // A job that throws has its exception reported on standard error; the pool goes on.
    void post(std::function<void()> job);

    template<typename F>
    auto submit(F&& function) -> std::future<std::invoke_result_t<F>>
    {
        using Result = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(function));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    size_t thread_count() const { return m_threads.size(); }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    Channel<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
};

// The worker pool runs async command bodies; the blocking pool runs their file, media,
// hashing and decoding work, so slow disks never starve command dispatch.
ThreadPool& worker_pool();
ThreadPool& blocking_pool();

}
