#pragma once

// A local stand-in for the cloud: the web app's feature probe, desktop sign-in page and
// authentication API, and the cloud database's query endpoint, with scripted replies and a
// record of every request it received.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tovrenic::standin {

struct Received {
    std::string method;
    std::string path;
    // Query parameters, decoded.
    std::map<std::string, std::string> query;
    // Header names lower-cased.
    std::map<std::string, std::string> headers;
    std::string body;
};

struct Reply {
    int status { 200 };
    std::string body;
    std::string content_type { "application/json" };
};

// The person the stand-in signs in.
struct StandinUser {
    std::string id { "user_standin1" };
    std::string name { "Ada Lovelace" };
    std::string email { "ada@example.com" };
    std::string image { "https://images.example.com/ada.png" };
    // {orgId, name, slug, imageUrl, role, isOwner} as "organizations:mine" answers them.
    nlohmann::json organizations = nlohmann::json::array();
};

class CloudStandin {
public:
    CloudStandin();
    ~CloudStandin();
    CloudStandin(const CloudStandin&) = delete;
    CloudStandin& operator=(const CloudStandin&) = delete;

    // Listens on 127.0.0.1 at a free port; answers "http://127.0.0.1:<port>".
    std::string start();
    void stop();
    std::string base_url() const;

    // Every later "<METHOD> <path>" request gets this reply instead of the built-in one.
    void script(const std::string& method, const std::string& path, Reply reply);
    // Only the next such request gets it.
    void script_once(const std::string& method, const std::string& path, Reply reply);
    void clear_scripts();

    void set_user(StandinUser user);
    // Makes the web app report the sign-in-window mode instead of the HTTP session.
    void set_http_session(bool on);

    // A session the web app knows, as if a sign-in had completed.
    std::string issue_session();
    std::string active_organization() const;

    std::vector<Received> received() const;
    std::vector<Received> received(const std::string& method, const std::string& path) const;
    void clear_received();

    // The control endpoints under "/__standin/" for tests that run the stand-in as a process.
    void add_control_endpoints();

private:
    struct State;
    void route();

    std::unique_ptr<httplib::Server> m_server;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    int m_port { 0 };
};

}
