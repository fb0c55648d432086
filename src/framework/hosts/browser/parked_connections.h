#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace tovrenic::framework {

// Connections of the browser host between their requests, held without a thread: a connection
// comes back through `resume` once it has bytes to read (or its peer hung up). One that stays
// silent for `silence` is closed, and beyond `most` the one parked longest is closed to make
// room, so idle connections, however many, never keep a request waiting.
class ParkedConnections {
public:
    using Resume = std::function<void(int socket)>;

    ParkedConnections(Resume resume, size_t most, std::chrono::milliseconds silence);
    ~ParkedConnections();
    ParkedConnections(const ParkedConnections&) = delete;
    ParkedConnections& operator=(const ParkedConnections&) = delete;

    // Takes the socket over; once stopped, it is closed at once.
    void park(int socket);
    // Closes every parked socket and ends the watching thread.
    void stop();
    size_t parked() const;

private:
    struct Parked {
        int socket;
        std::chrono::steady_clock::time_point deadline;
    };

    void watch();
    // The caller holds the lock.
    void close_parked(std::list<Parked>::iterator parked);

    Resume m_resume;
    size_t m_most;
    std::chrono::milliseconds m_silence;
    int m_epoll { -1 };
    mutable std::mutex m_lock;
    bool m_stopped { false };
    // Oldest first: every socket waits the same silence, so deadlines come in order.
    std::list<Parked> m_order;
    std::map<int, std::list<Parked>::iterator> m_by_socket;
    std::thread m_thread;
};

}
