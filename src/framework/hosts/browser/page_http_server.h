#pragma once

#include "core/thread_pool.h"
#include "framework/hosts/browser/parked_connections.h"

#include <httplib.h>

namespace tovrenic::framework {

// The browser host's HTTP server. A connection holds one of the pool's threads only while one of
// its requests is read or answered; between requests, and before its first, it waits parked
// without a thread, so a crowd of idle connections cannot keep the page's calls waiting.
class PageHttpServer : public httplib::Server {
public:
    PageHttpServer(size_t threads, size_t requests_per_connection, size_t most_parked, std::chrono::milliseconds silence);
    // Once bound: the library listens with a backlog of five, so a burst of connections would
    // leave a newcomer's handshake waiting a second or more for its retry. Listening again only
    // makes the queue longer.
    void widen_backlog();
    // After stop() and once the listening thread has ended: closes the parked connections and
    // waits for the requests being served.
    void finish();
    size_t parked() const { return m_parked.parked(); }

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(int socket);

    size_t m_requests_per_connection;
    core::ThreadPool m_pool;
    ParkedConnections m_parked;
};

}
