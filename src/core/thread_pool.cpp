#include "core/thread_pool.h"

#include "core/thread_name.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tovrenic::core {

ThreadPool::ThreadPool(std::string name, size_t thread_count)
    : m_name(std::move(name))
{
    thread_count = std::max<size_t>(thread_count, 1);
    m_threads.reserve(thread_count);
    for (size_t i = 0; i < thread_count; ++i) {
        m_threads.emplace_back([this] {
            set_current_thread_name(m_name);
            while (auto job = m_jobs.receive()) {
                try {
                    (*job)();
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "tovrenic: %s job failed: %s\n", m_name.c_str(), error.what());
                } catch (...) {
                    std::fprintf(stderr, "tovrenic: %s job failed\n", m_name.c_str());
                }
            }
        });
    }
}

ThreadPool::~ThreadPool()
{
    m_jobs.close();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::post(std::function<void()> job)
{
    if (!m_jobs.send(std::move(job)))
        std::fprintf(stderr, "tovrenic: %s is shutting down; a job was dropped\n", m_name.c_str());
}

ThreadPool& worker_pool()
{
    static ThreadPool pool("worker", std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

ThreadPool& blocking_pool()
{
    static ThreadPool pool("blocking", std::max(4u, std::thread::hardware_concurrency() * 2));
    return pool;
}

}
