#include "account/browser_sign_in.h"

#include "account/account_changes.h"
#include "account/auth_api.h"
#include "account/auth_window.h"
#include "account/site_url.h"
#include "account/token_broker.h"
#include "core/app_error.h"
#include "core/encoding.h"
#include "core/file_descriptor.h"
#include "core/random.h"
#include "core/text.h"
#include "core/url.h"

#include <openssl/sha.h>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace tovrenic::account {

namespace {

constexpr size_t kReadBuffer = 4096;
constexpr auto kReceiveLimit = std::chrono::seconds(5);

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

std::string handle_connection(int connection)
{
    timeval limit { static_cast<time_t>(kReceiveLimit.count()), 0 };
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::array<char, kReadBuffer> buffer {};
    auto count = ::recv(connection, buffer.data(), buffer.size(), 0);
    return std::string(buffer.data(), count > 0 ? static_cast<size_t>(count) : 0);
}

// Binds the listener to 127.0.0.1 at a port the system picks; answers the port.
uint16_t open_listener(const core::FileDescriptor& socket)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(socket.get(), 16) != 0)
        throw core::AppError("Could not start signing in: " + std::string(std::strerror(errno)));
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw core::AppError(std::strerror(errno));
    socklen_t length = sizeof(address);
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw core::AppError(std::strerror(errno));
    return ntohs(address.sin_port);
}

}

std::string random_token(size_t byte_count)
{
    try {
        return core::base64url_encode(core::random_bytes(byte_count));
    } catch (const std::exception&) {
        throw core::AppError("Could not start signing in (no randomness)");
    }
}

std::string code_challenge(const std::string& verifier)
{
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return core::base64url_encode(digest);
}

std::string sign_in_address(const std::string& site, uint16_t port, const std::string& state,
    const std::string& challenge, const std::string& device)
{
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
    for (auto& [key, value] : core::form_urldecode(url->query.value_or(""))) {
        if (key == "code")
            code = value;
        else if (key == "state")
            state = value;
    }
    if (!state || *state != expected_state || !code)
        return std::nullopt;
    if (code->size() < 16 || code->size() > 200 || !std::all_of(code->begin(), code->end(), is_code_character))
        return std::nullopt;
    return code;
}

CallbackResult wait_for_sign_in_callback(
    Cloud& cloud, int listener, const std::string& expected_state, uint64_t attempt)
{
    core::FileDescriptor owned(listener);
    auto started = cloud.now();
    while (true) {
        if (cloud.sign_in_attempt.load() != attempt)
            return CallbackFailure { "Sign-in was cancelled" };
        if (cloud.now() - started > kCallbackWaitLimit)
            return CallbackFailure { "Sign-in timed out. Choose Sign in to try again." };
        int connection = ::accept4(owned.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                std::this_thread::sleep_for(kCallbackPause);
                continue;
            }
            return CallbackFailure { "Sign-in listener failed: " + std::string(std::strerror(errno)) };
        }
        core::FileDescriptor accepted(connection);
        // The accepted socket must block for its receive time-out to apply.
        int flags = ::fcntl(connection, F_GETFL);
        if (flags >= 0)
            ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
        auto code = accepted_callback_code(handle_connection(connection), expected_state);
        answer(connection, code.has_value());
        if (code)
            return CallbackCode { *code };
    }
}

void finish_sign_in(Cloud& cloud, const CallbackResult& callback, const std::string& verifier, const std::string& site,
    uint64_t attempt)
{
    try {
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
        try {
            exchanged = read_exchanged(response.body);
        } catch (const std::exception&) {
            throw core::AppError("Tovrenic returned an unreadable sign-in");
        }
        if (exchanged.token.empty())
            throw core::AppError("Tovrenic returned an empty sign-in");
        store_session_token(site, exchanged.token);
    } catch (const core::AppError& error) {
        if (cloud.sign_in_attempt.load() == attempt && cloud.hooks.emit)
            cloud.hooks.emit(kSignInErrorEvent, core::Json(error.what()));
        return;
    }
    clear_token_cache(cloud);
    cloud.memberships_stale = true;
    fetch_session(cloud);
    emit_account_changed(cloud);
    if (cloud.hooks.focus_main) {
        try {
            cloud.hooks.focus_main();
        } catch (const std::exception&) {
        }
    }
}

void sign_in(Cloud& cloud)
{
    if (!detect_auth_backend(cloud)) {
        open_auth_window(cloud, true);
        eval_in_auth_window(cloud, std::string(kRequestTokenScript));
        return;
    }
    auto site = snapshot_cloud_settings(cloud).webUrl;
    uint64_t attempt = cloud.sign_in_attempt.fetch_add(1) + 1;
    auto verifier = random_token(48);
    auto challenge = code_challenge(verifier);
    auto state = random_token(24);
    core::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto port = open_listener(listener);
    auto address = sign_in_address(site, port, state, challenge, device_name());
    if (!core::parse_url(address))
        throw core::AppError(address + " is not a valid URL");
    try {
        if (!cloud.hooks.open_url)
            throw core::AppError("this build has no URL opener");
        cloud.hooks.open_url(address);
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Could not open the browser: ") + error.what());
    }
    int socket = listener.release();
    cloud.start_sign_in_thread([&cloud, socket, state, verifier, site, attempt] {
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
}

}
