#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrenic::platform {

// A few threads kept for the life of their owner that share out the bands of one job at a time
// (the colour conversion of a large picture). Threads are started once, as the first job needs
// them; one that cannot be started leaves its bands to the threads there are, and to the caller.
class BandWorkers {
public:
    // Starts a thread running its argument; throws std::system_error when it cannot.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // At most `helpers` threads, as many as the first job with more than one band can use.
    explicit BandWorkers(size_t helpers, ThreadStarter start = {});
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Runs band(0) … band(count - 1), the caller taking its share, and returns once all have ended.
    // The first exception a band throws is rethrown here, after the others have ended. One job at a
    // time: calls from several threads take turns.
    void run(size_t count, const std::function<void(size_t)>& band);

    // Helper threads running now.
    size_t started() const;

private:
    void start_helpers(size_t count);
    void work();
    bool take_band(std::unique_lock<std::mutex>& lock, size_t& index);

    size_t m_wanted;
    ThreadStarter m_start;
    std::mutex m_run_mutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    bool m_tried = false;
    bool m_stopping = false;
    const std::function<void(size_t)>* m_band = nullptr;
    size_t m_next = 0;
    size_t m_count = 0;
    size_t m_running = 0;
    std::exception_ptr m_error;
};

}
