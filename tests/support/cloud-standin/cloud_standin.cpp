/*
 * Imitates, on a loopback HTTP server, the few endpoints a desktop client needs to sign in, pick
 * an organization and query its backend. The constructor registers the routes through one wrapper,
 * which logs the request and then sends a scripted reply or runs the built-in handler. The
 * built-in handlers form a chain: a sign-in code is exchanged for a session, a session buys a
 * backend token, and that token opens the query. They share one State under one mutex with the
 * public methods, because requests arrive on server threads while a test scripts and inspects from
 * its own.
 */
#include "cloud_standin.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <deque>
#include <set>

namespace tovrenic::standin {

namespace {

using nlohmann::json;

// Unpadded base64 with the URL alphabet. The single byte 0xFF gives 63 ('_') from its top six
// bits, then its last two bits shifted up to 48 ('w'), so "_w".
std::string base64url(const unsigned char* data, size_t size)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bits already written are never cleared; they move up and the 0x3f mask hides them. At
        // most 12 bits are pending here, so the wrap of the 32-bit buffer loses nothing that is
        // still needed.
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 0x3f];
        }
    }
    if (bits > 0)
        out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
    return out;
}

// The result has no fixed length: 18 bytes encode to 24 characters, less each '-' or '_' that is
// dropped. What remains is letters and digits, which need no escaping in a URL.
std::string random_word(size_t bytes)
{
    std::vector<unsigned char> data(bytes);
    RAND_bytes(data.data(), static_cast<int>(data.size()));
    auto text = base64url(data.data(), data.size());
    std::erase_if(text, [](char c) { return c == '-' || c == '_'; });
    return text;
}

// The S256 transform of PKCE: the hash of the verifier's text, not of any decoded form of it. A
// 32-byte digest always encodes to 43 characters.
std::string challenge_of(const std::string& verifier)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(digest.data(), digest.size());
}

// Empty when the header is missing or has another scheme. The stored sessions and tokens start
// with "session-" or "backend-", so an empty result matches none of them.
std::string bearer(const httplib::Request& request)
{
    auto value = request.get_header_value("Authorization");
    if (value.rfind("Bearer ", 0) != 0)
        return {};
    return value.substr(7);
}

void reply_json(httplib::Response& response, int status, const json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

}

// Its methods take no lock themselves: the caller holds `mutex`. The route handlers share
// ownership of this object.
struct CloudStandin::State {
    mutable std::mutex mutex;
    StandinUser user;
    bool http_session { true };
    std::set<std::string> sessions;
    // From a pending sign-in code to the challenge it was issued for. Only a successful exchange
    // removes an entry.
    std::map<std::string, std::string> codes;
    std::set<std::string> backend_tokens;
    std::string active_organization;
    int issued_tokens { 0 };
    std::map<std::string, Reply> scripts;
    std::map<std::string, std::deque<Reply>> once;
    std::vector<Received> received;

    // Queued one-time replies go before the standing one: with a standing 500 and one queued 503,
    // three requests get 503, 500, 500. It removes what it takes from the queue, so call it once
    // per request.
    std::optional<Reply> scripted(const std::string& key)
    {
        // A used-up queue stays in the map, so finding the key is not enough; front() needs an
        // element.
        if (auto found = once.find(key); found != once.end() && !found->second.empty()) {
            auto reply = found->second.front();
            found->second.pop_front();
            return reply;
        }
        if (auto found = scripts.find(key); found != scripts.end())
            return found->second;
        return std::nullopt;
    }

    bool is_member(const std::string& org) const
    {
        for (const auto& entry : user.organizations) {
            if (entry.value("orgId", "") == org)
                return true;
        }
        return false;
    }
};

CloudStandin::CloudStandin()
    : m_server(std::make_unique<httplib::Server>())
    , m_state(std::make_shared<State>())
{
    route();
}

CloudStandin::~CloudStandin()
{
    stop();
}

// The port is bound before the thread starts, so base_url() is right from then on. The wait keeps
// the address back until the server loop runs, which also gives a stop() straight afterwards a
// running loop to end.
std::string CloudStandin::start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return base_url();
}

// Does nothing when the server was not started or is already stopped, so the destructor can call
// it after an explicit stop(). The join must come before the members are destroyed, because the
// thread uses m_server and a joinable std::thread ends the program when destroyed.
void CloudStandin::stop()
{
    if (!m_thread.joinable())
        return;
    m_server->stop();
    m_thread.join();
}

std::string CloudStandin::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// The key must match a path registered in route() exactly, without a query string, as in "GET
// /api/features". A second call for the same key replaces the first reply.
void CloudStandin::script(const std::string& method, const std::string& path, Reply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts[method + " " + path] = std::move(reply);
}

