#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/channel.h"

namespace tovrenic::core {

// A set of named threads running posted jobs in order of arrival: `thread_count` of them, plus
// one stand-in for each job that waits outside the pool (see WaitOutside), at most `max_stand_ins`
// (by default as many as `thread_count`, and at least 16) at a time.
// The destructor lets the queued jobs finish, then joins every thread.
class ThreadPool {
public:
    ThreadPool(std::string name, size_t thread_count, size_t max_stand_ins = 0);
    ~ThreadPool();

    // Lets the queued jobs finish, then joins every thread; jobs posted later are dropped (a
    // submitted one's future then holds a broken promise). Safe to call again; never from one of
    // the pool's own jobs.
    void stop();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // A job that throws has its exception reported on standard error; the pool goes on.
    void post(std::function<void()> job);

    template<typename F> auto submit(F&& function) -> std::future<std::invoke_result_t<F>>
    {
        using Result = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(function));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    size_t thread_count() const { return m_target; }
    const std::string& name() const { return m_name; }

    // Threads alive now, stand-ins included.
    size_t live_threads() const;

    // Held by a job while it waits for something that may take long and does not need the pool
    // (a reply of the sign-in window, a lock held by such a wait). Meanwhile the pool starts a
    // stand-in thread when it would otherwise have fewer than `thread_count` threads free; the
    // stand-in leaves after a job once the waiter is back. With every stand-in taken, later jobs
    // wait for a free thread. Outside a pool thread it does nothing.
    class WaitOutside {
    public:
        WaitOutside();
        ~WaitOutside();
        WaitOutside(const WaitOutside&) = delete;
        WaitOutside& operator=(const WaitOutside&) = delete;

    private:
        ThreadPool* m_pool;
    };

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    void start_thread_locked();
    void run(const std::shared_ptr<bool>& done);

    std::string m_name;
    size_t m_target;
    size_t m_max_threads;
    Channel<std::function<void()>> m_jobs;
    mutable std::mutex m_mutex;
    size_t m_running { 0 };
    size_t m_waiting { 0 };
    std::vector<Worker> m_threads;
};

// The worker pool runs async command bodies; the blocking pool runs their file, media,
// hashing and decoding work, so slow disks never starve command dispatch.
ThreadPool& worker_pool();
ThreadPool& blocking_pool();
// One thread for command bodies that must run one at a time off the main loop; nothing in it
// waits outside (WaitOutside would start a second thread).
ThreadPool& serial_pool();

}
