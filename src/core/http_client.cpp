/*
 * Runs HTTP requests through curl, with a new handle for each call. The public calls all end in
 * perform, which turns the request and the client's options into curl settings and then blocks
 * while curl runs the callbacks. Those share one Transfer on perform's stack: they read the
 * request body from it, collect headers and body in it, and leave an exception there that cannot
 * pass through curl's C code. Afterwards perform settles the waiting time with CommandDeadline,
 * then throws or returns the response.
 */
#include "core/http_client.h"

#include "core/app_error.h"
#include "core/command_deadline.h"
#include "core/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrenic::core {

namespace {

// Pieces of a file body go to the connection this large.
constexpr long kFileUploadBuffer = 512 * 1024;

// curl's global setup has to come before its other calls. call_once runs it a single time, and a
// second thread building a client meanwhile waits until it is done.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    // std::tolower is undefined for negative values, so the bytes go in as unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && lower_case(a) == lower_case(b);
}

std::string_view trim_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// Lets a unique_ptr clean the handle up when perform throws as well as when it returns.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one run of perform shares with its callbacks. curl holds its address as the user pointer,
// so it must not move while the request runs. The views and pointers in it borrow from the
// request, the options and the response.
struct Transfer {
    CURL* handle { nullptr };
    HttpResponse response;
    const HttpChunkHandler* on_chunk { nullptr };
    // Zero means no limit.
    uint64_t max_body_bytes { 0 };
    // Set by a callback that stops the request, and rethrown by perform once curl has returned.
    std::exception_ptr failure;
    // Points at the hold that the response owns, so the bytes stay counted for as long as the
    // response keeps that hold.
    BudgetHold* body_hold { nullptr };
    // The request body: the bytes of `text`, or of `file` when there is one; `sent` counts from
    // the body's start.
    std::string_view text;
    std::optional<HttpFileBody> file;
    uint64_t sent { 0 };
    const std::function<bool(const sockaddr&)>* allow_address { nullptr };
    const HttpConnectionCheck* check_connection { nullptr };
};

// curl calls this when it is about to open a socket, after the name was resolved, so the checks
// see the address really used and not just the name.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto refuse = [&](std::string text) {
        // The first refusal is the one reported. It stays set even if curl goes on to another
        // address of the same name, and perform then throws it.
        if (!transfer.failure)
            transfer.failure = std::make_exception_ptr(HttpAddressRefused(text));
        return CURL_SOCKET_BAD;
    };
    if (transfer.allow_address && *transfer.allow_address && !(*transfer.allow_address)(address->addr))
        return refuse("The address of this link is not allowed.");
    if (transfer.check_connection && *transfer.check_connection) {
        // The address being fetched now: after a redirect, the redirect's.
        char* url = nullptr;
        curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &url);
        if (auto refusal = (*transfer.check_connection)(url ? url : "", address->addr))
            return refuse(std::move(*refusal));
    }
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

uint64_t body_length(const Transfer& transfer)
{
    return transfer.file ? transfer.file->length : transfer.text.size();
}

