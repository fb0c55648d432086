/*
 * Serves one HTTP request per connection: reads it, checks it, passes its JSON-RPC messages to
 * filter_mcp_message and writes one answer. handle_mcp_http_request is the entry point of a
 * request thread; serve reads and checks, and dispatch handles a single message or a batch. The
 * checks run in a fixed order, from head and body through path, host, origin, method and token to
 * content type, JSON and protocol version, and the first that fails decides the status. serve and
 * dispatch return their answer instead of writing it, so the call slot can be given back before
 * the first byte goes out.
 */
#include "agent/mcp_http.h"

#include "agent/file_rules.h"
#include "agent/protocol_versions.h"
#include "agent/token_store.h"
#include "agent/tool_permissions.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <string_view>
#include <system_error>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tovrenic::agent {

namespace {

constexpr size_t kReceiveChunk = 8192;
// Counts the closing blank line. Reading may run over it by up to one chunk, to 24576 bytes,
// before serve notices.
constexpr size_t kMaxHeadBytes = 16384;
constexpr size_t kMaxHeaderLines = 64;
constexpr uint64_t kMaxBodyBytes = 1'000'000;
// The whole request, head and body, must arrive within this time, however it is dribbled.
constexpr auto kRequestReadTime = std::chrono::seconds(10);
// A batch holds at most this many messages and starts no new one after this time.
constexpr size_t kMaxBatchMessages = 100;
constexpr auto kBatchWorkTime = std::chrono::seconds(300);

std::string supported_protocol_versions()
{
    std::string text;
    for (auto version : protocol_versions())
        text += (text.empty() ? "" : ", ") + std::string(version);
    return text;
}

using Clock = std::chrono::steady_clock;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers keep their order and duplicates, with names as sent; the target still carries its query.
struct McpHttpRequest {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
};

std::string_view reason_of(uint16_t status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

McpHttpResponse plain(uint16_t status)
{
    return { status, "text/plain", {}, {} };
}

McpHttpResponse json_response(uint16_t status, const Message& value)
{
    // With `replace`, invalid UTF-8 inside a string is written as U+FFFD; the default handler
    // would throw.
    return { status, "application/json", {}, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
}

McpHttpResponse with_header(McpHttpResponse response, std::string name, std::string value)
{
    response.extra_headers.emplace_back(std::move(name), std::move(value));
    return response;
}

// Loops because send may take part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
// return instead of a SIGPIPE that would end the process. On a request thread, a client that stops
// reading runs into the send timeout set in handle_mcp_http_request.
bool send_all(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Appends one receive; false when it failed, timed out, the peer closed or the deadline passed.
bool receive_some(int connection, std::string& buffer, Clock::time_point deadline)
{
    char chunk[kReceiveChunk];
    while (true) {
        // Worked out anew on each turn, so interruptions do not stretch the deadline. Rounding up
        // keeps a rest of 0.4 ms at 1 instead of 0, which would count as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd waiting { connection, POLLIN, 0 };
        int ready = ::poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, 15'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        auto received = ::recv(connection, chunk, sizeof chunk, 0);
        if (received < 0 && errno == EINTR)
            continue;
        // Zero means the stream has ended, through the client or through the shutdown in
        // cut_oldest_reader and end_all; serve then answers 400.
        if (received <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(received));
        return true;
    }
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// White space as Unicode counts it; the only non-ASCII ones are multi-byte sequences we trim too.
size_t unicode_space_length(std::string_view text, size_t at, bool backwards)
{
    static constexpr std::string_view kWide[] = {
        "\xc2\x85",
        "\xc2\xa0",
        "\xe1\x9a\x80",
        "\xe2\x80\x80",
        "\xe2\x80\x81",
        "\xe2\x80\x82",
        "\xe2\x80\x83",
        "\xe2\x80\x84",
        "\xe2\x80\x85",
        "\xe2\x80\x86",
        "\xe2\x80\x87",
        "\xe2\x80\x88",
        "\xe2\x80\x89",
        "\xe2\x80\x8a",
        "\xe2\x80\xa8",
        "\xe2\x80\xa9",
        "\xe2\x80\xaf",
        "\xe2\x81\x9f",
        "\xe3\x80\x80",
    };
    // Backwards, `at` is the end of the text still kept: for the three bytes `a\xc2\xa0` and `at`
    // 3, the last two match and the result is 2.
    if (backwards) {
        if (at > 0 && is_ascii_space(text[at - 1]))
            return 1;
        for (auto wide : kWide)
            if (at >= wide.size() && text.substr(at - wide.size(), wide.size()) == wide)
                return wide.size();
        return 0;
    }
    if (at < text.size() && is_ascii_space(text[at]))
        return 1;
    // `at` may equal the size, where substr is empty and nothing matches; a larger one would
    // throw.
    for (auto wide : kWide)
        if (text.substr(at, wide.size()) == wide)
            return wide.size();
    return 0;
}

std::string_view trim(std::string_view text)
{
    size_t start = 0;
    while (size_t length = unicode_space_length(text, start, false))
        start += length;
    size_t end = text.size();
    // The bound keeps the end from passing the start. Text of white space alone has start at its
    // size already and gives an empty view.
    while (end > start) {
        size_t length = unicode_space_length(text, end, true);
        if (!length)
            break;
        end -= length;
    }
    return text.substr(start, end - start);
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Gives the first match; where repeats matter, serve checks for them itself.
std::optional<std::string> find_header(const Headers& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (equals_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

size_t header_count(const Headers& headers, std::string_view name)
{
    return static_cast<size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& header) { return equals_ignoring_case(header.first, name); }));
}

// True when the client has closed its side or the connection is broken.
bool client_gone(int connection)
{
    pollfd probe { connection, POLLIN | POLLRDHUP, 0 };
    if (::poll(&probe, 1, 0) <= 0)
        return false;
    // POLLRDHUP shows a closed side even when unread bytes are waiting, which the peek below would
    // take for a live client. A client that closes just its sending side counts as gone too.
    if (probe.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte;
    // Looks without taking the byte or waiting; zero is an orderly close.
    auto peeked = ::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool is_token_char(char c)
{
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || kSpecials.find(c) != std::string_view::npos;
}

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string text;
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        // The high bits of the lead byte give the length: 0xe2 >> 4 is 0xe, so 3. A stray
        // continuation byte such as 0x80 gives 0.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        // 0xc0 and 0xc1 could only start overlong forms, and leads above 0xf4 lie past U+10FFFF.
        bool valid = length > 0 && i + length <= bytes.size() && !(length == 2 && lead < 0xc2)
            && !(length == 4 && lead > 0xf4);
        for (size_t j = 1; valid && j < length; ++j)
            valid = (static_cast<unsigned char>(bytes[i + j]) & 0xc0) == 0x80;
        if (valid && length == 3) {
            auto second = static_cast<unsigned char>(bytes[i + 1]);
            // Refuses overlong forms after 0xe0 and the surrogates after 0xed: the bytes ed a0 80
            // come out as three U+FFFD, one per byte.
            valid = !(lead == 0xe0 && second < 0xa0) && !(lead == 0xed && second >= 0xa0);
        }
        if (valid && length == 4) {
            auto second = static_cast<unsigned char>(bytes[i + 1]);
            // Refuses overlong forms after 0xf0 and code points past U+10FFFF after 0xf4.
            valid = !(lead == 0xf0 && second < 0x90) && !(lead == 0xf4 && second >= 0x90);
        }
        if (!valid) {
            text += "\xef\xbf\xbd";
            // Steps over a single byte, so a character after a broken lead survives: e2 41 becomes
            // U+FFFD and `A`.
            ++i;
            continue;
        }
        text.append(bytes.substr(i, length));
        i += length;
    }
    return text;
}

// Request line and header lines; nothing when the head is not HTTP/1.x or has too many lines.
std::optional<McpHttpRequest> parse_head(std::string_view head)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < head.size()) {
        auto end = head.find('\n', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        auto line = head.substr(at, end - at);
        // Takes lines ended by CRLF or by LF alone, though serve looks for a CRLF pair to find the
        // end of the head.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    size_t index = 0;
    // Blank lines before the request line are skipped; a head of nothing else is refused.
    while (index < lines.size() && lines[index].empty())
        ++index;
    if (index >= lines.size())
        return std::nullopt;
    auto request_line = lines[index++];
    auto first_space = request_line.find(' ');
    if (first_space == std::string_view::npos)
        return std::nullopt;
    // Split at the first two spaces. A further space lands in the version, which then matches
    // neither accepted text.
    auto second_space = request_line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos)
        return std::nullopt;
    McpHttpRequest request;
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    auto version = request_line.substr(second_space + 1);
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), is_token_char))
        return std::nullopt;
    if (request.target.empty() || request.target.find_first_of(" \t") != std::string::npos)
        return std::nullopt;
    if (version != "HTTP/1.0" && version != "HTTP/1.1")
        return std::nullopt;
    for (; index < lines.size(); ++index) {
        auto line = lines[index];
        if (line.empty())
            break;
        // The 64th header line is taken and the 65th refuses the whole head.
        if (request.headers.size() >= kMaxHeaderLines)
            return std::nullopt;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        auto name = line.substr(0, colon);
        // A name with a space in it is refused, which covers `Host :` as well as folded lines that
        // hold a colon.
        if (!std::all_of(name.begin(), name.end(), is_token_char))
            return std::nullopt;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        // Valid UTF-8 from here on, so a value can be quoted in an error message.
        request.headers.emplace_back(std::string(name), decode_utf8_lossy(value));
    }
    return request;
}

// Nothing when the value is not an optional "+" and decimal digits that fit 64 bits.
std::optional<uint64_t> parse_content_length(std::string_view raw)
{
    auto text = trim(raw);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap. After 1844674407370955161 the digit
        // 5 still fits as UINT64_MAX, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The whole text must match, port included: on port 47823 `localhost:47823` passes, `localhost`
// and `localhost:80` do not. Another name that resolves to the loopback address fails too. An
// absent value is false, which makes Host mandatory in serve.
bool is_local_authority(const std::optional<std::string>& value, std::string_view scheme, uint16_t port)
{
    if (!value)
        return false;
    auto seen = ascii_lower(trim(*value));
    auto suffix = ":" + std::to_string(port);
    for (std::string_view host : { "127.0.0.1", "localhost", "[::1]" })
        if (seen == std::string(scheme) + std::string(host) + suffix)
            return true;
    return false;
}

size_t first_space_at(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (unicode_space_length(text, i, false))
            return i;
    return std::string_view::npos;
}

// `Bearer abc` gives `abc`, in any letter case of the scheme and with any run of white space
// between. `Bearer`, `Basic abc` and `Bearer a b` give nothing.
std::optional<std::string> bearer_token(const std::optional<std::string>& header)
{
    if (!header)
        return std::nullopt;
    auto value = trim(*header);
    if (value.empty())
        return std::nullopt;
    auto split = first_space_at(value);
    if (split == std::string_view::npos)
        return std::nullopt;
    auto scheme = value.substr(0, split);
    if (!equals_ignoring_case(scheme, "bearer"))
        return std::nullopt;
    auto token = trim(value.substr(split + unicode_space_length(value, split, false)));
    if (token.empty() || first_space_at(token) != std::string_view::npos)
        return std::nullopt;
    return std::string(token);
}

// A batch never counts, even if it holds an `initialize` message.
bool is_initialize(const Message& body)
{
    if (!body.is_object())
        return false;
    auto method = body.find("method");
    return method != body.end() && method->is_string() && method->get<std::string>() == "initialize";
}

// One of the server's call slots, given back when released or when the request ends.
class CallSlot {
public:
    explicit CallSlot(std::shared_ptr<std::atomic<size_t>> in_flight)
        : m_in_flight(std::move(in_flight))
    {
    }
    // A copy would give the same slot back twice.
    CallSlot(const CallSlot&) = delete;
    CallSlot& operator=(const CallSlot&) = delete;
    ~CallSlot() { release(); }

    // False when every slot is taken.
    bool take()
    {
        auto taken = m_in_flight->load();
        do {
            // A failed exchange reloads `taken`, so the limit is tested against the current count
            // each time: 15 becomes 16, and at 16 the call is refused without the counter ever
            // passing the limit.
            if (taken >= kMaxRequestsInFlight)
                return false;
        } while (!m_in_flight->compare_exchange_weak(taken, taken + 1));
        m_held = true;
        return true;
    }

    void release()
    {
        // Makes a second call do nothing: the handler releases before it writes, and the
        // destructor runs after.
        if (m_held)
            m_in_flight->fetch_sub(1);
        m_held = false;
    }

private:
    std::shared_ptr<std::atomic<size_t>> m_in_flight;
    bool m_held { false };
};

// Nothing when the client went away during a batch: there is no one left to answer.
std::optional<McpHttpResponse> dispatch(
    int connection, const Message& body, const Levels& levels, const Forwarder& forwarder)
{
    auto failure = [](const ForwardFailure& failed) { return http_jsonrpc_error(503, -32603, failed.text); };
    if (body.is_object()) {
        auto result = filter_mcp_message(body, levels, forwarder);
        if (auto* failed = std::get_if<ForwardFailure>(&result))
            return failure(*failed);
        if (auto* reply = std::get_if<Message>(&result))
            return json_response(200, *reply);
        // Neither a failure nor a reply: nothing to send back, so 202 with an empty body.
        return plain(202);
    }
    if (body.empty())
        return http_jsonrpc_error(400, -32600, "Invalid JSON-RPC request");
    if (body.size() > kMaxBatchMessages)
        return http_jsonrpc_error(400, -32600,
            "The batch holds " + std::to_string(body.size()) + " messages; send at most "
                + std::to_string(kMaxBatchMessages) + " at once.");
    Message replies = Message::array();
    auto stop_at = Clock::now() + kBatchWorkTime;
    for (const auto& element : body) {
        if (client_gone(connection))
            return std::nullopt;
        // Tested between messages, so one under way is not cut off. The replies gathered so far
        // are dropped, here as well as when a message cannot be forwarded, though the earlier
        // messages have been handled.
        if (Clock::now() >= stop_at)
            return http_jsonrpc_error(503, -32603, "The batch took too long; send fewer messages at once.");
        auto result = filter_mcp_message(element, levels, forwarder);
        if (auto* failed = std::get_if<ForwardFailure>(&result))
            return failure(*failed);
        if (auto* reply = std::get_if<Message>(&result))
            replies.push_back(std::move(*reply));
    }
    // No message of the batch called for a reply.
    if (replies.empty())
        return plain(202);
    return json_response(200, replies);
}

// Returns nothing just when dispatch finds the client gone. The slot belongs to the caller, who
// gives it back also when this throws.
std::optional<McpHttpResponse> serve(int connection, const McpConnectionContext& context, CallSlot& slot)
{
    auto started = Clock::now();
    auto deadline = started + kRequestReadTime;
    auto head_deadline = started + kHeadReadTime;
    std::string buffer;
    buffer.reserve(4096);
    size_t head_end;
    while (true) {
        head_end = buffer.size() >= 4 ? buffer.find("\r\n\r\n") : std::string::npos;
        if (head_end != std::string::npos)
            break;
        if (buffer.size() > kMaxHeadBytes)
            return plain(431);
        if (!receive_some(connection, buffer, head_deadline))
            return plain(400);
    }
    head_end += 4;
    // Tested again, because the last chunk can bring the end of an overlong head: an end at 17000
    // is refused.
    if (head_end > kMaxHeadBytes)
        return plain(431);
    auto parsed = parse_head(std::string_view(buffer).substr(0, head_end));
    if (!parsed)
        return plain(400);
    auto& request = *parsed;
    // No transfer coding is decoded, so the body's length must come from Content-Length.
    if (find_header(request.headers, "Transfer-Encoding"))
        return plain(411);
    // Two readings of one request must never be possible: one Host, and one length however often it is named.
    if (header_count(request.headers, "Host") > 1)
        return plain(400);
    std::optional<uint64_t> first_length;
    for (const auto& [name, value] : request.headers) {
        if (!equals_ignoring_case(name, "Content-Length"))
            continue;
        // Numbers are compared, not text: `5` and `+5` agree, `5` and `6` give 400. An unreadable
        // first value leaves first_length empty and is refused by the reading below.
        auto parsed_length = parse_content_length(value);
        if (first_length && parsed_length != first_length)
            return plain(400);
        first_length = parsed_length;
    }
    uint64_t length = 0;
    if (auto declared = find_header(request.headers, "Content-Length")) {
        auto value = parse_content_length(*declared);
        if (!value)
            return plain(400);
        length = *value;
    }
    // Refused on the declared length, before more of the body is read.
    if (length > kMaxBodyBytes)
        return http_jsonrpc_error(413, -32600, "Request too large");
    // A caller with a valid token keeps its reading however many others crowd in.
    if (auto presented = bearer_token(find_header(request.headers, "Authorization"));
        presented && agent_token_known(*context.tokens, *presented))
        context.threads->vouch_for(connection);
    // The last chunk may already hold the start of the body.
    request.body = buffer.substr(head_end);
    while (request.body.size() < length) {
        if (!receive_some(connection, request.body, deadline))
            return plain(400);
    }
    // Bytes past the declared length are dropped; the connection carries one request.
    request.body.resize(length);
    // Frees the reader's place before the call, which may take long. The early returns above leave
    // this to close_connection.
    context.threads->finished_reading(connection);

    auto path = std::string_view(request.target).substr(0, request.target.find('?'));
    if (path != "/mcp" && path != "/mcp/")
        return plain(404);
    if (!is_local_authority(find_header(request.headers, "Host"), "", context.port))
        return http_jsonrpc_error(403, -32600, "Host not allowed");
    // Browsers send Origin with a page's POST, other programs usually send none, so an absent one
    // passes and a foreign one is refused.
    if (auto origin = find_header(request.headers, "Origin");
        origin && !is_local_authority(origin, "http://", context.port))
        return http_jsonrpc_error(403, -32600, "Origin not allowed");
    if (request.method != "POST")
        return with_header(plain(405), "Allow", "POST");
    auto token = bearer_token(find_header(request.headers, "Authorization"));
    if (!token)
        return with_header(http_jsonrpc_error(401, -32600,
                               "Missing bearer token. Create one in Tovrenic under Settings → AI agents and send it as "
                               "Authorization: Bearer <token>."),
            "WWW-Authenticate", "Bearer realm=\"Tovrenic Desktop\"");
    // The earlier look just kept the reading alive; this check decides, and its levels are the
    // ones dispatch passes on with each message.
    auto levels = verify_agent_token(*context.tokens, *token);
    if (!levels)
        return with_header(
            http_jsonrpc_error(401, -32600,
                "This token is not valid. It may have been revoked or rotated in Tovrenic Settings → AI agents."),
            "WWW-Authenticate", "Bearer realm=\"Tovrenic Desktop\", error=\"invalid_token\"");
    auto content_type = find_header(request.headers, "Content-Type");
    // Parameters after the semicolon are ignored, so `application/json; charset=utf-8` passes.
    if (!content_type
        || !equals_ignoring_case(
            trim(std::string_view(*content_type).substr(0, content_type->find(';'))), "application/json"))
        return http_jsonrpc_error(415, -32600, "Send Content-Type: application/json");
    auto body = core::parse_json_document(request.body, kRequestBodyReading);
    if (!body)
        return http_jsonrpc_error(400, -32700, "Parse error");
    if (!body->is_object() && !body->is_array())
        return http_jsonrpc_error(400, -32600, "Invalid JSON-RPC request");
    // `initialize` negotiates the version in its body, so only later requests must name a known one.
    auto versions = protocol_versions();
    if (auto version = find_header(request.headers, "MCP-Protocol-Version");
        version && !is_initialize(*body)
        && std::find(versions.begin(), versions.end(), trim(*version)) == versions.end())
        return http_jsonrpc_error(400, -32600,
            "Unsupported MCP-Protocol-Version \"" + std::string(trim(*version)) + "\". This server speaks "
                + supported_protocol_versions() + ".");
    // Taken last, so requests refused above use none of the 16 slots.
    if (!slot.take())
        return http_jsonrpc_error(503, -32603, "Too many requests at once");
    return dispatch(connection, *body, *levels, *context.forwarder);
}

}

// The id is null whatever the request carried, batches included.
McpHttpResponse http_jsonrpc_error(uint16_t status, int code, const std::string& message)
{
    Message body = {
        { "error", { { "code", code }, { "message", message } } },
        { "id", nullptr },
        { "jsonrpc", "2.0" },
    };
    return json_response(status, body);
}

// Failed sends are ignored, as both callers close the connection next either way. Header names and
// values go out as they are, so they must hold no line breaks.
void write_http_response(int connection, const McpHttpResponse& response)
{
    std::string head
        = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_of(response.status)) + "\r\n";
    head += "Content-Type: " + response.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.extra_headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    send_all(connection, head);
    send_all(connection, response.body);
}

