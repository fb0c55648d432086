/*
 * Shares the numbered bands of one job between helper threads and the calling thread. run()
 * publishes the job under m_mutex and wakes the helpers; they and the caller claim indices through
 * take_band(), run the band unlocked and then count themselves out of m_running. The caller waits
 * for that count to reach zero before it clears m_band, so no helper still uses the caller's
 * function when run() returns.
 */
#include "platform/band_workers.h"

#include "core/thread_name.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace tovrenic::platform {

BandWorkers::BandWorkers(size_t helpers, ThreadStarter start)
    : m_wanted(helpers)
    , m_start(start ? std::move(start) : [](std::function<void()> body) { return std::thread(std::move(body)); })
{
}

BandWorkers::~BandWorkers()
{
    {
        // Set under the lock, so a helper that has just found nothing to do cannot miss the
        // wake-up and block the join.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

size_t BandWorkers::started() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void BandWorkers::start_helpers(size_t count)
{
    // Set before the first attempt, so a failed start is not tried again by later jobs.
    m_tried = true;
    for (size_t i = 0; i < count; ++i) {
        try {
            auto thread = m_start([this] { work(); });
            std::lock_guard lock(m_mutex);
            m_threads.push_back(std::move(thread));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: converting pictures with %zu helper threads, not %zu: %s\n",
                m_threads.size(), count, error.what());
            return;
        }
    }
}

// The unnamed lock stands for a precondition: m_mutex is held. Claiming an index and raising
// m_running happen in one locked step, so no claimed band goes uncounted.
bool BandWorkers::take_band(std::unique_lock<std::mutex>&, size_t& index)
{
    if (!m_band || m_next >= m_count)
        return false;
    index = m_next++;
    ++m_running;
    return true;
}

void BandWorkers::work()
{
    core::set_current_thread_name("picture-bands");
    std::unique_lock lock(m_mutex);
    for (;;) {
        size_t index = 0;
        m_work.wait(lock, [&] { return m_stopping || (m_band && m_next < m_count); });
        if (m_stopping)
            return;
        if (!take_band(lock, index))
            continue;
        const auto* band = m_band;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*band)(index);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_error)
            m_error = error;
        if (--m_running == 0 && m_next >= m_count)
            m_done.notify_all();
    }
}

void BandWorkers::run(size_t count, const std::function<void(size_t)>& band)
{
    if (count == 0)
        return;
    std::lock_guard turn(m_run_mutex);
    // The caller takes a share, so 4 bands with 8 helpers wanted start 3 threads.
    if (!m_tried && count > 1)
        start_helpers(std::min(m_wanted, count - 1));
    std::unique_lock lock(m_mutex);
    m_band = &band;
    m_next = 0;
    m_count = count;
    m_error = nullptr;
    m_work.notify_all();
    // The caller works through bands too, so a job ends even with no helper at all.
    for (;;) {
        size_t index = 0;
        if (!take_band(lock, index))
            break;
        lock.unlock();
        std::exception_ptr error;
        try {
            band(index);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_error)
            m_error = error;
        --m_running;
    }
    m_done.wait(lock, [&] { return m_running == 0; });
    m_band = nullptr;
    auto error = m_error;
    m_error = nullptr;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

}