size_t on_read(char* buffer, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    uint64_t left = body_length(transfer) - transfer.sent;
    // Never more than curl's buffer holds, so the cast loses nothing. Zero means the body is
    // complete, which curl takes as its end.
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, size * count));
    if (wanted == 0)
        return 0;
    if (!transfer.file) {
        std::memcpy(buffer, transfer.text.data() + transfer.sent, wanted);
        transfer.sent += wanted;
        return wanted;
    }
    while (true) {
        // Reads at an explicit place, leaving the descriptor's position alone: with an offset of
        // 1000 and 300 bytes sent, it reads from 1300. A short read is fine, since curl asks
        // again.
        auto got
            = ::pread(transfer.file->fd, buffer, wanted, static_cast<off_t>(transfer.file->offset + transfer.sent));
        if (got < 0 && errno == EINTR)
            continue;
        // Getting nothing here means the file ended before the stated length. That length was
        // already given to curl as the body's size, so the request cannot be finished and is
        // aborted.
        if (got <= 0) {
            transfer.failure = std::make_exception_ptr(
                HttpBodyFileError(got == 0 ? std::string("early eof") : os_error_text(errno)));
            return CURL_READFUNC_ABORT;
        }
        transfer.sent += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

// curl rewinds the body through this when it has to send it again, for instance after a redirect.
// Moving `sent` is enough, because on_read works out its place from it. The offset may equal the
// length, which leaves nothing to send.
int on_seek(void* user, curl_off_t offset, int origin)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > body_length(transfer))
        return CURL_SEEKFUNC_CANTSEEK;
    transfer.sent = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line begins a new set of headers. Clearing here drops those of a redirect or an
    // interim answer, so only the last answer's headers remain.
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    // The blank line that ends the headers comes here too. It must be reported as taken, since a
    // smaller count makes curl fail the request.
    if (colon == std::string_view::npos)
        return line.size();
    // The line lies in curl's buffer, which is gone after the callback, so name and value are
    // copied. Names are stored in lower case.
    transfer.response.headers.push_back(
        { lower_case(trim_line(line.substr(0, colon))), std::string(trim_line(line.substr(colon + 1))) });
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // A streamed request hands only 2xx bodies to the handler. The body of another status is
    // collected in the response, where the caller can read the server's error.
    if (!transfer.on_chunk || status < 200 || status >= 300) {
        auto& body = transfer.response.body;
        // Keeps exactly the limit: with a limit of 100 and 90 bytes held, a piece of 30 adds 10.
        // The error stops curl, and `truncated` tells perform to treat that as a result, not a
        // failure.
        if (transfer.max_body_bytes > 0 && body.size() + length > transfer.max_body_bytes) {
            body.append(data, static_cast<size_t>(transfer.max_body_bytes - body.size()));
            transfer.response.truncated = true;
            return CURL_WRITEFUNC_ERROR;
        }
        // The budget is asked before the bytes are stored, so a refused piece takes up no room in
        // the body.
        if (transfer.body_hold && !transfer.body_hold->grow(length)) {
            transfer.failure = std::make_exception_ptr(AppError::network(
                "Too many large replies are arriving at once, so this one was stopped."));
            return CURL_WRITEFUNC_ERROR;
        }
        body.append(data, length);
        return length;
    }
    // curl reports -1 when the server gave no length; the handler then gets no total.
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    std::optional<uint64_t> total;
    if (declared >= 0)
        total = static_cast<uint64_t>(declared);
    // An exception must not unwind through curl's C frames, so it is kept and the write is failed
    // instead.
    try {
        (*transfer.on_chunk)({ reinterpret_cast<const uint8_t*>(data), length }, total);
    } catch (...) {
        transfer.failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// The shorter of a wait and a bound, zero standing for no wait limit at all.
std::chrono::milliseconds bounded_wait(std::chrono::milliseconds wait, std::chrono::milliseconds bound)
{
    return wait.count() == 0 ? bound : std::min(wait, bound);
}

// Accepts a whole positive number only: "250" gives 250 ms, while "250ms", "0", an empty text or a
// number too large gives nothing.
std::optional<std::chrono::milliseconds> milliseconds_variable(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(value);
}

std::string as_sentence(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

}

// The first header of that name wins when there are several; the case of `name` does not matter.
std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& header : headers) {
        if (same_name(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options))
{
    init_curl_once();
    // The variables can only shorten the limits. A client without a stall limit gets one from its
    // variable.
    if (auto deadline = milliseconds_variable(kTestCallDeadlineVariable))
        m_options.call_deadline = std::min(m_options.call_deadline, *deadline);
    if (auto deadline = milliseconds_variable(kTestLongCallDeadlineVariable))
        m_options.long_call_deadline = std::min(m_options.long_call_deadline, *deadline);
    if (auto stall = milliseconds_variable(kTestStallLimitVariable))
        m_options.longest_stall = m_options.longest_stall ? std::min(*m_options.longest_stall, *stall) : *stall;
}

HttpResponse HttpClient::send(const HttpRequest& request) const
{
    return perform(request, nullptr);
}

HttpResponse HttpClient::get(std::string url, std::vector<HttpHeader> headers) const
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return perform(request, nullptr);
}

HttpResponse HttpClient::post(std::string url, std::string body, std::vector<HttpHeader> headers) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers = std::move(headers);
    return perform(request, nullptr);
}

HttpResponse HttpClient::stream(const HttpRequest& request, const HttpChunkHandler& on_chunk) const
{
    return perform(request, &on_chunk);
}