// Replies for the same key queue up and are used in the order they were added.
void CloudStandin::script_once(const std::string& method, const std::string& path, Reply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->once[method + " " + path].push_back(std::move(reply));
}

void CloudStandin::clear_scripts()
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts.clear();
    m_state->once.clear();
}

// Replaces the whole user. Existing sessions stay valid and report the new user from the next
// request on; the active organization is not checked again against the new memberships.
void CloudStandin::set_user(StandinUser user)
{
    std::lock_guard lock(m_state->mutex);
    m_state->user = std::move(user);
}

// Changes only what "/api/features" reports. The session routes answer alike in both modes.
void CloudStandin::set_http_session(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->http_session = on;
}

// Adds the session directly, with no code or challenge. The result serves as the bearer value for
// the session routes.
std::string CloudStandin::issue_session()
{
    std::lock_guard lock(m_state->mutex);
    auto session = "session-" + random_word(18);
    m_state->sessions.insert(session);
    return session;
}

std::string CloudStandin::active_organization() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->active_organization;
}

std::vector<Received> CloudStandin::received() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

// Filters the copy that the other overload makes under the lock. Taking the lock here as well
// would deadlock, as std::mutex is not recursive.
std::vector<Received> CloudStandin::received(const std::string& method, const std::string& path) const
{
    std::vector<Received> matching;
    for (auto& request : received()) {
        if (request.method == method && request.path == path)
            matching.push_back(request);
    }
    return matching;
}

void CloudStandin::clear_received()
{
    std::lock_guard lock(m_state->mutex);
    m_state->received.clear();
}

