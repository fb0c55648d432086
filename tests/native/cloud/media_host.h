/*
 * Runs an httplib server on its own thread and serves the answers a test registers by name. put()
 * stores an answer and returns its URL; the handler then copies it, counts the hit and sends the
 * body in chunks, cut short or whole. Server threads and the test share the answers and counts, so
 * one mutex guards both.
 */
#pragma once

// A small HTTP host on 127.0.0.1 for storage answers the stand-in does not give: chosen statuses
// and bodies, bodies without a declared length, redirects and connections that break mid-body.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovrenic::cloud_test {

// Bodies by path, with a status, optionally without a declared length or broken off after some bytes.
class MediaHost {
public:
    struct Answer {
        int status { 200 };
        std::string body;
        bool chunked { false };
        std::string location;
        // With a declared length: the connection closes after this many bytes of the body.
        std::optional<size_t> break_after;
    };

    MediaHost()
    {
        m_server.Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            Answer answer;
            {
                std::lock_guard lock(m_mutex);
                // Copied so that sending runs without the lock. A name never registered gets a
                // default Answer: status 200, empty body.
                answer = m_answers[request.matches[1]];
                ++m_hits[request.matches[1]];
            }
            response.status = answer.status;
            if (!answer.location.empty())
                response.set_header("Location", answer.location);
            // The providers run after this handler returns, so they share ownership of the body.
            auto body = std::make_shared<std::string>(std::move(answer.body));
            if (answer.chunked) {
                response.set_chunked_content_provider("image/png", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    // At most 65536 bytes a call: 100000 bytes go out as 65536, then 34464.
                    sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 65536));
                    return true;
                });
                return;
            }
            if (answer.break_after) {
                auto limit = *answer.break_after;
                response.set_content_provider(
                    body->size(), "application/octet-stream", [body, limit](size_t offset, size_t, httplib::DataSink& sink) {
                        // The full size is already declared, so failing here ends the connection
                        // early: with 10 bytes and a limit of 4, the client receives 4.
                        if (offset >= limit)
                            return false;
                        sink.write(body->data() + offset, std::min(limit, body->size()) - offset);
                        return true;
                    });
                return;
            }
            response.set_content(*body, "image/png");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits so that URLs work at once and stop() cannot come before listening has begun.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~MediaHost()
    {
        m_server.stop();
        // Destroying a thread that is still joinable would terminate the program.
        m_thread.join();
    }

    std::string put(const std::string& name, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[name] = std::move(answer);
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    uint16_t port() const { return static_cast<uint16_t>(m_port); }

    int hits(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        // A name never requested gives 0.
        return m_hits[name];
    }

private:
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_hits;
};

}
