#include "framework/hosts/browser/browser_host.h"

#include "core/app_error.h"
#include "core/channel.h"
#include "core/encoding.h"
#include "core/own_ports.h"
#include "core/strict_json.h"
#include "core/random.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/thread_pool.h"
#include "framework/application.h"
#include "framework/bridge.h"
#include "framework/facilities/clipboard.h"
#include "framework/facilities/file_dialogs.h"
#include "framework/hosts/browser/page_http_server.h"
#include "framework/invoke_key.h"
#include "framework/local_file_http.h"
#include "framework/operations.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <vector>

namespace tovrenic::framework {

namespace {

using namespace std::chrono_literals;

// The longest an idle event stream goes without a write. A write is also how a stream finds out
// that its client has gone.
constexpr auto kKeepAliveEvery = 15s;
// An open event stream and a call waiting for its reply each block inside their request, so they
// use up these threads, while parked connections do not.
constexpr size_t kConnectionThreads = 128;
constexpr size_t kRequestsPerConnection = 100'000;
// A connection waits this long for its next request, and at most this many wait at once (the
// longest waiting is closed to make room); waiting costs no thread.
constexpr auto kKeptIdle = 2s;
constexpr size_t kMostParked = 512;

// Written by the signal handler and taken with exchange(0) in run_loop(), so a signal is acted on
// once.
std::atomic<int> g_signal { 0 };

// Only stores the number, because very little may be done inside a signal handler. The real
// shutdown starts from run_loop().
void remember_signal(int number)
{
    g_signal = number;
}

// Without these handlers SIGINT and SIGTERM would end the process at once and stop() would not
// run.
void exit_on_signals()
{
    struct sigaction action {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// One open Server-Sent-Events response; closing it ends the response.
using EventStream = core::Channel<std::string>;

// The id field carries the target of the event, "*" when it has none, and not a sequence number. A
// blank line ends a frame, so neither the event name nor the id may contain a line break.
std::string sse_frame(const std::string& event, const core::Json& data, const std::string& id)
{
    return "event: " + event + "\nid: " + id + "\ndata: " + core::to_compact_json(data) + "\n\n";
}

// What the server knows of one open window. The secret is the part of the path that stands for the
// window. The fragment is what follows the page prefix, or the whole address when the window is
// remote. The streams are those opened by the window's own page, as opposed to the control
// streams.
struct PageWindow {
    WindowInfo info;
    std::string secret;
    std::string fragment;
    bool remote { false };
    std::vector<std::shared_ptr<EventStream>> streams;
};

// Reduces a window's address to the part put after its page prefix, since the prefix itself
// already serves the index page. For example "index.html#/settings" gives "#/settings" and
// "index.html" gives an empty string. An http or https address is returned whole and sets
// `remote`.
std::string split_fragment(const std::string& url, bool& remote)
{
    remote = url.starts_with("http://") || url.starts_with("https://");
    if (remote)
        return url;
    std::string rest = url;
    if (rest.starts_with("index.html"))
        rest = rest.substr(10);
    return rest;
}

// Replies on the loopback go out as they are: compressing them costs more time than sending them,
// and a body given as a provider of known length is one the server leaves alone.
void send_as_is(httplib::Response& response, std::string body, const std::string& type)
{
    if (body.empty())
        return response.set_content(std::string(), type);
    // The body is written after the handler has returned, so the provider must own it. It is held
    // by a shared pointer because the provider is stored as a copyable function.
    auto shared = std::make_shared<std::string>(std::move(body));
    response.set_content_provider(shared->size(), type,
        [shared](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(shared->data() + offset, length);
        });
}

// Copies the bytes, so the span need not outlive the call.
void send_as_is(httplib::Response& response, std::span<const uint8_t> body, const std::string& type)
{
    send_as_is(response, std::string(reinterpret_cast<const char*>(body.data()), body.size()), type);
}

// The body of an error is a bare JSON string, not an object, and clients must read it as such.
void reply_error(httplib::Response& response, int status, const std::string& message)
{
    response.status = status;
    send_as_is(response, core::to_compact_json(core::Json(message)), "application/json");
}

// Whether an Accept-Encoding value admits Brotli ("br", not given a weight of zero).
bool accepts_brotli(std::string_view accepted)
{
    // Takes one comma-separated item per round. With "gzip, br;q=0.5" the first round skips gzip,
    // and the second finds the weight "0.5", whose 5 is neither "0" nor ".", so Brotli is
    // admitted. "br;q=0.000" holds nothing but zeros and dots and is refused. The wildcard "*"
    // does not count as Brotli.
    while (!accepted.empty()) {
        auto comma = accepted.find(',');
        auto item = core::trim_white_space(accepted.substr(0, comma));
        accepted = comma == std::string_view::npos ? std::string_view() : accepted.substr(comma + 1);
        auto semicolon = item.find(';');
        if (core::trim_white_space(item.substr(0, semicolon)) != "br")
            continue;
        if (semicolon == std::string_view::npos)
            return true;
        auto weight = core::trim_white_space(item.substr(semicolon + 1));
        if (!weight.starts_with("q="))
            return true;
        weight.remove_prefix(2);
        return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

// The page build names its bundles "<name>-<hash>.<ext>" under /assets/: such a file never
// changes under its name, so the browser may keep it.
bool is_hashed_bundle(std::string_view key)
{
    if (!key.starts_with("/assets/"))
        return false;
    // "<name>-<hash>.<extension>", the hash eight characters that may hold a "-" themselves.
    auto name = key.substr(8);
    auto dot = name.rfind('.');
    // The dash must stand nine places before the last dot, and at least one character must come
    // before it. In "index-BX12_a-9.js" the dot is at 14, the dash at 5, and the hash is the eight
    // characters from 6. Counting back from the dot is what lets the hash contain a dash. In
    // "app.js" the dot is at 3, so it is no bundle.
    if (dot == std::string_view::npos || dot < 10 || name[dot - 9] != '-')
        return false;
    auto hash = name.substr(dot - 8, 8);
    return std::all_of(hash.begin(), hash.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

// Header names are case-insensitive in HTTP, so they are brought to one spelling for the code that
// handles the call. Values stay as they came.
Headers lower_case_headers(const httplib::Headers& headers)
{
    Headers lowered;
    for (const auto& [name, value] : headers) {
        std::string key = name;
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lowered.emplace(std::move(key), value);
    }
    return lowered;
}

// Covers both kinds of quote as well, because the result is also placed inside an attribute value.
std::string html_escape(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Puts the bridge script directly after the opening head tag, ahead of whatever else the head
// holds, so that the bridge exists before the page's own scripts run. The nonce must be the one in
// the response's content policy, or the browser will not run the script.
void insert_bridge(std::string& document, const std::string& script, const std::string& nonce)
{
    auto element = "<script nonce=\"" + nonce + "\">" + script + "</script>";
    // The lowered copy serves only for searching. It changes byte for byte and keeps its length,
    // so a position found in it is valid in the document too.
    std::string lowered = document;
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto head = lowered.find("<head");
    if (head != std::string::npos) {
        auto close = lowered.find('>', head);
        if (close != std::string::npos) {
            document.insert(close + 1, element);
            return;
        }
    }
    // A document without a head tag gets the script at its very start.
    document.insert(0, element);
}

}

// The state shared by the connection threads and the host's methods, together with the request
// handling. Handlers run on connection threads, so whatever must happen on the main thread goes
// through `jobs`.
struct BrowserHost::Server {
    PageHttpServer http { kConnectionThreads, kRequestsPerConnection, kMostParked, kKeptIdle };
    Application* app { nullptr };
    std::string control_secret;
    std::string authority;
    core::OwnPort own_port;
    core::Channel<std::function<void()>> jobs;
    // Set when the host stops: calls still waiting for their reply are answered at once, so that
    // no connection thread holds up the stop.
    std::atomic<bool> closing { false };
    // How many handlers are blocked in serve_call(). stop() watches it to give them time to
    // answer.
    std::atomic<int> waiting_calls { 0 };

    // Guards the three members below. It is not recursive: announce() and with_page_address() take
    // it themselves and must not be called with it held.
    std::mutex mutex;
    std::map<std::string, PageWindow> windows;
    // Maps a secret to its window's label. Remote windows are left out, since their pages are not
    // served here.
    std::map<std::string, std::string> label_by_secret;
    std::vector<std::shared_ptr<EventStream>> control_streams;

    std::string page_prefix(const std::string& secret) const { return "http://" + authority + "/w/" + secret + "/"; }

    std::string page_address(const PageWindow& window) const
    {
        return window.remote ? window.fragment : page_prefix(window.secret) + window.fragment;
    }

    // Sends to every control stream under the lock, so two announcements reach all listeners in
    // the same order. Streams whose connection has ended are dropped here, at the next
    // announcement, and not when they close.
    void announce(const std::string& event, const WindowInfo& info)
    {
        std::lock_guard lock(mutex);
        auto frame = sse_frame(event, to_json(info), "*");
        for (const auto& stream : control_streams)
            stream->send(frame);
        std::erase_if(control_streams, [](const auto& stream) { return stream->is_closed(); });
    }

    // Turns a channel into a response that lasts until the channel is closed or a write fails.
    // Whoever registers the stream keeps a second reference, and closing it from there ends the
    // response.
    void serve_stream(httplib::Response& response, std::shared_ptr<EventStream> stream)
    {
        response.set_header("Cache-Control", "no-store");
        // A line that starts with a colon is a comment to the client. Sending one at once gets the
        // response under way before the first event.
        stream->send(": open\n\n");
        response.set_chunked_content_provider("text/event-stream",
            [stream](size_t, httplib::DataSink& sink) {
                auto frame = stream->receive_for(kKeepAliveEvery);
                if (frame)
                    return sink.write(frame->data(), frame->size());
                // No frame means either that the wait ran out or that the channel was closed. Only
                // the second ends the response; the first falls through to a keep-alive comment.
                if (stream->is_closed()) {
                    sink.done();
                    return true;
                }
                static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
                return sink.write(kKeepAlive.data(), kKeepAlive.size());
            },
            [stream](bool) { stream->close(); });
    }

    // Host must match exactly, so even "localhost" with the right port is refused. This turns away
    // pages that reach the port under another host name. Origin is checked only when present,
    // because browsers leave it out of plain navigations and drivers may not send it at all.
    bool allowed_address(const httplib::Request& request) const
    {
        if (request.get_header_value("Host") != authority)
            return false;
        return !request.has_header("Origin") || request.get_header_value("Origin") == "http://" + authority;
    }

    // Refuses a call from its head alone: an unknown window, a missing or wrong invoke key, or a
    // declared body larger than the named command takes. True when it answered.
    bool refuse_before_body(const httplib::Request& request, httplib::Response& response)
    {
        if (request.method != "POST")
            return false;
        std::string_view target = request.target;
        target = target.substr(0, target.find('?'));
        // The general limit holds for every POST, those to the control address included, until a
        // window's call names a command with its own limit.
        uint64_t limit = app->context().security.call_body_limit;
        if (target.starts_with("/w/")) {
            auto rest = target.substr(3);
            auto slash = rest.find('/');
            if (slash == std::string_view::npos)
                return false;
            {
                std::lock_guard lock(mutex);
                if (!label_by_secret.contains(std::string(rest.substr(0, slash)))) {
                    reply_error(response, 404, "That window is not open.");
                    return true;
                }
            }
            auto call = rest.substr(slash + 1);
            if (call.starts_with("ipc/")) {
                if (!request.has_header("x-invoke-key")
                    || !invoke_key_matches(app->invoke_key(), request.get_header_value("x-invoke-key"))) {
                    reply_error(response, 400, "The call was refused: it carries no valid invoke key.");
                    return true;
                }
                // A command name that cannot be decoded keeps the general limit here and is
                // answered with 400 later, in serve_call().
                if (auto command = core::percent_decode(call.substr(4)))
                    limit = app->context().security.body_limit_of(*command);
            }
        }
        auto declared = request.get_header_value<uint64_t>("Content-Length");
        // A body of exactly the limit is accepted.
        if (declared > limit) {
            reply_error(response, 413, "The call's body is larger than this command accepts.");
            return true;
        }
        return false;
    }

    // Splits the path into area, secret and remainder, after cutting off the query.
    // "/w/abc/ipc/save?x=1" becomes the secret "abc" and the remainder "ipc/save". A wrong control
    // secret gets the same reply as an address that does not exist.
    void route(const httplib::Request& request, httplib::Response& response)
    {
        std::string_view target = request.target;
        target = target.substr(0, target.find('?'));
        if (target.starts_with("/control/")) {
            auto rest = target.substr(9);
            auto slash = rest.find('/');
            if (slash == std::string_view::npos || !invoke_key_matches(control_secret, rest.substr(0, slash)))
                return reply_error(response, 404, "There is nothing at this address.");
            return route_control(request, response, std::string(rest.substr(slash + 1)));
        }
        if (target.starts_with("/w/")) {
            auto rest = target.substr(3);
            auto slash = rest.find('/');
            if (slash == std::string_view::npos)
                return reply_error(response, 404, "There is nothing at this address.");
            std::string label;
            {
                std::lock_guard lock(mutex);
                auto found = label_by_secret.find(std::string(rest.substr(0, slash)));
                if (found == label_by_secret.end())
                    return reply_error(response, 404, "That window is not open.");
                // The label is copied so that the lock is released before route_window() runs.
                // That call may wait long for a reply, and some of its branches take the same
                // mutex.
                label = found->second;
            }
            return route_window(request, response, label, std::string(rest.substr(0, slash)),
                std::string(rest.substr(slash + 1)));
        }
        reply_error(response, 404, "There is nothing at this address.");
    }

    void route_control(const httplib::Request& request, httplib::Response& response, const std::string& rest)
    {
        if (request.method == "GET" && rest.empty())
            return serve_control_page(response);
        if (request.method == "GET" && rest == "windows") {
            auto list = core::Json::array();
            for (const auto& info : app->windows().list())
                list.push_back(to_json(with_page_address(info)));
            send_as_is(response, core::to_compact_json(list), "application/json");
            return;
        }
        if (request.method == "GET" && rest == "events") {
            auto stream = std::make_shared<EventStream>();
            // A new listener is first sent one window-created frame for each window already open,
            // so it can treat old and new windows alike.
            for (const auto& info : app->windows().list())
                stream->send(sse_frame("window-created", to_json(with_page_address(info)), "*"));
            {
                std::lock_guard lock(mutex);
                control_streams.push_back(stream);
            }
            return serve_stream(response, stream);
        }
        if (request.method == "GET" && rest == "clipboard") {
            // What the program last put on its clipboard as text, for drivers that check a copy.
            std::optional<std::string> text;
            if (auto* clipboard = app->facility<Clipboard>())
                text = clipboard->read_text();
            core::Json reply { { "text", text ? core::Json(*text) : core::Json(nullptr) } };
            send_as_is(response, core::to_compact_json(reply), "application/json");
            return;
        }
        if (request.method == "POST" && rest == "dialog-answers") {
            // The next file or folder dialog answers this path, or is cancelled for null.
            auto* dialogs = dynamic_cast<ScriptedFileDialogs*>(app->facility<FileDialogs>());
            // A body that is not JSON becomes null, fails the object test below and gets the same
            // 400 as a missing path.
            auto body = core::parse_json_value(request.body).value_or(nullptr);
            if (!dialogs || !body.is_object() || !body.contains("path") || !(body["path"].is_string() || body["path"].is_null()))
                return reply_error(response, 400, "Send {\"path\": a path or null}.");
            dialogs->push_answer(body["path"].is_string() ? std::optional<std::filesystem::path>(body["path"].get<std::string>())
                                                           : std::nullopt);
            response.set_content("null", "application/json");
            return;
        }
        constexpr std::string_view kWindows = "windows/";
        constexpr std::string_view kClose = "/close";
        if (request.method == "POST" && rest.starts_with(kWindows) && rest.ends_with(kClose)) {
            // The label is what remains between the two fixed parts: "windows/main/close" has 18
            // characters, and taking off 8 and 6 leaves "main". It is decoded afterwards, so a
            // label may contain characters that a path cannot.
            auto encoded = rest.substr(kWindows.size(), rest.size() - kWindows.size() - kClose.size());
            auto label = core::percent_decode(encoded).value_or("");
            auto* application = app;
            // Closing is left to the main thread. The reply confirms only that the request was
            // queued, not that the window has closed.
            jobs.send([application, label] { application->request_close(label); });
            response.set_content("null", "application/json");
            return;
        }
        reply_error(response, 404, "There is nothing at this address.");
    }

    // For a person who opened the control address: the windows, each a link to its page.
    void serve_control_page(httplib::Response& response)
    {
        std::string items;
        for (const auto& info : app->windows().list()) {
            auto shown = with_page_address(info);
            items += "<li><a href=\"" + html_escape(shown.url) + "\" target=\"_blank\" rel=\"noopener\">"
                + html_escape(shown.label) + "</a>" + (shown.visible ? "" : " (hidden)") + "</li>\n";
        }
        auto name = html_escape(app->context().identity.name);
        auto page = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + name
            + "</title></head>\n<body><h1>" + name + "</h1>\n<p>Open a window's page to use it in this browser. The program's main window is "
              "<b>main</b>.</p>\n<ul>\n"
            + items + "</ul>\n</body></html>\n";
        // The page lists addresses that hold window secrets, and these change whenever a window is
        // created again, so it must not be cached.
        response.set_header("Cache-Control", "no-store");
        // The page needs no script, style or image, and following its links is not affected by
        // this policy.
        response.set_header("Content-Security-Policy", "default-src 'none'");
        response.set_content(page, "text/html; charset=utf-8");
    }

    // Replaces the address in a copy of the info with the one this server gives the window. A
    // label that is not in the table keeps the address it came with.
    WindowInfo with_page_address(WindowInfo info)
    {
        std::lock_guard lock(mutex);
        if (auto found = windows.find(info.label); found != windows.end())
            info.url = page_address(found->second);
        return info;
    }

    // Fixed names are tested before the page files, so a page file called "events", or one below
    // "asset/", cannot be reached through this address.
    void route_window(const httplib::Request& request, httplib::Response& response, const std::string& label,
        const std::string& secret, const std::string& rest)
    {
        if (request.method == "POST" && rest.starts_with("ipc/"))
            return serve_call(request, response, label, rest.substr(4));
        if (request.method != "GET")
            return reply_error(response, 405, "That method is not served here.");
        if (rest == "events")
            return serve_window_events(response, label);
        if (rest.starts_with("asset/"))
            return serve_scoped_file(app->asset_scope(), request, response, rest.substr(6));
        serve_page(request, response, label, secret, rest);
    }

    // Carries one call from the page to the application and holds the connection thread until the
    // reply arrives. The status is 200 for JSON and bytes, and 400 for an error the command
    // returned.
    void serve_call(const httplib::Request& request, httplib::Response& response, const std::string& label,
        const std::string& encoded_command)
    {
        auto command = core::percent_decode(encoded_command);
        if (!command)
            return reply_error(response, 400, "The command name is not readable.");
        // Stays as constructed when the body is empty and not declared as bytes, so a call without
        // arguments is not a parse error.
        Payload payload;
        if (request.get_header_value("Content-Type").starts_with("application/octet-stream")) {
            payload = Payload(Bytes(request.body.begin(), request.body.end()));
        } else if (!request.body.empty()) {
            auto parsed = read_call_arguments(request.body);
            if (auto* refusal = std::get_if<std::string>(&parsed))
                return reply_error(response, 400, *refusal);
            payload = Payload(std::get<core::Json>(std::move(parsed)));
        }
        // Shared with the reply function, which may be called after this handler has given up
        // because the host is closing. The reply may be given only once, since setting a promise a
        // second time throws.
        auto promise = std::make_shared<std::promise<InvokeResponse>>();
        auto future = promise->get_future();
        Call call;
        call.command = *command;
        call.payload = std::move(payload);
        call.headers = lower_case_headers(request.headers);
        call.window_label = label;
        call.origin = CallOrigin { true, {} };
        if (request.has_header("x-invoke-key"))
            call.invoke_key = request.get_header_value("x-invoke-key");
        call.reply = [promise](InvokeResponse reply) { promise->set_value(std::move(reply)); };
        app->handle_call(std::move(call));
        ++waiting_calls;
        // Waits in short steps, so that a stop is noticed within about 20 ms even when no reply
        // ever comes.
        while (future.wait_for(20ms) != std::future_status::ready) {
            if (closing) {
                reply_error(response, 503, "Tovrenic is closing, so the call was not answered.");
                --waiting_calls;
                return;
            }
        }
        --waiting_calls;
        auto reply = future.get();
        response.set_header("Cache-Control", "no-store");
        if (auto* json = std::get_if<core::Json>(&reply))
            return send_as_is(response, core::to_compact_json(*json), "application/json");
        if (auto* bytes = std::get_if<Bytes>(&reply))
            return send_as_is(response, *bytes, "application/octet-stream");
        reply_error(response, 400, std::get<InvokeError>(reply).message);
    }

    void serve_window_events(httplib::Response& response, const std::string& label)
    {
        if (!app->permissions().allows(op::kEventListen, label, CallOrigin { true, {} }))
            return reply_error(response, 403, not_allowed_text(op::kEventListen));
        auto stream = std::make_shared<EventStream>();
        {
            // The lookup and the registration share one lock with destroy(). A stream is therefore
            // either registered in time to be closed with its window, or refused because the
            // window is gone.
            std::lock_guard lock(mutex);
            auto found = windows.find(label);
            if (found == windows.end())
                return reply_error(response, 404, "That window is not open.");
            found->second.streams.push_back(stream);
        }
        serve_stream(response, stream);
    }

    // Serves one file from the asset table. The index page is unpacked, given the bridge script
    // and sent fresh each time; other files go out unchanged.
    void serve_page(const httplib::Request& request, httplib::Response& response, const std::string& label,
        const std::string& secret, const std::string& rest)
    {
        StoredAsset stored;
        try {
            stored = app->context().assets->find("/" + rest);
        } catch (const std::exception& error) {
            return reply_error(response, 404, error.what());
        }
        auto type = stored.mime_type;
        if (type.starts_with("text/") || type == "application/json")
            type += "; charset=utf-8";
        std::string nonce;
        // Decided by the key the table returned, not by the path asked for. Each response gets a
        // new nonce, used both in the policy header and on the inserted script, so the two must
        // come from the same request.
        if (stored.key == "/index.html")
            nonce = core::random_hex(16);
        if (app->context().security.content_policy)
            response.set_header("Content-Security-Policy", app->content_policy().header_value({}, nonce));
        // A hashed bundle may be kept for a year (365 days of 86400 seconds), since new content
        // gets a new name. With "no-cache" the browser may store the other files but must ask
        // again before it uses them.
        if (stored.key != "/index.html") {
            // Every other file is sent as the table stores it to a client that reads Brotli.
            response.set_header("Cache-Control", is_hashed_bundle(stored.key) ? "max-age=31536000, immutable" : "no-cache");
            // The same address has a Brotli and a plain form, so a cache has to tell them apart by
            // the request's Accept-Encoding.
            response.set_header("Vary", "Accept-Encoding");
            if (accepts_brotli(request.get_header_value("Accept-Encoding"))) {
                response.set_header("Content-Encoding", "br");
                auto bytes = stored.brotli;
                return response.set_content_provider(bytes.size(), type,
                    [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                        return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
                    });
            }
            return send_as_is(response, brotli_decode(stored.brotli), type);
        }
        // The script can only be inserted into plain text, so this page is unpacked even for
        // clients that read Brotli.
        auto decoded = brotli_decode(stored.brotli);
        std::string body(decoded.begin(), decoded.end());
        auto prefix = page_prefix(secret);
        // The three addresses lie below the window's own secret, which is how route() later knows
        // the window a call, stream or file request belongs to.
        BridgeSettings bridge { label, std::string(app->host().os_name()), app->invoke_key(), prefix + "ipc/",
            prefix + "events", prefix + "asset/", true, true, {} };
        insert_bridge(body, bridge_script(bridge), nonce);
        // The page now contains the invoke key and the window's secret, so no cache may keep it.
        response.set_header("Cache-Control", "no-store");
        send_as_is(response, std::move(body), type);
    }
};

// The constructing thread is remembered as the main thread, so run_loop() has to be called on that
// same thread for on_main_thread() to be right.
BrowserHost::BrowserHost(BrowserHostOptions options)
    : m_options(std::move(options))
    , m_main_thread(std::this_thread::get_id())
    , m_server(std::make_unique<Server>())
{
    // 18 bytes are 144 bits, which make 24 base64url characters with no padding.
    m_server->control_secret = core::base64url_encode(core::random_bytes(18));
}

// stop() has already run if run_loop() returned normally. The second run finds no thread to join
// and skips the server part.
BrowserHost::~BrowserHost()
{
    stop();
}

// Can be called from any thread; the work runs later in run_loop(), one job at a time. Jobs still
// queued when the host stops are dropped without being run.
void BrowserHost::post(std::function<void()> work)
{
    m_server->jobs.send(std::move(work));
}

bool BrowserHost::on_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

void BrowserHost::quit(int exit_code)
{
    m_exit_code = exit_code;
    m_quit = true;
    // The empty job wakes the loop, which might otherwise sleep up to 200 ms before it looks at
    // m_quit.
    m_server->jobs.send([] { });
}

std::string BrowserHost::origin() const
{
    return "http://" + m_server->authority;
}

// Meaningful only after attach(), because the authority is empty before that. Holding this address
// is what gives access to the control paths.
std::string BrowserHost::control_url() const
{
    return origin() + "/control/" + m_server->control_secret + "/";
}

// Gives an empty string for a label that is not open, which run_loop() uses to leave out the
// announced line.
std::string BrowserHost::page_url(const std::string& label) const
{
    std::lock_guard lock(m_server->mutex);
    auto found = m_server->windows.find(label);
    return found == m_server->windows.end() ? std::string() : m_server->page_address(found->second);
}

// The order matters: the port is bound first, the authority is made from it, and only then does
// the server thread start, since every request is compared with the authority.
void BrowserHost::attach(Application& app)
{
    auto& server = *m_server;
    server.app = &app;
    // 4 GiB, a ceiling for the server as a whole. The limits for single commands are applied by
    // the pre-routing handler below.
    server.http.set_payload_max_length(4ull * 1024 * 1024 * 1024);
    // Each reply would otherwise wait for the client's delayed acknowledgement of the last one.
    server.http.set_tcp_nodelay(true);
    // Runs once the head is read and before any of the body is: every refusal here costs no memory.
    server.http.set_pre_routing_handler([&server](const httplib::Request& request, httplib::Response& response) {
        if (!server.allowed_address(request)) {
            reply_error(response, 403, "The request was refused: it did not come from this program's own address.");
        } else if (!server.refuse_before_body(request, response)) {
            // Unhandled lets the server read the body and go on to the handlers registered below.
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // The unread body must not be taken for a next request.
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    auto handler = [&server](const httplib::Request& request, httplib::Response& response) {
        server.route(request, response);
    };
    // One pattern takes every path, so that route() alone decides what an address means.
    server.http.Get(".*", handler);
    server.http.Post(".*", handler);
    if (m_options.port > 0) {
        if (!server.http.bind_to_port("127.0.0.1", m_options.port))
            throw core::AppError("Could not listen on 127.0.0.1:" + std::to_string(m_options.port) + ".");
        m_port = m_options.port;
    } else {
        m_port = server.http.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw core::AppError("Could not listen on a port of 127.0.0.1.");
    }
    server.http.widen_backlog();
    server.authority = "127.0.0.1:" + std::to_string(m_port);
    server.own_port = core::OwnPort(static_cast<uint16_t>(m_port));
    m_server_thread = std::thread([&server] {
        core::set_current_thread_name("browser-host");
        server.http.listen_after_bind();
    });
    // A stop before the server runs would be lost and leave its thread accepting forever.
    for (int waited = 0; !server.http.is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(1ms);
}

int BrowserHost::run_loop()
{
    // Before the control line: a driver may signal the program as soon as it has read it.
    if (m_options.exit_on_signals)
        exit_on_signals();
    std::vector<std::string> lines { "control: " + control_url() };
    if (!m_options.announced_window.empty()) {
        if (auto address = page_url(m_options.announced_window); !address.empty())
            lines.push_back(m_options.announced_window + ": " + address);
    }
    for (const auto& line : lines) {
        // Without a callback the lines go to standard output, and std::endl flushes each one so
        // that a driver reading through a pipe sees it immediately.
        if (m_options.announce) {
            m_options.announce(line);
        } else {
            std::cout << line << std::endl;
        }
    }
    m_server->app->loop_ready();
    while (!m_quit) {
        // Signals are looked at between jobs, so an idle loop reacts within about 200 ms, and a
        // long job delays the reaction until it ends.
        if (m_options.exit_on_signals && g_signal.exchange(0) != 0) {
            m_server->app->exit(0);
            continue;
        }
        auto job = m_server->jobs.receive_for(200ms);
        if (!job)
            continue;
        // A job that throws is reported and the loop goes on, so one failed task does not end the
        // program.
        try {
            (*job)();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: %s\n", error.what());
        }
    }
    stop();
    return m_exit_code;
}

// Ends things in the order in which they depend on each other: jobs, streams, waiting calls, then
// the server and its thread. Streams have to be closed before the join, since their handlers would
// otherwise go on sending keep-alives.
void BrowserHost::stop()
{
    auto& server = *m_server;
    server.closing = true;
    server.jobs.close();
    // Empties the queue, which also releases whatever the unrun jobs had captured.
    while (server.jobs.try_receive()) { }
    {
        std::lock_guard lock(server.mutex);
        for (auto& stream : server.control_streams)
            stream->close();
        for (auto& [label, window] : server.windows) {
            for (auto& stream : window.streams)
                stream->close();
        }
    }
    // The calls still waiting get their answer before the server stops writing.
    bool answering = server.waiting_calls > 0;
    // At most 100 rounds of 10 ms, so handlers that do not finish delay the stop by about one
    // second.
    for (int waited = 0; server.waiting_calls > 0 && waited < 100; ++waited)
        std::this_thread::sleep_for(10ms);
    // Their replies are written once the handlers have returned.
    if (answering)
        std::this_thread::sleep_for(50ms);
    if (m_server_thread.joinable()) {
        server.http.stop();
        m_server_thread.join();
        server.http.finish();
    }
}

// Registers the window and writes its address and scale back into `info` for the caller. The lock
// ends before announce(), which takes it again.
void BrowserHost::create(const WindowAttributes& attributes, WindowInfo& info)
{
    PageWindow window;
    // A new secret for every window, so the address of a closed window does not lead to a later
    // one with the same label.
    window.secret = core::base64url_encode(core::random_bytes(18));
    window.fragment = split_fragment(attributes.url, window.remote);
    info.scale = 1;
    {
        std::lock_guard lock(m_server->mutex);
        info.url = m_server->page_address(window);
        window.info = info;
        if (!window.remote)
            m_server->label_by_secret[window.secret] = info.label;
        m_server->windows[info.label] = std::move(window);
    }
    m_server->announce("window-created", info);
}

// The address in the given info is replaced by the served one before it is stored and announced.
void BrowserHost::update(const WindowInfo& info)
{
    WindowInfo announced = info;
    {
        std::lock_guard lock(m_server->mutex);
        auto found = m_server->windows.find(info.label);
        // A label can be used again after its window has closed. Comparing the instance keeps a
        // late update for the old window from changing the new one.
        if (found == m_server->windows.end() || found->second.info.instance != info.instance)
            return;
        announced.url = m_server->page_address(found->second);
        found->second.info = announced;
    }
    m_server->announce("window-changed", announced);
}

// After this the window's secret is unknown, so later requests from its page get a 404. The
// control streams are told with the last info stored here, not the one passed in.
void BrowserHost::destroy(const WindowInfo& info)
{
    WindowInfo announced = info;
    {
        std::lock_guard lock(m_server->mutex);
        auto found = m_server->windows.find(info.label);
        if (found == m_server->windows.end() || found->second.info.instance != info.instance)
            return;
        announced = found->second.info;
        m_server->label_by_secret.erase(found->second.secret);
        // The handlers hold their own references to the streams, so closing them comes first;
        // erasing the window alone would leave those responses open.
        for (auto& stream : found->second.streams)
            stream->close();
        m_server->windows.erase(found);
    }
    m_server->announce("window-closed", announced);
}

// Queues an event for the pages of one window. Nothing is kept for later: without an open window
// or a listening page the event is lost, which reaches() lets a caller check beforehand.
void BrowserHost::deliver(const std::string& window_label, const std::string& event, const core::Json& payload,
    const std::optional<std::string>& target)
{
    std::lock_guard lock(m_server->mutex);
    auto found = m_server->windows.find(window_label);
    if (found == m_server->windows.end())
        return;
    auto frame = sse_frame(event, payload, target.value_or("*"));
    auto& streams = found->second.streams;
    for (const auto& stream : streams)
        stream->send(frame);
    std::erase_if(streams, [](const auto& stream) { return stream->is_closed(); });
}

bool BrowserHost::reaches(const std::string& window_label) const
{
    std::lock_guard lock(m_server->mutex);
    auto found = m_server->windows.find(window_label);
    if (found == m_server->windows.end())
        return false;
    // Closed streams stay in the list until the next deliver(), so a list that is not empty does
    // not yet mean that a page is listening.
    const auto& streams = found->second.streams;
    return std::any_of(streams.begin(), streams.end(), [](const auto& stream) { return !stream->is_closed(); });
}

// This clipboard lives in memory, and the control path "clipboard" reads its text back.
std::unique_ptr<Clipboard> BrowserHost::make_clipboard()
{
    return std::make_unique<MemoryClipboard>();
}

// The control path "dialog-answers" casts to this type and would answer 400 if another kind of
// dialogs were made here.
std::unique_ptr<FileDialogs> BrowserHost::make_file_dialogs()
{
    return std::make_unique<ScriptedFileDialogs>();
}

std::unique_ptr<GlobalShortcuts> BrowserHost::make_global_shortcuts(GlobalShortcuts::Handler handler)
{
    return std::make_unique<VirtualGlobalShortcuts>(std::move(handler));
}

}
