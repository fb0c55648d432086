/*
 * Runs an HTTP server on its own thread through which a test can list windows, run script in them,
 * load addresses and show or hide them. Server::route checks the Host header and the secret in the
 * path, then picks the action. Requests are handled off the main thread, so the WebKit calls are
 * posted to it and the handler waits for their result. The constructor sets the secret and port
 * before the thread starts, and the destructor stops the server before joining it.
 */
#include "core/encoding.h"
#include "core/own_ports.h"
#include "core/random.h"
#include "core/thread_name.h"
#include "framework/application.h"
#include "framework/hosts/desktop/desktop_state.h"
#include "framework/invoke_key.h"

#include <httplib.h>

#include <chrono>

namespace tovrenic::framework {

namespace {

using namespace std::chrono_literals;

struct ScriptResult {
    bool ok { false };
    std::string text;
};

void reply(httplib::Response& response, int status, const core::Json& body)
{
    response.status = status;
    response.set_content(core::to_compact_json(body), "application/json");
}

core::Json window_list(DesktopHost::State& state)
{
    auto list = core::Json::array();
    for (const auto& info : state.app->windows().list()) {
        auto entry = to_json(info);
        entry["title"] = info.title;
        // The window may have closed since the list was taken; its xid is then 0.
        entry["xid"] = state.on_main_wait([&state, label = info.label]() -> uint64_t {
            auto* native = state.find(label);
            return native ? x11_window_id(*native) : 0;
        });
        list.push_back(entry);
    }
    return list;
}

// Runs `body` as the body of an async function in the window's page and answers its result as
// JSON text, or the error it threw.
std::future<ScriptResult> run_script(DesktopHost::State& state, const std::string& label, const std::string& body)
{
    // The promise is shared because the caller may stop waiting before the script ends; a late
    // result then still has somewhere to go. If the posted work is dropped unrun, the last copy
    // goes with it and the waiting future ends with a broken-promise error instead of blocking.
    auto promise = std::make_shared<std::promise<ScriptResult>>();
    auto future = promise->get_future();
    state.post([&state, label, body, promise] {
        auto* native = state.find(label);
        if (!native) {
            promise->set_value({ false, "That window is not open." });
            return;
        }
        // The C callback takes a single pointer, so a shared pointer on the heap carries the
        // promise across. The callback's unique_ptr frees it on every return path.
        auto* held = new std::shared_ptr<std::promise<ScriptResult>>(promise);
        webkit_web_view_call_async_javascript_function(native->view, body.c_str(), static_cast<gssize>(body.size()),
            nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<ScriptResult>>> held(
                    static_cast<std::shared_ptr<std::promise<ScriptResult>>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    (*held)->set_value({ false, error ? error->message : "The script failed." });
                    if (error)
                        g_error_free(error);
                    return;
                }
                // An undefined result is answered as "null", so the text is JSON even for a script
                // that returns nothing.
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                (*held)->set_value({ true, json ? json : "null" });
                g_free(json);
                g_object_unref(value);
            },
            held);
    });
    return future;
}

}

struct TestControl::Server {
    DesktopHost::State& state;
    httplib::Server http;
    std::string secret;
    int port { 0 };
    core::OwnPort own_port;

    explicit Server(DesktopHost::State& host_state)
        : state(host_state)
    {
    }

    void route(const httplib::Request& request, httplib::Response& response)
    {
        std::string_view target = request.path;
        auto prefix = "/control/" + secret + "/";
        if (request.get_header_value("Host") != "127.0.0.1:" + std::to_string(port) || !target.starts_with(prefix))
            return reply(response, 404, "There is nothing at this address.");
        auto rest = std::string(target.substr(prefix.size()));
        if (request.method == "GET" && rest == "windows")
            return reply(response, 200, window_list(state));
        constexpr std::string_view kWindows = "windows/";
        if (request.method != "POST" || !rest.starts_with(kWindows))
            return reply(response, 404, "There is nothing at this address.");
        rest = rest.substr(kWindows.size());
        // Splitting at the last slash turns "main/eval" into label "main" and action "eval".
        auto slash = rest.rfind('/');
        if (slash == std::string::npos)
            return reply(response, 404, "There is nothing at this address.");
        auto label = core::percent_decode(rest.substr(0, slash)).value_or("");
        auto action = rest.substr(slash + 1);
        try {
            if (action == "eval") {
                // A script that renders a long video may take minutes on a slow machine: the caller
                // may say how long it waits ("X-Script-Seconds", 1 to 600; 30 when not given).
                auto limit = std::chrono::seconds(30);
                if (auto asked = request.get_header_value("X-Script-Seconds"); !asked.empty()) {
                    int seconds = std::atoi(asked.c_str());
                    if (seconds < 1 || seconds > 600)
                        return reply(response, 400, "X-Script-Seconds must be a whole number from 1 to 600.");
                    limit = std::chrono::seconds(seconds);
                }
                auto future = run_script(state, label, request.body);
                // Running out of time ends only the wait; the script itself goes on in the page.
                if (future.wait_for(limit) != std::future_status::ready)
                    return reply(response, 504,
                        "The script did not finish within " + std::to_string(limit.count()) + " seconds.");
                auto result = future.get();
                if (!result.ok)
                    return reply(response, 400, result.text);
                // The text is JSON already; passing it through reply would encode it a second
                // time, as a string.
                response.set_content(result.text, "application/json");
                return;
            }
            if (action == "load") {
                state.on_main_wait([&] {
                    if (auto* native = state.find(label))
                        webkit_web_view_load_uri(native->view, request.body.c_str());
                });
                return reply(response, 200, nullptr);
            }
            if (action == "show") {
                state.app->windows().show(label);
                return reply(response, 200, nullptr);
            }
            if (action == "hide") {
                state.app->windows().hide(label);
                return reply(response, 200, nullptr);
            }
        } catch (const std::exception& error) {
            return reply(response, 400, error.what());
        }
        reply(response, 404, "There is nothing at this address.");
    }
};

TestControl::TestControl(DesktopHost::State& state)
    : m_server(std::make_unique<Server>(state))
{
    auto& server = *m_server;
    // Eighteen bytes encode to 24 base64url characters, with no padding to carry in the address.
    server.secret = core::base64url_encode(core::random_bytes(18));
    auto handler = [&server](const httplib::Request& request, httplib::Response& response) { server.route(request, response); };
    server.http.Get(".*", handler);
    server.http.Post(".*", handler);
    // Binding comes before the thread starts, so the port is known to route and control_line
    // without locking.
    server.port = server.http.bind_to_any_port("127.0.0.1");
    if (server.port > 0)
        server.own_port = core::OwnPort(static_cast<uint16_t>(server.port));
    m_thread = std::thread([&server] {
        core::set_current_thread_name("test-control");
        server.http.listen_after_bind();
    });
    // Waits up to about five seconds (5000 steps of 1 ms) for the server to run, so that the
    // address can normally be used as soon as it is printed.
    for (int waited = 0; !server.http.is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(1ms);
}

TestControl::~TestControl()
{
    // Stopping makes listen_after_bind return; without it the join would never end. The thread
    // uses the Server by reference, so it must be joined before m_server is destroyed.
    m_server->http.stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string TestControl::control_line() const
{
    return "control: http://127.0.0.1:" + std::to_string(m_server->port) + "/control/" + m_server->secret + "/";
}

}