// For the accept loop, which closes the connection itself.
void write_busy_reply(int connection)
{
    write_http_response(connection, http_jsonrpc_error(503, -32603, "Too many requests at once"));
}

McpHttpResponse unexpected_failure_reply(const std::exception& error)
{
    // Running out of memory, threads or descriptors may pass and gives 503, other failures 500.
    // The error's own text is not sent.
    bool shortage = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
    if (auto system = dynamic_cast<const std::system_error*>(&error))
        shortage = system->code() == std::errc::resource_unavailable_try_again
            || system->code() == std::errc::not_enough_memory || system->code() == std::errc::too_many_files_open
            || system->code() == std::errc::too_many_files_open_in_system;
    if (shortage)
        return http_jsonrpc_error(503, -32603, "Tovrenic is busy");
    return http_jsonrpc_error(500, -32603, "Tovrenic failed while answering this request. Try again, or restart Tovrenic if it keeps happening.");
}

void handle_mcp_http_request(McpConnectionContext context)
{
    // Bounds each single receive and send at 15 seconds; the deadlines in serve bound the reading
    // as a whole.
    timeval timeout { 15, 0 };
    ::setsockopt(context.connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(context.connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::optional<McpHttpResponse> response;
    CallSlot slot(context.in_flight);
    // An exception leaving the detached thread would end the whole process.
    try {
        response = serve(context.connection, context, slot);
    } catch (const std::exception& error) {
        response = unexpected_failure_reply(error);
    }
    // The answer is known: a caller that sends its next call as soon as it reads this one finds
    // the slot free.
    slot.release();
    if (response)
        write_http_response(context.connection, *response);
    ::shutdown(context.connection, SHUT_RDWR);
    context.threads->close_connection(context.connection);
}

}
