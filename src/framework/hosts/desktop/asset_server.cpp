/*
 * Runs a small HTTP server on its own thread that hands out local files to one page. A request
 * first passes the pre-routing handler, which checks Host and Origin and adds the CORS headers;
 * then route() compares the first path segment with the secret and leaves the rest of the path to
 * serve_scoped_file. The constructor sets everything the handlers read before the thread starts,
 * so they need no lock. The scope is kept by pointer and must outlive the server.
 */
#include "framework/hosts/desktop/asset_server.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/json.h"
#include "core/own_ports.h"
#include "core/random.h"
#include "core/thread_name.h"
#include "framework/invoke_key.h"
#include "framework/local_file_http.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace tovrenic::framework {

namespace {

// The body is the message as a JSON string, quotes included.
void refuse(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    response.set_content(core::to_compact_json(core::Json(message)), "application/json");
}

}

struct AssetServer::Server {
    const AssetScope* scope { nullptr };
    std::string page_origin;
    std::string secret;
    std::string authority;
    core::OwnPort own_port;
    httplib::Server http;
    std::thread thread;

    bool allowed(const httplib::Request& request) const
    {
        if (request.get_header_value("Host") != authority)
            return false;
        return !request.has_header("Origin") || request.get_header_value("Origin") == page_origin;
    }

    // Works on the raw target, still percent-encoded. From "/KEY/%2Fhome%2Fa.mp4?t=1" the query is
    // cut off, "KEY" is compared with the secret and "%2Fhome%2Fa.mp4" is passed on. A wrong key
    // and a missing one get the same 404.
    void route(const httplib::Request& request, httplib::Response& response)
    {
        std::string_view target = request.target;
        target = target.substr(0, target.find('?'));
        if (!target.starts_with("/"))
            return refuse(response, 404, "There is nothing at this address.");
        auto rest = target.substr(1);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos || !invoke_key_matches(secret, rest.substr(0, slash)))
            return refuse(response, 404, "There is nothing at this address.");
        serve_scoped_file(*scope, request, response, rest.substr(slash + 1));
    }
};

AssetServer::AssetServer(const AssetScope& scope, std::string page_origin)
    : m_server(std::make_unique<Server>())
{
    // The handlers and the thread keep this reference; it stays valid because Server lives on the
    // heap until the destructor has joined the thread.
    auto& server = *m_server;
    server.scope = &scope;
    server.page_origin = std::move(page_origin);
    // 18 bytes are 144 bits, which make exactly 24 base64url characters, so no padding ends up in
    // the path.
    server.secret = core::base64url_encode(core::random_bytes(18));
    server.http.set_keep_alive_timeout(2);
    server.http.set_pre_routing_handler([&server](const httplib::Request& request, httplib::Response& response) {
        if (!server.allowed(request)) {
            refuse(response, 403, "The request was refused: it did not come from this program's own page.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.has_header("Origin")) {
            response.set_header("Access-Control-Allow-Origin", server.page_origin);
            // A script of another origin can read Content-Range only when it is listed here.
            response.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
        }
        // Set with or without an Origin, since the two answers differ in their headers and a cache
        // must not give one in place of the other.
        response.set_header("Vary", "Origin");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The library also sends HEAD requests through the Get handlers.
    server.http.Get(".*",
        [&server](const httplib::Request& request, httplib::Response& response) { server.route(request, response); });
    // Answers the browser's preflight, which may come before a request with a Range header. The
    // pre-routing handler has already checked Host and Origin; the secret is not looked at here.
    // The browser may keep the answer for 600 seconds, ten minutes.
    server.http.Options(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
        response.set_header("Access-Control-Allow-Methods", "GET, HEAD");
        response.set_header("Access-Control-Allow-Headers", "Range");
        response.set_header("Access-Control-Max-Age", "600");
    });
    // Binding apart from listening makes the port known before the first request, so authority is
    // set by the time allowed() compares with it.
    int port = server.http.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw core::AppError("Could not listen on a port of 127.0.0.1 for the page's local files.");
    server.authority = "127.0.0.1:" + std::to_string(port);
    server.own_port = core::OwnPort(static_cast<uint16_t>(port));
    server.thread = std::thread([&server] {
        core::set_current_thread_name("asset-server");
        server.http.listen_after_bind();
    });
    // A stop before the server runs would be lost and leave its thread accepting forever.
    for (int waited = 0; !server.http.is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AssetServer::~AssetServer()
{
    // stop() makes listen_after_bind() return, and the join keeps Server alive until its thread is
    // done with it.
    m_server->http.stop();
    if (m_server->thread.joinable())
        m_server->thread.join();
}

std::string AssetServer::origin() const
{
    return "http://" + m_server->authority;
}

std::string AssetServer::base() const
{
    return origin() + "/" + m_server->secret + "/";
}

}