HttpResponse HttpClient::perform(const HttpRequest& request, const HttpChunkHandler* on_chunk) const
{
    // Nothing carries over from one call to the next, open connections included, as they belong to
    // the handle.
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        throw AppError::network("The HTTP client could not be started.");
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.handle = curl;
    transfer.on_chunk = on_chunk;
    transfer.max_body_bytes = request.max_body_bytes;
    if (request.body_budget) {
        transfer.response.body_hold = std::make_shared<BudgetHold>(*request.body_budget);
        transfer.body_hold = transfer.response.body_hold.get();
    }
    // Only a view: the request must stay unchanged until perform returns.
    transfer.text = request.body;
    transfer.file = request.file_body;
    // Filled by curl with a detailed message. It can stay empty, and then the general text for the
    // result code is used.
    char error_text[CURL_ERROR_SIZE] = {};

    const char* protocols = m_options.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects are held to the same protocols, so an https_only client cannot be sent on to plain
    // http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, m_options.max_redirects);
    // Keeps curl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    // A transfer moves media and is bounded by its rate; a call is small and has a deadline.
    bool is_transfer = on_chunk || request.file_body || request.body.size() > kMaxCallBodyBytes;
    auto call_deadline = request.long_call ? m_options.long_call_deadline : m_options.call_deadline;
    // The request's own timeout comes first. Otherwise a transfer gets 0, which curl takes as no
    // deadline, and a call gets one of the two configured deadlines.
    auto deadline = request.timeout ? *request.timeout : (is_transfer ? std::chrono::milliseconds(0) : call_deadline);
    // A call draws on the time its command has left. A transfer keeps to its rate instead, so that
    // a long one is never cut while it moves, and a long call to its own deadline; but none starts
    // once that time is spent.
    auto left = CommandDeadline::remaining();
    if (left && left->count() == 0)
        throw AppError::network(CommandDeadline::passed_text());
    bool shares_command_time = left && !is_transfer && !request.long_call;
    // True when the command's time is the tighter limit. With a deadline of 30 s and 12 s left,
    // the request gets 12 s, and running out is reported as the command's time being over.
    bool command_bound = shares_command_time && (deadline.count() == 0 || *left < deadline);
    if (command_bound)
        deadline = *left;
    auto connect_timeout = m_options.connect_timeout;
    if (shares_command_time)
        connect_timeout = std::min(connect_timeout, *left);
    auto stall = request.stall_timeout;
    if (m_options.longest_stall)
        stall = bounded_wait(stall, *m_options.longest_stall);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
    if (stall.count() > 0) {
        // curl gives up when the speed stays below this many bytes per second for the stall time.
        // A call uses 1, so only near silence counts against it.
        auto rate = is_transfer ? std::max<uint64_t>(1, request.min_rate) : 1;
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(rate));
        // curl counts whole seconds here, so the time is rounded up: 1500 ms become 2 s, and 1 ms
        // becomes 1 s rather than 0, which would switch the check off.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>((stall.count() + 999) / 1000)));
    }
    std::string ca_file;
    if (m_options.ca_file) {
        ca_file = m_options.ca_file->string();
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        // Without this, curl could also accept certificates from its default directory beside the
        // given file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    auto length = static_cast<curl_off_t>(body_length(transfer));
    bool has_body = request.file_body || !request.body.empty();
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
    // Tells curl not to wait for a body, which a HEAD answer does not have even when it states a
    // length.
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        // The body comes through on_read, with its length as Content-Length.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, length);
    } else if (request.method == "PUT" || (request.method != "GET" && has_body)) {
        // An upload carries Content-Length (0 for an empty body) and no content type of curl's.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, length);
        if (request.file_body)
            curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kFileUploadBuffer);
    }
    // Other methods, such as PATCH or DELETE, put their name over the one curl would send: PUT
    // when a body made it an upload, GET otherwise.
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD" && request.method != "PUT")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    curl_slist* raw_list = nullptr;
    bool has_expect = false;
    for (const auto& header : request.headers) {
        has_expect = has_expect || same_name(header.name, "expect");
        // curl copies the string, so the temporary may go at once.
        raw_list = curl_slist_append(raw_list, (header.name + ": " + header.value).c_str());
    }
    // Without this, curl holds a large body back for a second waiting for "100 Continue".
    if (!has_expect)
        raw_list = curl_slist_append(raw_list, "Expect:");
    // curl does not copy the list itself, so it has to live until the request is over.
    std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    // Either check may be empty while the other is set, which is why on_open_socket tests the
    // pointer and the function behind it.
    if (request.allow_address || m_options.check_connection) {
        transfer.allow_address = &request.allow_address;
        transfer.check_connection = &m_options.check_connection;
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    }
    // curl takes these entries in place of looking the names up.
    curl_slist* raw_pins = nullptr;
    for (const auto& pin : request.pinned_addresses)
        raw_pins = curl_slist_append(raw_pins, pin.c_str());
    std::unique_ptr<curl_slist, ListDeleter> pins(raw_pins);
    if (pins)
        curl_easy_setopt(curl, CURLOPT_RESOLVE, pins.get());

    auto started = std::chrono::steady_clock::now();
    CURLcode result = curl_easy_perform(curl);
    // An answer of any status counts as success here. A finished transfer gives the command its
    // time back, a failed one or an ordinary call spends what it took, and a long call that is no
    // transfer does neither. This has to come before the timeout check below, which looks at the
    // time left.
    if (result == CURLE_OK && is_transfer)
        CommandDeadline::restart_after_transfer();
    else if (shares_command_time || is_transfer)
        CommandDeadline::spend(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    // Comes before curl's own result, which would only say that a callback stopped the request.
    if (transfer.failure)
        std::rethrow_exception(transfer.failure);
    // A timeout with command time still left, such as one while connecting, falls through to
    // curl's own message.
    if (result == CURLE_OPERATION_TIMEDOUT && command_bound && CommandDeadline::remaining() == std::chrono::milliseconds(0))
        throw AppError::network(CommandDeadline::passed_text());
    if (result == CURLE_TOO_MANY_REDIRECTS)
        throw too_many_redirects(m_options.max_redirects);
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.response.truncated))
        throw AppError::network(as_sentence(error_text[0] ? error_text : curl_easy_strerror(result)));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    char* answered_from = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &answered_from);
    // The address that answered in the end, after redirects.
    transfer.response.url = answered_from ? answered_from : request.url;
    return std::move(transfer.response);
}

AppError too_many_redirects(long limit)
{
    return AppError::network("The address redirected more than " + std::to_string(limit) + " times.");
}

// Gives nothing for other schemes or an empty host, so callers need not test for those again.
std::optional<UrlParts> parse_web_url(std::string_view text)
{
    auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
        return std::nullopt;
    return UrlParts { url->scheme, *url->host, url->port, url->path };
}

}