// Must run before the server starts, which the constructor ensures. The handlers capture the
// shared state rather than `this`.
void CloudStandin::route()
{
    auto state = m_state;
    // Every route records the request and answers a scripted reply when there is one.
    auto on = [this, state](const std::string& method, const std::string& path, httplib::Server::Handler builtin) {
        auto handler = [state, method, path, builtin](const httplib::Request& request, httplib::Response& response) {
            Received record { request.method, request.path, {}, {}, request.body };
            // A parameter given more than once keeps only the last value seen; the same holds for
            // headers below.
            for (const auto& [key, value] : request.params)
                record.query[key] = value;
            for (const auto& [key, value] : request.headers) {
                std::string name = key;
                for (auto& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                record.headers[name] = value;
            }
            std::optional<Reply> reply;
            {
                // This lock has to end before `builtin` runs, because the built-in handlers lock
                // the same mutex. Logging and taking the reply under one lock keeps the log in the
                // order in which one-time replies were used up.
                std::lock_guard lock(state->mutex);
                state->received.push_back(std::move(record));
                reply = state->scripted(method + " " + path);
            }
            // A scripted reply replaces the handler and its effects: a scripted exchange uses up
            // no code and creates no session.
            if (!reply)
                return builtin(request, response);
            response.status = reply->status;
            response.set_content(reply->body, reply->content_type);
        };
        if (method == "GET")
            m_server->Get(path, handler);
        else
            m_server->Post(path, handler);
    };

    on("GET", "/api/features", [state](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        reply_json(response, 200, { { "auth", state->http_session ? "better-auth" : "clerk" } });
    });

    on("GET", "/desktop/sign-in", [state](const httplib::Request& request, httplib::Response& response) {
        auto code = "code" + random_word(24);
        {
            std::lock_guard lock(state->mutex);
            state->codes[code] = request.get_param_value("code_challenge");
        }
        response.set_redirect("http://127.0.0.1:" + request.get_param_value("port") + "/callback?code=" + code
            + "&state=" + request.get_param_value("state"));
    });

    on("POST", "/api/auth/desktop/exchange", [state](const httplib::Request& request, httplib::Response& response) {
        // With exceptions turned off, malformed JSON gives a discarded value that is not an
        // object, so it ends in the 400 below like an unknown code.
        auto body = json::parse(request.body, nullptr, false);
        std::lock_guard lock(state->mutex);
        auto code = body.is_object() ? body.value("code", "") : "";
        auto verifier = body.is_object() ? body.value("codeVerifier", "") : "";
        auto found = state->codes.find(code);
        // The end() test must come first, since `found` is dereferenced after it. A wrong verifier
        // leaves the code pending, so a later try with the right one still succeeds.
        if (found == state->codes.end() || challenge_of(verifier) != found->second) {
            reply_json(response, 400, { { "message", "That sign-in code is not valid." } });
            return;
        }
        // A code works once; repeating the exchange gets the 400.
        state->codes.erase(found);
        // Does the work of issue_session() inline, because that method would lock the mutex
        // already held here.
        auto session = "session-" + random_word(18);
        state->sessions.insert(session);
        reply_json(response, 200,
            { { "token", session }, { "user", { { "id", state->user.id }, { "email", state->user.email } } } });
    });

    on("GET", "/api/auth/get-session", [state](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        // An unknown session is not an error here: the answer is status 200 with the JSON value
        // null.
        if (!state->sessions.contains(bearer(request))) {
            reply_json(response, 200, nullptr);
            return;
        }
        const auto& user = state->user;
        json active = state->active_organization.empty() ? json(nullptr) : json(state->active_organization);
        reply_json(response, 200,
            { { "session", { { "activeOrganizationId", active } } },
                { "user",
                    { { "id", user.id }, { "name", user.name }, { "email", user.email }, { "image", user.image },
                        { "emailVerified", true } } } });
    });

    on("GET", "/api/auth/convex/token", [state](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        if (!state->sessions.contains(bearer(request))) {
            response.status = 401;
            return;
        }
        auto tenant = state->active_organization.empty() ? std::string("personal") : state->active_organization;
        // The counter makes every token distinct, and the suffix shows the tenant at the time of
        // issue: "backend-1-personal", then "backend-2-org_a" once org_a is active.
        auto token = "backend-" + std::to_string(++state->issued_tokens) + "-" + tenant;
        state->backend_tokens.insert(token);
        reply_json(response, 200, { { "token", token } });
    });

    on("POST", "/api/auth/organization/set-active",
        [state](const httplib::Request& request, httplib::Response& response) {
            auto body = json::parse(request.body, nullptr, false);
            std::lock_guard lock(state->mutex);
            if (!state->sessions.contains(bearer(request))) {
                reply_json(response, 401, { { "message", "Not signed in." } });
                return;
            }
            // A missing or non-string id, null included, becomes the empty text, which skips the
            // membership check and selects the personal tenant.
            auto org = body.is_object() && body["organizationId"].is_string()
                ? body["organizationId"].get<std::string>()
                : "";
            if (!org.empty() && !state->is_member(org)) {
                reply_json(response, 403, { { "message", "Not a member." } });
                return;
            }
            state->active_organization = org;
            reply_json(response, 200, json::object());
        });

    on("POST", "/api/auth/sign-out", [state](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        // Erasing an unknown session does nothing, so the reply is 200 either way. Backend tokens
        // already issued keep working.
        state->sessions.erase(bearer(request));
        reply_json(response, 200, json::object());
    });

    on("POST", "/api/query", [state](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        std::lock_guard lock(state->mutex);
        // Wants a token from "/api/auth/convex/token"; a session id gets the 401.
        if (!state->backend_tokens.contains(bearer(request))) {
            reply_json(response, 401, { { "status", "error" }, { "errorMessage", "Unauthenticated" } });
            return;
        }
        if (!body.is_object() || body.value("path", "") != "organizations:mine") {
            reply_json(response, 400, { { "status", "error" }, { "errorMessage", "Unknown function" } });
            return;
        }
        reply_json(response, 200,
            { { "status", "success" }, { "value", { { "organizations", state->user.organizations } } } });
    });
}

// These routes go straight to the server, past the wrapper in route(), so they are neither logged
// nor scriptable. They use the public methods, which do the locking.
void CloudStandin::add_control_endpoints()
{
    m_server->Post("/__standin/script", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            response.status = 400;
            return;
        }
        // Absent fields take defaults: {"path":"/api/features","status":503,"once":true} queues
        // one empty 503 for the next GET of that path.
        Reply reply { body.value("status", 200), body.value("body", ""),
            body.value("contentType", "application/json") };
        if (body.value("once", false))
            script_once(body.value("method", "GET"), body.value("path", "/"), reply);
        else
            script(body.value("method", "GET"), body.value("path", "/"), reply);
        reply_json(response, 200, json::object());
    });
    m_server->Post("/__standin/user", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            response.status = 400;
            return;
        }
        // Starts from the default user, not the current one, so {"name":"Bo"} also puts the id,
        // email and image back to their defaults and empties the organizations.
        StandinUser user;
        user.id = body.value("id", user.id);
        user.name = body.value("name", user.name);
        user.email = body.value("email", user.email);
        user.image = body.value("image", user.image);
        if (body.contains("organizations"))
            user.organizations = body["organizations"];
        set_user(user);
        reply_json(response, 200, json::object());
    });
    m_server->Get("/__standin/received", [this](const httplib::Request&, httplib::Response& response) {
        // Made an array explicitly so that an empty log is sent as [] and not null.
        json list = json::array();
        for (const auto& request : received())
            list.push_back({ { "method", request.method }, { "path", request.path }, { "query", request.query },
                { "headers", request.headers }, { "body", request.body } });
        reply_json(response, 200, list);
    });
}

}
