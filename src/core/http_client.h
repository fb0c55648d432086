#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::core {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method { "GET" };
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // The whole exchange; zero means no limit (long downloads use the stall limit instead).
    std::chrono::milliseconds timeout { 30'000 };
    // Gives up when less than one byte arrives per second for this long; zero means never.
    std::chrono::milliseconds stall_timeout { 0 };
};

struct HttpResponse {
    long status { 0 };
    // Header names are lower-cased; only the final response's headers are kept after redirects.
    std::vector<HttpHeader> headers;
    std::string body;

    bool ok() const { return status >= 200 && status < 300; }
    std::optional<std::string> header(std::string_view name) const;
};

// Receives a streamed body chunk by chunk; `total` is the declared Content-Length, when there is one.
// Throwing from it stops the transfer, and the exception reaches the caller unchanged.
using HttpChunkHandler = std::function<void(std::span<const uint8_t> chunk, std::optional<uint64_t> total)>;

struct HttpClientOptions {
    std::string user_agent { "Tovrenic Desktop" };
    std::chrono::milliseconds connect_timeout { 15'000 };
    // Trust these certificate authorities instead of the system's.
    std::optional<std::filesystem::path> ca_file;
    // Refuses plain http, on the first request and on every redirect.
    bool https_only { false };
    long max_redirects { 5 };
};

// HTTP and HTTPS over libcurl. Each request runs on the calling thread with its own connection,
// so one client may serve several threads. Transport failures throw AppError::network with curl's
// description; any HTTP status is a response, for the caller to judge.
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

struct UrlParts {
    std::string scheme; // lower-cased
    std::string host;
    std::optional<uint16_t> port;
    std::string path;
};

// Parses an absolute http or https address (by curl's rules); nothing for other schemes, or
// an address without a host.
std::optional<UrlParts> parse_web_url(std::string_view text);

}
