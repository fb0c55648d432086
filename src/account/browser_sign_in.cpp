/*
 * Signs a person in through the system browser, or through the sign-in window when
 * detect_auth_backend says no. sign_in opens a loopback listener, sends the browser to the site
 * with the port, a random state and a digest of a secret verifier, and gives the listener to a
 * thread. There wait_for_sign_in_callback waits for a request with the right state and a code, and
 * finish_sign_in trades code and verifier for a session token and re-reads the account. Starting
 * or cancelling raises cloud.sign_in_attempt, which makes a listener with an older number give up.
 */
#include "account/browser_sign_in.h"

#include "account/account_changes.h"
#include "account/auth_api.h"
#include "account/auth_window.h"
#include "account/site_url.h"
#include "account/token_broker.h"
#include "core/app_error.h"
#include "core/command_deadline.h"
#include "core/encoding.h"
#include "core/file_descriptor.h"
#include "core/own_ports.h"
#include "core/random.h"
#include "core/text.h"
#include "core/url.h"

#include <openssl/sha.h>

#include <arpa/inet.h>
#include <array>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace tovrenic::account {

namespace {

constexpr size_t kReadBuffer = 4096;
// A connection that has not sent its request in this long is closed.
constexpr auto kReceiveLimit = std::chrono::seconds(5);
// A request head longer than this is judged as far as it came.
constexpr size_t kMaxRequestBytes = 16 * 1024;
// Bounds the sockets held open at once; past it the oldest connection is dropped.
constexpr size_t kMaxPendingConnections = 32;

constexpr std::string_view kSignedInPage
    = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tovrenic</title></head>"
      "<body style=\"font-family:-apple-system,system-ui,sans-serif;display:grid;place-items:center;height:100vh;"
      "margin:0;background:#f6f8fc;color:#0f172a\"><div style=\"text-align:center\"><h1 style=\"font-size:20px\">"
      "You're signed in</h1><p style=\"color:#64748b\">Go back to Tovrenic. You can close this tab.</p></div>"
      "</body></html>";

constexpr std::string_view kRefusedPage
    = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tovrenic</title></head>"
      "<body style=\"font-family:-apple-system,system-ui,sans-serif;display:grid;place-items:center;height:100vh;"
      "margin:0\"><p>This sign-in didn't come from Tovrenic. Start again from the app.</p></body></html>";

// The base64url alphabet, without padding.
bool is_code_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view first_line(std::string_view text)
{
    auto end = text.find('\n');
    if (end == std::string_view::npos)
        return text;
    auto line = text.substr(0, end);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

void answer(int connection, bool accepted)
{
    write_http_response(connection, accepted ? "200 OK" : "400 Bad Request", accepted ? kSignedInPage : kRefusedPage);
}

// A connection the listener has accepted and is reading a request from.
struct PendingConnection {
    // Owns the accepted socket, so erasing the entry from the list closes the connection.
    std::unique_ptr<core::FileDescriptor> socket;
    std::string received;
    std::chrono::steady_clock::time_point since;
};

// A blank line ends the head, with bare line feeds accepted too. The size bound makes this true
// for a client that never sends one, so the received text cannot grow without end.
bool has_whole_head(const std::string& received)
{
    return received.find("\r\n\r\n") != std::string::npos || received.find("\n\n") != std::string::npos
        || received.size() >= kMaxRequestBytes;
}

uint16_t listener_port(int listener)
{
    sockaddr_in address {};
    socklen_t length = sizeof(address);
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Answers one whole request, blocking for at most the send limit; answers the code it carried.
std::optional<std::string> answer_request(
    PendingConnection& connection, const std::string& expected_state, uint16_t port)
{
    int fd = connection.socket->get();
    // Accepted sockets are non-blocking for the read loop. Blocking is turned back on here so that
    // the page is not cut short by a full send buffer, and the send timeout keeps a client that
    // does not read from holding up the loop.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit { static_cast<time_t>(kReceiveLimit.count()), 0 };
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    // The Host line is judged first, so a request addressed to another name gets the refusal page
    // even when its state and code are right.
    auto code = callback_host_allowed(connection.received, port)
        ? accepted_callback_code(connection.received, expected_state)
        : std::nullopt;
    answer(fd, code.has_value());
    return code;
}

}

bool callback_host_allowed(std::string_view request, uint16_t port)
{
    auto text = core::to_valid_utf8(request);
    std::string_view rest = text;
    // Past the request line, up to the blank line.
    auto end = rest.find('\n');
    while (end != std::string_view::npos) {
        rest.remove_prefix(end + 1);
        end = rest.find('\n');
        auto line = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto name = line.substr(0, colon);
        // Header names ignore case, so ASCII letters are lowered by hand, independent of the
        // locale.
        bool is_host = name.size() == 4 && std::equal(name.begin(), name.end(), "host", [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
        if (!is_host)
            continue;
        auto value = core::trim_white_space(line.substr(colon + 1));
        auto suffix = ":" + std::to_string(port);
        return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
    }
    return false;
}

namespace {

// Binds the listener to 127.0.0.1 at a port the system picks; answers the port.
uint16_t open_listener(const core::FileDescriptor& socket)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname reads back below.
    address.sin_port = 0;
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(socket.get(), 16) != 0)
        throw core::AppError("Could not start signing in: " + std::string(std::strerror(errno)));
    // The waiting loop accepts until no connection is left; on a blocking listener that last
    // accept would hang and cancelling would go unnoticed.
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw core::AppError(std::strerror(errno));
    socklen_t length = sizeof(address);
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw core::AppError(std::strerror(errno));
    return ntohs(address.sin_port);
}

}

// The text is longer than the byte count, as base64url turns three bytes into four characters: 24
// bytes give 32 characters and 48 give 64.
std::string random_token(size_t byte_count)
{
    try {
        return core::base64url_encode(core::random_bytes(byte_count));
    } catch (const std::exception&) {
        throw core::AppError("Could not start signing in (no randomness)");
    }
}

// Hashes the verifier's characters as they are sent, not the random bytes behind them, since the
// site repeats this on the text it gets in the exchange.
std::string code_challenge(const std::string& verifier)
{
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return core::base64url_encode(digest);
}

std::string sign_in_address(const std::string& site, uint16_t port, const std::string& state,
    const std::string& challenge, const std::string& device)
{
    // The state comes back in the callback and must match there. Only the digest of the verifier
    // goes through the browser; the verifier itself is kept for the exchange. S256 names the
    // SHA-256 digest made by code_challenge.
    return without_trailing_slashes(site) + "/desktop/sign-in?"
        + core::form_urlencode({ { "port", std::to_string(port) }, { "state", state }, { "code_challenge", challenge },
            { "code_challenge_method", "S256" }, { "device", device } });
}

std::string_view signed_in_page()
{
    return kSignedInPage;
}

std::string_view refused_page()
{
    return kRefusedPage;
}

// Takes a code only from a GET of /callback whose state equals the expected one; other paths,
// methods or states give none and leave the sign-in waiting.
std::optional<std::string> accepted_callback_code(std::string_view request, const std::string& expected_state)
{
    auto text = core::to_valid_utf8(request);
    auto line = core::split_at_white_space(first_line(text));
    // The request target is a path on this listener; the address is read as one on it.
    if (line.size() < 2 || line[0] != "GET" || !line[1].starts_with('/'))
        return std::nullopt;
    auto url = core::parse_url("http://127.0.0.1" + std::string(line[1]));
    if (!url || url->host != "127.0.0.1" || url->path != "/callback")
        return std::nullopt;
    std::optional<std::string> code;
    std::optional<std::string> state;
    // A repeated key is not refused; its last value counts, so code=a followed by code=b reads as
    // b.
    for (auto& [key, value] : core::form_urldecode(url->query.value_or(""))) {
        if (key == "code")
            code = value;
        else if (key == "state")
            state = value;
    }
    if (!state || *state != expected_state || !code)
        return std::nullopt;
    // The code goes into the exchange request, so only 16 to 200 base64url characters are let
    // through.
    if (code->size() < 16 || code->size() > 200 || !std::all_of(code->begin(), code->end(), is_code_character))
        return std::nullopt;
    return code;
}

CallbackResult wait_for_sign_in_callback(
    Cloud& cloud, int listener, const std::string& expected_state, uint64_t attempt)
{
    // Takes over the listener, which is closed on every way out of this function, thrown errors
    // included.
    core::FileDescriptor owned(listener);
    auto port = listener_port(owned.get());
    auto started = cloud.now();
    // Every connection is read as its bytes come, so idle ones never hold up the browser's.
    std::vector<PendingConnection> pending;
    while (true) {
        // Checked once a round, so a cancelled or replaced attempt stops at the latest after the
        // current poll pause and the answers under way.
        if (cloud.sign_in_attempt.load() != attempt)
            return CallbackFailure { "Sign-in was cancelled" };
        if (cloud.now() - started > kCallbackWaitLimit)
            return CallbackFailure { "Sign-in timed out. Choose Sign in to try again." };
        // Slot 0 is the listener and slot index + 1 belongs to pending[index]. The list is rebuilt
        // each round, and pending must not gain entries until the slots have been read.
        std::vector<pollfd> watched { { owned.get(), POLLIN, 0 } };
        for (const auto& connection : pending)
            watched.push_back({ connection.socket->get(), POLLIN, 0 });
        // The timeout matters even when nothing arrives: it brings the loop back to the checks for
        // cancelling, the overall limit and stale connections.
        int ready = ::poll(watched.data(), watched.size(), static_cast<int>(kCallbackPause.count()));
        if (ready < 0 && errno != EINTR)
            return CallbackFailure { "Sign-in listener failed: " + std::string(std::strerror(errno)) };
        auto now = std::chrono::steady_clock::now();
        // Goes from the back, because erasing an entry shifts only the ones after it; those not
        // yet visited still match their slots in watched.
        for (size_t index = pending.size(); index-- > 0;) {
            auto& connection = pending[index];
            bool done = false;
            // Hang-ups and errors are read as well, so that recv reports them and the connection
            // is dropped instead of waking poll again and again.
            if (ready > 0 && (watched[index + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                std::array<char, kReadBuffer> buffer {};
                auto count = ::recv(connection.socket->get(), buffer.data(), buffer.size(), 0);
                if (count > 0) {
                    connection.received.append(buffer.data(), static_cast<size_t>(count));
                    if (has_whole_head(connection.received)) {
                        if (auto code = answer_request(connection, expected_state, port))
                            return CallbackCode { *code };
                        // A refused request ends only its own connection. Stray requests, such as
                        // a browser asking for an icon, leave the sign-in waiting for the real
                        // callback.
                        done = true;
                    }
                } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    // The peer closed or the read failed before a whole head came, so the
                    // connection is dropped without an answer. The excluded errors only mean that
                    // there is nothing to read yet.
                    done = true;
                }
            }
            if (!done && now - connection.since > kReceiveLimit) {
                // What came so far is judged as the request: a silent connection gets the rejection page.
                if (auto code = answer_request(connection, expected_state, port))
                    return CallbackCode { *code };
                done = true;
            }
            if (done)
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
        }
        // New connections are taken after the pending ones were handled, since they have no slot
        // in this round's watched list; their bytes are read from the next round on.
        if (ready > 0 && (watched[0].revents & POLLIN)) {
            while (true) {
                int connection = ::accept4(owned.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection < 0) {
                    // None of these is a fault of the listener: the queue is empty, a signal came,
                    // or one client left before it was accepted. The next poll picks up whatever
                    // is still waiting.
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                        break;
                    return CallbackFailure { "Sign-in listener failed: " + std::string(std::strerror(errno)) };
                }
                // The oldest waiting connection makes room for a new one.
                if (pending.size() >= kMaxPendingConnections)
                    pending.erase(pending.begin());
                pending.push_back({ std::make_unique<core::FileDescriptor>(connection), {}, now });
            }
        }
    }
}

void finish_sign_in(Cloud& cloud, const CallbackResult& callback, const std::string& verifier, const std::string& site,
    uint64_t attempt)
{
    // Once the browser has answered, the exchange and the reads after it share one deadline, as a
    // command's calls do.
    core::CommandDeadline deadline;
    try {
        // A failed wait is thrown here so that it ends in the same handler, and the same error
        // event, as a failed exchange.
        if (auto* failure = std::get_if<CallbackFailure>(&callback))
            throw core::AppError(failure->text);
        core::HttpRequest request;
        request.method = "POST";
        request.url = auth_api_url(site, "/desktop/exchange");
        request.headers.push_back({ "Content-Type", "application/json" });
        request.body = core::to_compact_json(
            { { "code", std::get<CallbackCode>(callback).code }, { "codeVerifier", verifier } });
        auto response = send_request(cloud, request);
        if (!response.ok())
            throw core::AppError(auth_error_message(response));
        Exchanged exchanged;
        // The handler below takes only AppError, so the reader's std::runtime_error is turned into
        // one.
        try {
            exchanged = read_exchanged(response.body);
        } catch (const std::exception&) {
            throw core::AppError("Tovrenic returned an unreadable sign-in");
        }
        if (exchanged.token.empty())
            throw core::AppError("Tovrenic returned an empty sign-in");
        store_session_token(site, exchanged.token);
    } catch (const core::AppError& error) {
        // Only the current attempt may report. After a cancel or a newer sign-in the number has
        // moved on and the old thread ends silently, so its error does not appear over the new
        // attempt.
        if (cloud.sign_in_attempt.load() == attempt && cloud.hooks.emit)
            cloud.hooks.emit(kSignInErrorEvent, core::Json(error.what()));
        return;
    }
    // The order counts: the new session is stored by now, tokens cached under an earlier one are
    // dropped, and only then is the account read and announced.
    clear_token_cache(cloud);
    cloud.memberships_stale = true;
    fetch_session(cloud);
    emit_account_changed(cloud);
    if (cloud.hooks.focus_main) {
        // The sign-in is complete at this point, so failing to bring the main window forward is
        // not reported as an error.
        try {
            cloud.hooks.focus_main();
        } catch (const std::exception&) {
        }
    }
}

void sign_in(Cloud& cloud)
{
    // Without that backend the site signs in inside the window. The script asks its page for a
    // token, and this returns at once; the reply arrives later through auth_token_ready.
    if (!detect_auth_backend(cloud)) {
        open_auth_window(cloud, true);
        eval_in_auth_window(cloud, std::string(kRequestTokenScript));
        return;
    }
    auto site = snapshot_cloud_settings(cloud).webUrl;
    // fetch_add answers the old value, so the added one gives this attempt's own number: a counter
    // at 4 becomes 5 and attempt is 5. A listener still running as 4 sees the difference and
    // stops.
    uint64_t attempt = cloud.sign_in_attempt.fetch_add(1) + 1;
    auto verifier = random_token(48);
    auto challenge = code_challenge(verifier);
    auto state = random_token(24);
    // Held by its owner until the thread is about to start, so an error in the steps before that
    // closes the socket.
    core::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto port = open_listener(listener);
    auto address = sign_in_address(site, port, state, challenge, device_name());
    if (!core::parse_url(address))
        throw core::AppError(address + " is not a valid URL");
    // The listener answers from the start, whatever the browser does and however long it takes.
    int socket = listener.release();
    // Shared with the task below, so it lives as long as the task that listens on the port, not
    // just until this function returns.
    auto own_port = std::make_shared<core::OwnPort>(port);
    cloud.start_sign_in_thread([&cloud, socket, state, verifier, site, attempt, own_port] {
        // The listener owns the socket from here; should it fail in a way it does not report,
        // the person still learns that the sign-in ended.
        CallbackResult callback = CallbackFailure { "Sign-in stopped" };
        try {
            callback = wait_for_sign_in_callback(cloud, socket, state, attempt);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: the sign-in listener failed: %s\n", error.what());
        } catch (...) {
        }
        finish_sign_in(cloud, callback, verifier, site, attempt);
    });
    // Told from the opener's own thread, which may outlast this state: it holds only the hook.
    auto waiting = [emit = cloud.hooks.emit, address](const std::optional<std::string>& browser_failure) {
        if (!emit)
            return;
        emit(kSignInWaitingEvent,
            core::Json { { "address", address },
                { "browserFailure", browser_failure ? core::Json(*browser_failure) : core::Json(nullptr) } });
    };
    // Announced before the browser is tried, so the address can be shown at once. If opening
    // fails, the same event is sent again with the reason in browserFailure.
    waiting(std::nullopt);
    try {
        if (!cloud.hooks.open_url)
            throw core::AppError("this build has no URL opener");
        // Never waits for the browser: a failure to start it is told when it is known.
        cloud.hooks.open_url(address, [waiting](const std::string& failure) { waiting(failure); });
    } catch (const std::exception& error) {
        // A browser that cannot be opened does not end the attempt: the listener keeps waiting,
        // and the announced address can still be opened by hand.
        waiting(std::string(error.what()));
    }
}

// Only moves the number on. The waiting thread notices in its next round, closes its listener and,
// being out of date, sends no error event.
void cancel_sign_in(Cloud& cloud)
{
    cloud.sign_in_attempt.fetch_add(1);
}

}
