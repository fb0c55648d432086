#include "core/thread_pool.h"

#include "core/thread_name.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tovrenic::core {

namespace {

// Set by run on the pool's own threads, which is how WaitOutside finds its pool; null elsewhere.
thread_local ThreadPool* t_current_pool = nullptr;
// How many WaitOutside this pool thread holds: a thread waits once however deeply its waits nest.
thread_local size_t t_waits_held = 0;

}

ThreadPool::ThreadPool(std::string name, size_t thread_count, size_t max_stand_ins)
    : m_name(std::move(name))
    , m_target(std::max<size_t>(thread_count, 1))
    , m_max_threads(m_target + (max_stand_ins ? max_stand_ins : std::max<size_t>(m_target, 16)))
{
    std::lock_guard lock(m_mutex);
    m_threads.reserve(m_target);
    for (size_t i = 0; i < m_target; ++i)
        start_thread_locked();
}

ThreadPool::~ThreadPool()
{
    stop();
}

void ThreadPool::stop()
{
    m_jobs.close();
    // The list is swapped out so that joining happens without the mutex, which finishing threads
    // need. An empty list ends the loop, also on a second call.
    while (true) {
        std::vector<Worker> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        for (auto& worker : threads)
            worker.thread.join();
    }
}

void ThreadPool::start_thread_locked()
{
    // Stand-ins that left are joined here, so the list stays as long as the threads alive.
    std::erase_if(m_threads, [](Worker& worker) {
        // `done` is read and written under m_mutex, so a plain bool is enough. A thread that has
        // set it needs the mutex no more, so the join is short.
        if (!*worker.done)
            return false;
        worker.thread.join();
        return true;
    });
    auto done = std::make_shared<bool>(false);
    ++m_running;
    m_threads.push_back({ std::thread([this, done] { run(done); }), done });
}

void ThreadPool::run(const std::shared_ptr<bool>& done)
{
    set_current_thread_name(m_name);
    t_current_pool = this;
    while (auto job = m_jobs.receive()) {
        try {
            (*job)();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: %s job failed: %s\n", m_name.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "tovrenic: %s job failed\n", m_name.c_str());
        }
        std::lock_guard lock(m_mutex);
        // With a target of 4 and one waiter, 5 threads may run. Once the waiter is back the limit
        // is 4, and whichever thread next finishes a job leaves.
        if (m_running > m_target + m_waiting) {
            --m_running;
            *done = true;
            return;
        }
    }
    std::lock_guard lock(m_mutex);
    --m_running;
    *done = true;
}

size_t ThreadPool::live_threads() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

ThreadPool::WaitOutside::WaitOutside()
    : m_pool(t_current_pool)
{
    if (!m_pool)
        return;
    if (t_waits_held++ > 0)
        return;
    std::lock_guard lock(m_pool->m_mutex);
    ++m_pool->m_waiting;
    if (m_pool->m_running < m_pool->m_target + m_pool->m_waiting && m_pool->m_running < m_pool->m_max_threads
        && !m_pool->m_jobs.is_closed())
        m_pool->start_thread_locked();
}

ThreadPool::WaitOutside::~WaitOutside()
{
    // The count belongs to the thread, so the object must be destroyed on the thread that made it.
    if (!m_pool || --t_waits_held > 0)
        return;
    std::lock_guard lock(m_pool->m_mutex);
    --m_pool->m_waiting;
}

void ThreadPool::post(std::function<void()> job)
{
    if (!m_jobs.send(std::move(job)))
        std::fprintf(stderr, "tovrenic: %s is shutting down; a job was dropped\n", m_name.c_str());
}

ThreadPool& worker_pool()
{
    // hardware_concurrency may answer 0, so a minimum is set.
    static ThreadPool pool("worker", std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

ThreadPool& serial_pool()
{
    static ThreadPool pool("serial", 1);
    return pool;
}

ThreadPool& blocking_pool()
{
    static ThreadPool pool("blocking", std::max(4u, std::thread::hardware_concurrency() * 2));
    return pool;
}

}
