#pragma once

#include "core/app_error.h"
#include "core/byte_budget.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace tovrenic::core {

struct HttpHeader {
    std::string name;
    std::string value;
};

// How long a transfer may move less than its minimum rate before it is given up as stalled.
inline constexpr std::chrono::milliseconds kDefaultStallLimit { 30'000 };
// The rate a transfer (a streamed reply, a file body or a large body) must keep up: less than
// this for the whole stall limit is a stall.
inline constexpr uint64_t kMinTransferRate = 16 * 1024;
// The longest a call (a kept reply and a small body) may take as a whole.
inline constexpr std::chrono::milliseconds kDefaultCallDeadline { 120'000 };
// The longest a long call (one that asks the far end to generate something) may take as a whole.
inline constexpr std::chrono::milliseconds kDefaultLongCallDeadline { 600'000 };
// A request body longer than this makes the request a transfer rather than a call.
inline constexpr uint64_t kMaxCallBodyBytes = 1024 * 1024;

// Environment variables that shorten the limits above, read when a client is made; for tests
// that need a stalled or dripping server to be given up on quickly. Whole milliseconds.
inline constexpr const char* kTestCallDeadlineVariable = "TOVRENIC_TEST_CALL_DEADLINE_MS";
inline constexpr const char* kTestStallLimitVariable = "TOVRENIC_TEST_STALL_LIMIT_MS";
inline constexpr const char* kTestLongCallDeadlineVariable = "TOVRENIC_TEST_LONG_CALL_DEADLINE_MS";

// A request body streamed from an open file as it is sent: `length` bytes from `offset`. The file
// descriptor stays the caller's and must stay open for the request.
struct HttpFileBody {
    int fd { -1 };
    uint64_t offset { 0 };
    uint64_t length { 0 };
};

// The file of an HttpFileBody could not be read, or ended before the body's length ("early eof").
// Its text is a file error ("File error: ..."); the transfer stops without a response.
class HttpBodyFileError : public AppError {
public:
    explicit HttpBodyFileError(const std::string& detail)
        : AppError(AppError::file(detail))
    {
    }
};

// A connection was about to be made to an address the request's `allow_address` refused; nothing
// was sent to it.
class HttpAddressRefused : public AppError {
public:
    explicit HttpAddressRefused(const std::string& text)
        : AppError(text)
    {
    }
};

struct HttpRequest {
    std::string method { "GET" };
    std::string url;
    std::vector<HttpHeader> headers;
    // Sent with its exact Content-Length; a PUT always carries one (an empty body as
    // "Content-Length: 0"). A POST without a Content-Type header of its own goes as a form; no
    // other method gets a content type it was not given.
    std::string body;
    // Sent instead of `body` when present, read from the file piece by piece and never held whole.
    std::optional<HttpFileBody> file_body;
    // A bound on the whole exchange; zero means none. Unset, a call gets the client's call
    // deadline and a transfer none: a transfer is bounded by its rate instead, so a long one is
    // never cut while it moves.
    std::optional<std::chrono::milliseconds> timeout;
    // A call whose answer is generated while it waits: unset `timeout`, it gets the client's long
    // call deadline instead of the call deadline. Its stall limit is unchanged.
    bool long_call { false };
    // Gives up when, for this long (whole seconds), less than `min_rate` bytes a second moved
    // either way for a transfer, or less than one byte a second for a call. Zero means never.
    std::chrono::milliseconds stall_timeout { kDefaultStallLimit };
    uint64_t min_rate { kMinTransferRate };
    // Off for requests whose address the caller checked before sending (storage, fetched images).
    bool follow_redirects { true };
    // A kept (not streamed) response body longer than this is cut there and the response marked
    // `truncated`; zero means no limit.
    uint64_t max_body_bytes { 0 };
    // A kept body takes its bytes from this budget as they arrive and holds them as long as the
    // response lives; a byte the budget refuses ends the request with a network error. Null: none.
    ByteBudget* body_budget { &reply_budget };
    // Asked for every address a connection is about to be made to, once the name is resolved; a
    // refusal ends the request with HttpAddressRefused before a byte goes out.
    std::function<bool(const sockaddr& address)> allow_address;
    // Name answers fixed in advance, as "host:port:address" (for tests that serve a name locally).
    std::vector<std::string> pinned_addresses;
};

struct HttpResponse {
    long status { 0 };
    // Header names are lower-cased; only the final response's headers are kept after redirects.
    std::vector<HttpHeader> headers;
    std::string body;
    // The address the final response came from: the request's own, or the last redirect's.
    std::string url;
    // The body passed the request's `max_body_bytes` and was not read to its end.
    bool truncated { false };
    // The kept body's part of the request's body budget; copies share it.
    std::shared_ptr<BudgetHold> body_hold;

    bool ok() const { return status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view name) const;
};

// Receives a streamed body chunk by chunk; `total` is the declared Content-Length, when there is one.
// Throwing from it stops the transfer, and the exception reaches the caller unchanged.
using HttpChunkHandler = std::function<void(std::span<const uint8_t> chunk, std::optional<uint64_t> total)>;

// Asked before every connection a client makes, with the address being fetched (the request's own, or
// a redirect's) and the address its host resolved to: nothing lets the connection be made, a
// sentence refuses it, and the request then fails with HttpAddressRefused carrying that sentence.
using HttpConnectionCheck = std::function<std::optional<std::string>(std::string_view url, const sockaddr& address)>;

struct HttpClientOptions {
    std::string user_agent { "Tovrenic Desktop" };
    // The longest wait for a connection to be made; the exchange after it has the stall limit.
    std::chrono::milliseconds connect_timeout { 15'000 };
    // The whole-exchange bound of a call that sets none of its own.
    std::chrono::milliseconds call_deadline { kDefaultCallDeadline };
    // The whole-exchange bound of a long call that sets none of its own.
    std::chrono::milliseconds long_call_deadline { kDefaultLongCallDeadline };
    // When set, no request's stall limit is longer than this (tests).
    std::optional<std::chrono::milliseconds> longest_stall;
    // Trust these certificate authorities instead of the system's.
    std::optional<std::filesystem::path> ca_file;
    // Refuses plain http, on the first request and on every redirect.
    bool https_only { false };
    long max_redirects { 5 };
    // Applies to every request of the client, on top of each request's own `allow_address`.
    HttpConnectionCheck check_connection;
};

// HTTP and HTTPS over libcurl. Each request runs on the calling thread with its own connection,
// so one client may serve several threads. Transport failures throw AppError::network with curl's
// description; any HTTP status is a response, for the caller to judge. Every request ends in
// bounded time: a call by its deadline, a transfer once it falls below its minimum rate for the
// stall limit. Inside a command (core/command_deadline.h) a call that is not long is bounded by
// what the command has left of its time instead, and no request starts once that is spent. The
// test variables above, when set, shorten the client's call deadlines and every request's stall
// limit.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    HttpResponse send(const HttpRequest& request) const;
    HttpResponse get(std::string url, std::vector<HttpHeader> headers = {}) const;
    HttpResponse post(std::string url, std::string body, std::vector<HttpHeader> headers = {}) const;

    // Hands a successful (2xx) body to `on_chunk` as it arrives instead of keeping it; the body of
    // any other status is kept in the response as usual.
    HttpResponse stream(const HttpRequest& request, const HttpChunkHandler& on_chunk) const;

    const HttpClientOptions& options() const { return m_options; }

private:
    HttpResponse perform(const HttpRequest& request, const HttpChunkHandler* on_chunk) const;

    HttpClientOptions m_options;
};

// The failure a request reports when its redirects pass the client's limit of `limit`: the client's
// own, and that of a caller that follows redirects itself to check every hop.
AppError too_many_redirects(long limit);

struct UrlParts {
    std::string scheme; // lower-cased
    std::string host;
    std::optional<uint16_t> port;
    std::string path;
};

// The parts of an absolute http or https address (see core/url.h); nothing for other schemes, or
// an address without a host.
std::optional<UrlParts> parse_web_url(std::string_view text);

}
