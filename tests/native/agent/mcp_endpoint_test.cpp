/*
 * Drives the local MCP endpoint over loopback sockets and checks the status, headers and body a
 * client gets. In the fixture a request travels from send() through the server and its bridge to
 * page(), which records the event and answers it by requestId. Since send() blocks the calling
 * thread, page() runs on another one, and the recorded events are shared under a mutex. Tests that
 * need a certain load first poll counters until it is reached, then make the call they judge. The
 * last tests use the bridge without any server.
 */
#include "agent_test_support.h"

#include "agent/mcp_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrenic::agent {
namespace {

using testing::HttpReply;
using testing::TempFolder;

// The endpoint on a free port with a stand-in page that answers every event through the bridge.
class EndpointTest : public ::testing::Test {
protected:
    // The bridge is marked ready and the token made before the endpoint opens, so the first
    // request can be answered at once. The assertion ends the test if the port was taken between
    // being picked and being bound.
    void SetUp() override
    {
        state = load_local_mcp_state(folder.path(), [this](const core::Json& payload) { page(payload); });
        state->bridge->host_ready();
        token = create_local_mcp_token(*state, "agent", std::nullopt, std::nullopt)["token"];
        port = testing::free_port();
        auto status = save_local_mcp_settings(*state, LocalMcpSettings { true, port });
        ASSERT_TRUE(status["running"].get<bool>()) << status.dump();
    }

    void page(const core::Json& payload)
    {
        // Printing and parsing again turns the payload's Json into a Message.
        auto message = Message::parse(payload["message"].dump());
        {
            // The event is stored before the branches below, so calls that fail or get no answer
            // are counted too. The lock is let go before respond() is called.
            std::lock_guard guard(lock);
            events.push_back(payload);
        }
        // The throw stands for a window that cannot be reached; the client then gets a 503.
        if (message.value("method", "") == "unreachable")
            throw std::runtime_error("no window");
        // With no respond() the request stays pending until the test answers it, its wait runs out
        // or the endpoint closes.
        if (message.value("method", "") == "silent")
            return;
        // A message without an id expects no reply, but the waiting request still has to be
        // released, which the empty answer does.
        if (!message.contains("id")) {
            state->bridge->respond(payload["requestId"], std::nullopt);
            return;
        }
        state->bridge->respond(payload["requestId"],
            Message {
                { "jsonrpc", "2.0" }, { "id", message["id"] }, { "result", { { "method", message["method"] } } } });
    }

    // Each line in extra must end with CRLF, as it is placed straight before Content-Length. That
    // length is counted from the body, so an extra Content-Length makes a second one.
    std::string post(const std::string& body, const std::string& extra = "", const std::string& target = "/mcp")
    {
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer "
            + token + "\r\nContent-Type: application/json\r\n" + extra
            + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    HttpReply send(const std::string& request) { return testing::exchange(port, request); }

    size_t event_count()
    {
        std::lock_guard guard(lock);
        return events.size();
    }

    TempFolder folder;
    std::shared_ptr<LocalMcpState> state;
    std::string token;
    uint16_t port { 0 };
    // Guards events; hold it whenever a server thread may still be appending.
    std::mutex lock;
    std::vector<core::Json> events;
};

// Matched byte for byte, so the keys stand in the order the endpoint prints them. The message is
// not escaped and must not hold quotes or backslashes.
std::string error_body(int code, const std::string& message)
{
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message
        + R"("},"id":null,"jsonrpc":"2.0"})";
}

TEST_F(EndpointTest, AnswersOneMessageThroughTheMainWindow)
{
    auto reply = send(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["Content-Type"], "application/json");
    EXPECT_EQ(reply.headers["Cache-Control"], "no-store");
    EXPECT_EQ(reply.headers["Connection"], "close");
    EXPECT_EQ(reply.body, R"({"id":1,"jsonrpc":"2.0","result":{"method":"ping"}})");
    ASSERT_EQ(event_count(), 1u);
    // The first message through this bridge has requestId 1. A token created without its two
    // optional arguments carries edit in all eight areas.
    EXPECT_EQ(core::to_compact_json(events[0]),
        R"({"access":"edit","message":{"id":1,"jsonrpc":"2.0","method":"ping"},"permissions":{"bugs":"edit","docs":"edit","editing":"edit","export":"edit","library":"edit","screenshots":"edit","sharing":"edit","sops":"edit"},"requestId":1})");
}

TEST_F(EndpointTest, ABodyOfExactlyTheLimitIsAnswered)
{
    std::string message = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // JSON allows trailing spaces, so the padding brings the body to exactly 1,000,000 bytes
    // without changing its meaning. One byte more is refused with 413 in the table of refused
    // requests.
    auto reply = send(post(message + std::string(1'000'000 - message.size(), ' ')));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"id":1,"jsonrpc":"2.0","result":{"method":"ping"}})");
}

TEST_F(EndpointTest, EndingTheRunLetsEveryRequestThreadGoBeforeItReturns)
{
    HttpReply waiting_reply;
    // This request is held at the page, while the one below is still having its head read; closing
    // must end both kinds.
    std::thread waiting([&] { waiting_reply = send(post(R"({"jsonrpc":"2.0","id":1,"method":"silent"})")); });
    // A client that sends half a head and then nothing.
    int slow = testing::connect_loopback(port);
    ASSERT_GE(slow, 0);
    std::string half = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1";
    ::send(slow, half.data(), half.size(), MSG_NOSIGNAL);
    // A copy of the pointer keeps the counter readable after the state is gone.
    auto threads = state->request_threads;
    // The event shows that the first request reached the page, and the second running thread that
    // the slow connection was taken up.
    while (event_count() == 0 || threads->running() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The count is checked right after this with no wait, so the reset itself must see both
    // threads out.
    state.reset();

    EXPECT_EQ(threads->running(), 0u);
    waiting.join();
    EXPECT_EQ(waiting_reply.status, 503);
    EXPECT_EQ(waiting_reply.body, error_body(-32603, "Tovrenic is closing. Try again once it has started again."));
    // The slow client's connection was ended too: reading it reaches its end.
    testing::read_reply(slow);
}

// An empty body is an expectation as well: the reply must then have none.
struct RefusedRequest {
    const char* what;
    std::string request;
    int status;
    std::string body;
};

TEST_F(EndpointTest, RefusesMalformedForeignAndUnauthorisedRequests)
{
    auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Adds the blank line that ends the head, so the lines passed in must each end with CRLF.
    auto head = [&](const std::string& lines) { return "POST /mcp HTTP/1.1\r\n" + lines + "\r\n"; };
    std::string many_headers;
    for (int i = 0; i < 65; ++i)
        many_headers += "X-" + std::to_string(i) + ": 1\r\n";
    // Expected when no single Bearer word was sent, as with "Bearer a b" or Basic. The next text
    // is for a well-formed token that is unknown.
    auto missing = error_body(-32600,
        "Missing bearer token. Create one in Tovrenic under Settings → AI agents and send it as Authorization: Bearer "
        "<token>.");
    auto invalid = error_body(
        -32600, "This token is not valid. It may have been revoked or rotated in Tovrenic Settings → AI agents.");
    auto bearer = "Authorization: Bearer " + token + "\r\n";
    // The table also pins the order of the checks. A length of 1000001 gives 413 although no token
    // was sent, a GET with a foreign host gives 403 and not 405, and a GET with a good host gives
    // 405 and not 401. The token comes before the content type, and the content type before the
    // JSON. The path is case-sensitive, a second Host is refused even when it repeats the first,
    // and 129 nested arrays count as a parse error.
    const RefusedRequest cases[] = {
        { "not http", "HELLO\r\n\r\n", 400, "" },
        { "65 headers", head(host + many_headers), 400, "" },
        { "chunked", head(host + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n"), 411, "" },
        { "length -1", head(host + "Content-Length: -1\r\n"), 400, "" },
        { "length 1e3", head(host + "Content-Length: 1e3\r\n"), 400, "" },
        { "length 12 3", head(host + "Content-Length: 12 3\r\n"), 400, "" },
        { "length too large", head(host + "Content-Length: 1000001\r\n"), 413,
            error_body(-32600, "Request too large") },
        { "other path", post("{}", "", "/MCP"), 404, "" },
        { "sub path", post("{}", "", "/mcp/x"), 404, "" },
        { "no host", "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 403, error_body(-32600, "Host not allowed") },
        { "host without port", head("Host: localhost\r\n"), 403, error_body(-32600, "Host not allowed") },
        { "foreign host", head("Host: example.com:" + std::to_string(port) + "\r\n"), 403,
            error_body(-32600, "Host not allowed") },
        { "wrong host before method", "GET /mcp HTTP/1.1\r\nHost: evil:1\r\n\r\n", 403,
            error_body(-32600, "Host not allowed") },
        { "https origin", post("{}", "Origin: https://localhost:" + std::to_string(port) + "\r\n"), 403,
            error_body(-32600, "Origin not allowed") },
        { "null origin", post("{}", "Origin: null\r\n"), 403, error_body(-32600, "Origin not allowed") },
        { "get", "GET /mcp HTTP/1.1\r\n" + host + "\r\n", 405, "" },
        { "no token", head(host + "Content-Length: 0\r\n"), 401, missing },
        { "scheme only", head(host + "Authorization: Bearer\r\n"), 401, missing },
        { "two words", head(host + "Authorization: Bearer a b\r\n"), 401, missing },
        { "basic", head(host + "Authorization: Basic " + token + "\r\n"), 401, missing },
        { "unknown token", head(host + "Authorization: Bearer tvr_0123\r\n"), 401, invalid },
        { "no content type", head(host + bearer + "Content-Length: 2\r\n") + "{}", 415,
            error_body(-32600, "Send Content-Type: application/json") },
        { "text json", head(host + bearer + "Content-Type: text/json\r\nContent-Length: 2\r\n") + "{}", 415,
            error_body(-32600, "Send Content-Type: application/json") },
        { "not json", post("{"), 400, error_body(-32700, "Parse error") },
        { "empty body", post(""), 400, error_body(-32700, "Parse error") },
        { "too deep", post(std::string(129, '[') + std::string(129, ']')), 400, error_body(-32700, "Parse error") },
        { "number", post("5"), 400, error_body(-32600, "Invalid JSON-RPC request") },
        { "two hosts", post("{}", "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"), 400, "" },
        { "two lengths", post("{}", "Content-Length: 1\r\n"), 400, "" },
        { "head ending past the limit", head(host + "X-Pad: " + std::string(20000, 'a') + "\r\n"), 431, "" },
    };
    for (const auto& test : cases) {
        auto reply = send(test.request);
        EXPECT_EQ(reply.status, test.status) << test.what;
        EXPECT_EQ(reply.body, test.body) << test.what;
    }
    // None of the refused requests may reach the page.
    EXPECT_EQ(event_count(), 0u);
}

TEST_F(EndpointTest, ChallengesAndAllowHeadersNameTheScheme)
{
    auto host = "Host: localhost:" + std::to_string(port) + "\r\n";
    auto get = send("GET /mcp HTTP/1.1\r\n" + host + "\r\n");
    // A 405 has to tell the client which method is allowed.
    EXPECT_EQ(get.headers["Allow"], "POST");
    EXPECT_EQ(get.headers["Content-Type"], "text/plain");
    auto missing = send("POST /mcp HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(missing.headers["WWW-Authenticate"], "Bearer realm=\"Tovrenic Desktop\"");
    auto invalid = send("POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer tvr_x\r\n\r\n");
    // The error part is added only when a token was sent and not accepted; a missing one gets the
    // bare challenge above.
    EXPECT_EQ(invalid.headers["WWW-Authenticate"], "Bearer realm=\"Tovrenic Desktop\", error=\"invalid_token\"");
}

TEST_F(EndpointTest, AnUnsupportedProtocolVersionHeaderIsRefusedExceptOnInitialize)
{
    struct Case {
        std::string header;
        std::string method;
        int status;
    };
    // A missing header passes, but a present and empty one is refused like an unknown version.
    // initialize is let through with either, and the header's name matches in lower case too.
    for (const auto& item : std::vector<Case> { { "", "ping", 200 },
             { "MCP-Protocol-Version: 2025-11-25\r\n", "ping", 200 },
             { "mcp-protocol-version: 2024-11-05\r\n", "ping", 200 },
             { "MCP-Protocol-Version: 2025-01-01\r\n", "ping", 400 }, { "MCP-Protocol-Version: \r\n", "ping", 400 },
             { "MCP-Protocol-Version: 2099-01-01\r\n", "initialize", 200 },
             { "MCP-Protocol-Version: \r\n", "initialize", 200 } }) {
        auto reply = send(post(R"({"jsonrpc":"2.0","id":3,"method":")" + item.method + R"("})", item.header));
        EXPECT_EQ(reply.status, item.status) << item.header << item.method;
        if (item.status == 400) {
            EXPECT_NE(reply.body.find("This server speaks 2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05."), std::string::npos)
                << reply.body;
        }
    }
    // Two of the seven cases are refused before the page, which leaves five.
    EXPECT_EQ(event_count(), 5u);
}

TEST_F(EndpointTest, AcceptsTheLenientFormsOfLocalRequests)
{
    auto body = std::string(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    // One request bundles the variations that must be accepted: a slash and query after the path,
    // HTTP/1.0, other letter case in host, header names, scheme and media type, an IPv6 loopback
    // origin, and spaces around the token. The two lengths, "+40" and "40", are equal as numbers
    // and so do not conflict, and bytes after the fortieth are ignored.
    auto request = "POST /mcp/?x=1 HTTP/1.0\r\nHost: LOCALHOST:" + std::to_string(port)
        + "\r\nOrigin: http://[::1]:" + std::to_string(port) + "\r\nauthorization: bearer   " + token
        + "  \r\ncontent-type: Application/JSON; charset=utf-8\r\nContent-Length: +" + std::to_string(body.size())
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "trailing bytes";
    auto reply = send(request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"id":2,"jsonrpc":"2.0","result":{"method":"ping"}})");
}

TEST_F(EndpointTest, BatchesAnswerInOrderAndStopAtTheFirstFailure)
{
    auto pair = send(post(R"([{"jsonrpc":"2.0","method":"note"},{"jsonrpc":"2.0","id":"b","method":"ping"}])"));
    EXPECT_EQ(pair.status, 200);
    // The note has no id and adds no entry, so two messages give an array of one.
    EXPECT_EQ(pair.body, R"([{"id":"b","jsonrpc":"2.0","result":{"method":"ping"}}])");
    // With nothing but notes there is no array to send, hence 202.
    EXPECT_EQ(send(post(R"([{"jsonrpc":"2.0","method":"note"}])")).status, 202);
    auto empty = send(post("[]"));
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, error_body(-32600, "Invalid JSON-RPC request"));
    std::string many = "[";
    // Counts from 0 to 100 inclusive, which makes 101 messages, one over the limit.
    for (int i = 0; i <= 100; ++i)
        many += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"note"})";
    auto too_many = send(post(many + "]"));
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(too_many.body, error_body(-32600, "The batch holds 101 messages; send at most 100 at once."));

    // The batches above left events behind, so only the increase is compared.
    auto before = event_count();
    auto failed = send(post(R"([{"id":1,"method":"a"},{"id":2,"method":"unreachable"},{"id":3,"method":"c"}])"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(
        failed.body, error_body(-32603, "Tovrenic could not reach its library window. Reopen Tovrenic and try again."));
    // "a" and "unreachable" reached the page and "c" was not sent. The result already held for "a"
    // is dropped, as the reply is a single error for the whole batch.
    EXPECT_EQ(event_count(), before + 2);
}

TEST_F(EndpointTest, TheGateAnswersRefusedCallsItself)
{
    // The refusal is a JSON-RPC error with the caller's id inside a 200, not an HTTP failure, and
    // the page sees no event.
    auto reply = send(post(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"no_such_tool"}})"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"error":{"code":-32602,"message":"Unknown tool: no_such_tool"},"id":9,"jsonrpc":"2.0"})");
    EXPECT_EQ(event_count(), 0u);
}

TEST_F(EndpointTest, AWrongContentTypeStillCountsAsAUseOfTheToken)
{
    // The token is good but the content type is missing, so the request passes the token check and
    // fails at the next one.
    auto request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer "
        + token + "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(send(request).status, 415);
    // The use is recorded once the token is accepted, whatever becomes of the request afterwards.
    EXPECT_FALSE(local_mcp_status_snapshot(*state)["tokens"][0]["lastUsedAt"].is_null());
}

TEST_F(EndpointTest, ThePageSendingNothingGives202AndSilenceFailsAfterTheWait)
{
    EXPECT_EQ(send(post(R"({"jsonrpc":"2.0","method":"note"})")).status, 202);
    // Shortened so that the silent call runs out of time after 50 ms.
    state->bridge->answer_wait = std::chrono::milliseconds(50);
    auto reply = send(post(R"({"jsonrpc":"2.0","id":1,"method":"silent"})"));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, error_body(-32603, "Tovrenic did not answer in time. Try again."));
    // A call that timed out must also leave the pending list, or each unanswered one would stay
    // there.
    EXPECT_EQ(state->bridge->pending_count(), 0u);
}

TEST_F(EndpointTest, TheSeventeenthConcurrentRequestGets503)
{
    // Sixteen requests read in full and waiting for the page hold every slot.
    std::vector<std::thread> waiting;
    for (size_t i = 0; i < kMaxRequestsInFlight; ++i)
        waiting.emplace_back([this, i] {
            auto reply = send(post(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"silent"})"));
            EXPECT_EQ(reply.status, 200);
        });
    // Until all of them are at the page a slot may still be free, and the next call could be
    // answered with 200.
    while (event_count() < kMaxRequestsInFlight)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto reply = send(post(R"({"id":1,"method":"ping"})"));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, error_body(-32603, "Too many requests at once"));
    for (size_t i = 0; i < kMaxRequestsInFlight; ++i) {
        std::lock_guard guard(lock);
        // Events arrive in whatever order the threads ran, so the id comes from the event itself
        // and not from i.
        auto message = Message::parse(events[i]["message"].dump());
        state->bridge->respond(events[i]["requestId"], Message { { "jsonrpc", "2.0" }, { "id", message["id"] }, { "result", {} } });
    }
    for (auto& thread : waiting)
        thread.join();
}

// Connections that dribble a head a byte at a time, each reopened at once when it is closed,
// for as long as the attack runs.
class DribblingClients {
public:
    // Each of the count threads keeps one connection going and waits up to the given time between
    // two bytes.
    DribblingClients(uint16_t port, size_t count, std::chrono::milliseconds every)
    {
        for (size_t i = 0; i < count; ++i)
            m_threads.emplace_back([this, port, every] {
                const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
                while (!m_stop) {
                    int socket = testing::connect_loopback(port);
                    if (socket < 0)
                        continue;
                    // The index wraps to the start of the text, which holds no blank line even
                    // across the wrap, so the head goes on without end.
                    for (size_t at = 0; !m_stop; at = (at + 1) % head.size()) {
                        if (::send(socket, &head[at], 1, MSG_NOSIGNAL) != 1)
                            break;
                        // The poll is both the pause and the check: a timeout means send the next
                        // byte, while a readable socket means the server replied or closed.
                        pollfd closed { socket, POLLIN, 0 };
                        if (::poll(&closed, 1, static_cast<int>(every.count())) > 0)
                            break;
                    }
                    // Until m_stop is set, only a failed send or a readable socket leads here, so
                    // a count read before then is of connections the server ended.
                    ++m_reopened;
                    ::close(socket);
                }
            });
    }
    ~DribblingClients()
    {
        // The flag must be set before joining, or the loops would not end. The threads use this
        // object's members, so they have to be gone before it is.
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    size_t reopened() const { return m_reopened; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_reopened { 0 };
    std::vector<std::thread> m_threads;
};

TEST_F(EndpointTest, ClientsThatDribbleTheirHeadCannotKeepARealClientOut)
{
    DribblingClients attack(port, 100, std::chrono::milliseconds(100));
    // The readers must be at their limit first, otherwise the calls below could succeed simply by
    // finding a free place.
    while (state->request_threads->readers() < kMaxReaders)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 30; ++i) {
        auto reply = send(post(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})"));
        EXPECT_EQ(reply.status, 200) << "call " << i;
    }
    // Crowded out, the attack's connections were cut and made again.
    EXPECT_GT(attack.reopened(), 0u);
}

TEST_F(EndpointTest, AHeadDribbledPastItsDeadlineIsCut)
{
    int slow = testing::connect_loopback(port);
    ASSERT_GE(slow, 0);
    auto started = std::chrono::steady_clock::now();
    // There is no blank line, so this head is incomplete even when its last byte has been sent.
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    for (char byte : head) {
        if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1)
            break;
        pollfd closed { slow, POLLIN, 0 };
        // A byte about every 100 ms keeps the connection active, which shows that the deadline
        // covers the whole head and does not start again with each byte.
        if (::poll(&closed, 1, 100) > 0)
            break;
    }
    auto reply = testing::read_reply(slow);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply.status, 400);
    // The clock here starts after the connection was made, so the server may have begun counting a
    // little sooner; the 100 ms allow for that.
    EXPECT_GE(waited, kHeadReadTime - std::chrono::milliseconds(100));
    EXPECT_LT(waited, kHeadReadTime + std::chrono::seconds(2));
}

TEST_F(EndpointTest, IdleConnectionsMakeNoCallWait)
{
    std::vector<int> idle;
    // 36 more connections than there are readers, and none of them sends a byte. A real call must
    // still get a reader.
    for (size_t i = 0; i < kMaxReaders + 36; ++i)
        idle.push_back(testing::connect_loopback(port));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(send(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).status, 200) << "call " << i;
    for (int socket : idle)
        ::close(socket);
}

TEST_F(EndpointTest, CallsAtTheDocumentedConcurrencyAreNeverRefused)
{
    constexpr int kCallsEach = 250;
    std::atomic<int> refused { 0 };
    std::vector<std::thread> callers;
    // As many callers as there are slots, each with one call open at a time, so the limit is
    // reached but not passed.
    for (size_t caller = 0; caller < kMaxRequestsInFlight; ++caller)
        callers.emplace_back([&] {
            // The next call follows the reply at once. A slot given back only some time after its
            // reply would make that call one too many and count as refused.
            for (int i = 0; i < kCallsEach; ++i)
                if (send(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).status != 200)
                    ++refused;
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(refused.load(), 0);
}

TEST_F(EndpointTest, EveryConnectionOfABurstGetsAnHttpStatus)
{
    constexpr int kCalls = 40;
    // Every thread writes only its own element and the vector keeps its size, so no lock is
    // needed. A 0 left behind would fail the check below.
    std::vector<int> statuses(kCalls, 0);
    std::vector<std::thread> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.emplace_back([&, i] {
            statuses[i] = send(post(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})")).status;
        });
    for (auto& call : calls)
        call.join();
    // Forty calls exceed the sixteen slots, so a 503 is a proper answer here; a connection dropped
    // without a status is not.
    for (int i = 0; i < kCalls; ++i)
        EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 503) << "call " << i << " got " << statuses[i];
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 200), 1);
}

TEST_F(EndpointTest, WithNoPageACallFailsAtOnceWithASentence)
{
    // Takes back the ready mark given in SetUp, so the call finds a bridge with no page.
    state->bridge->host_starting();
    // With an hour to wait, the test would hang if the call waited for a page instead of first
    // asking whether there is one.
    state->bridge->ready_wait = std::chrono::hours(1);
    state->bridge->page_present = [] { return false; };
    auto reply = send(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body,
        error_body(-32603, "Tovrenic could not reach its library window. Reopen Tovrenic and try again."));
    EXPECT_EQ(event_count(), 0u);
}

TEST_F(EndpointTest, AnAcceptFailingForWantOfDescriptorsPausesAndTheEndpointRecovers)
{
    // Made before the limit is lowered, because afterwards this process cannot open another
    // socket.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // The lowest free descriptor becomes the limit: no new descriptor can be made below it.
    int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    // The limit is one above the highest number allowed. If the lowest free one is 12, then 0 to
    // 11 are all in use and accept() has none left to give.
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes the connection in the listener's queue, so this can succeed while
    // accept() fails. The result is checked only after the limit is restored, so that a failed
    // assertion does not leave the tight limit in force.
    int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    auto start = state->request_threads->failed_accepts();
    while (state->request_threads->failed_accepts() < start + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The time of an early failure is the base, and two more failures are awaited before the gap
    // is measured.
    auto first = state->request_threads->last_failed_accept();
    while (state->request_threads->failed_accepts() < start + 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto third = state->request_threads->last_failed_accept();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_EQ(connected, 0);
    // Two retries that each waited out the pause, not a loop spinning on the failure.
    EXPECT_GE(third - first, std::chrono::milliseconds(100));
    auto request = post(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    // Sent on the connection that was queued during the shortage, so the reply shows it was kept
    // and later accepted.
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    auto reply = testing::read_reply(client);
    ::close(client);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"id":4,"jsonrpc":"2.0","result":{"method":"ping"}})");
}

TEST(EndpointFailures, OnlyAShortageIsAnsweredBusy)
{
    struct Case {
        const char* what;
        std::function<void()> fail;
        uint16_t status;
        std::string text;
    };
    // This sentence is used for every failure that is not a shortage. The exception's own text,
    // such as "bug", does not appear in it.
    const std::string fault = "Tovrenic failed while answering this request. Try again, or restart Tovrenic if it keeps happening.";
    std::vector<Case> cases {
        { "memory ran out", [] { throw std::bad_alloc(); }, 503, "Tovrenic is busy" },
        { "no thread could start", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }, 503, "Tovrenic is busy" },
        { "a JSON value of the wrong type", [] { (void)core::Json::parse("[]").at("x"); }, 500, fault },
        { "a plain fault", [] { throw std::runtime_error("bug"); }, 500, fault },
    };
    for (const auto& item : cases) {
        try {
            // Each failure is really thrown, and it is caught by reference so that its actual type
            // is still there for unexpected_failure_reply() to tell apart.
            item.fail();
            ADD_FAILURE() << item.what << " did not throw";
        } catch (const std::exception& error) {
            auto reply = unexpected_failure_reply(error);
            EXPECT_EQ(reply.status, item.status) << item.what;
            EXPECT_EQ(reply.body, error_body(-32603, item.text)) << item.what;
        }
    }
}

TEST_F(EndpointTest, ABatchStopsWhenItsClientHangsUp)
{
    // The silent first message holds the batch at the page, which gives the client time to hang up
    // before the 49 pings.
    std::string batch = R"([{"jsonrpc":"2.0","id":0,"method":"silent"})";
    for (int i = 1; i < 50; ++i)
        batch += R"(,{"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
    batch += "]";
    int client = testing::connect_loopback(port);
    auto request = post(batch);
    ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    // Closing before the first event could end the request before its batch had begun.
    while (event_count() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(client);
    core::Json first;
    {
        std::lock_guard guard(lock);
        first = events[0];
    }
    // Releases the batch, which must now notice the closed connection before it forwards the next
    // message.
    state->bridge->respond(first["requestId"], Message { { "jsonrpc", "2.0" }, { "id", 0 }, { "result", {} } });
    // The event count is final only when the request's thread has gone.
    while (state->request_threads->running() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(event_count(), 1u);
}

TEST_F(EndpointTest, SavingUnchangedSettingsKeepsTheServerAndChangingThePortMovesIt)
{
    // Opened before the save and used after it: a server restarted by unchanged settings would
    // have cut this connection.
    auto open = testing::connect_loopback(port);
    save_local_mcp_settings(*state, LocalMcpSettings { true, port });
    auto body = std::string(R"({"id":1,"method":"ping"})");
    auto request = post(body);
    ::send(open, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(testing::read_reply(open).status, 200);

    auto old_port = port;
    // post() and send() both read this member, so the Host header follows the move as well.
    port = testing::free_port();
    auto status = save_local_mcp_settings(*state, LocalMcpSettings { true, port });
    EXPECT_TRUE(status["running"].get<bool>());
    EXPECT_EQ(send(post(body)).status, 200);
    // The old listener must be closed by the time the save returns.
    EXPECT_EQ(testing::connect_loopback(old_port), -1);
}

TEST_F(EndpointTest, DisablingStopsTheServerWithoutAnError)
{
    auto status = save_local_mcp_settings(*state, LocalMcpSettings { false, port });
    EXPECT_FALSE(status["running"].get<bool>());
    EXPECT_TRUE(status["error"].is_null());
    // Nothing listens on the port any more, and being switched off is not reported as an error.
    EXPECT_EQ(testing::connect_loopback(port), -1);
}

TEST(EndpointPort, APortHeldByAnotherProgramIsReportedAndTriedAgain)
{
    TempFolder folder;
    auto port = testing::free_port();
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The test holds the port itself, so the endpoint cannot bind it.
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    auto state = load_local_mcp_state(folder.path(), nullptr);
    // A port in use does not make the save throw; it is reported in the status instead.
    auto status = save_local_mcp_settings(*state, LocalMcpSettings { true, port });
    EXPECT_FALSE(status["running"].get<bool>());
    EXPECT_EQ(status["error"], "Port " + std::to_string(port) + " is in use by another app. Choose another port.");
    ::close(other);
    // Applies the settings already stored, with no new save, so enabled must have been kept
    // despite the failure. Success also clears the old error.
    apply_local_mcp_settings(*state);
    status = local_mcp_status_snapshot(*state);
    EXPECT_TRUE(status["running"].get<bool>());
    EXPECT_TRUE(status["error"].is_null());
}

TEST(Bridge, WaitsForThePageAndNumbersMessagesFromOne)
{
    std::vector<core::Json> sent;
    std::shared_ptr<LocalMcpBridge> bridge;
    // The callback answers before it returns, so the bridge must not hold a lock here that
    // respond() needs. It captures the bridge by reference, as the pointer is still empty at this
    // point.
    bridge = std::make_shared<LocalMcpBridge>([&](const core::Json& payload) {
        sent.push_back(payload);
        bridge->respond(payload["requestId"], Message { { "ok", true } });
    });
    // With no time to wait, a message sent before the page is ready fails at once.
    bridge->ready_wait = std::chrono::milliseconds(0);
    auto early = bridge->forward(Message { { "id", 1 } }, uniform_levels(AreaLevel::None));
    EXPECT_EQ(std::get<ForwardFailure>(early).text, "Tovrenic is still starting. Try again in a moment.");
    EXPECT_TRUE(sent.empty());

    bridge->host_ready();
    auto levels = uniform_levels(AreaLevel::None);
    auto first = bridge->forward(Message { { "id", 1 } }, levels);
    EXPECT_EQ(std::get<Message>(first), Message({ { "ok", true } }));
    levels[2] = AreaLevel::Edit;
    bridge->forward(Message { { "id", 2 } }, levels);
    ASSERT_EQ(sent.size(), 2u);
    // The message refused above used up no number, so the first one sent has 1.
    EXPECT_EQ(sent[0]["requestId"], 1);
    EXPECT_EQ(sent[0]["access"], "read");
    EXPECT_EQ(sent[0]["permissions"]["sharing"], "none");
    EXPECT_EQ(sent[1]["requestId"], 2);
    // A single area at edit turns the overall access to edit, while with none everywhere it still
    // reads "read".
    EXPECT_EQ(sent[1]["access"], "edit");
    // Request 1 is already finished, so a second answer to it must be ignored and leave nothing
    // pending.
    bridge->respond(1, Message { { "late", true } });
    EXPECT_EQ(bridge->pending_count(), 0u);
}

TEST(Bridge, APageThatStartsAnewFailsWhatTheOldPageHeldAndWaitsForItsReady)
{
    std::mutex lock;
    std::condition_variable sent_changed;
    std::vector<core::Json> sent;
    auto bridge = std::make_shared<LocalMcpBridge>([&](const core::Json& payload) {
        std::lock_guard guard(lock);
        sent.push_back(payload);
        sent_changed.notify_all();
    });
    // Checks the count as well as waiting, so a message recorded before the wait began is not
    // missed.
    auto wait_for_sent = [&](size_t count) {
        std::unique_lock guard(lock);
        sent_changed.wait(guard, [&] { return sent.size() >= count; });
    };
    bridge->host_ready();
    // The old page got the message and never answers it.
    ForwardResult held;
    std::thread waiting([&] { held = bridge->forward(Message { { "id", 1 } }, uniform_levels(AreaLevel::Read)); });
    // The old page must hold the message before the restart; otherwise it would wait for the new
    // page instead of failing.
    wait_for_sent(1);

    bridge->host_starting();
    waiting.join();
    EXPECT_EQ(std::get<ForwardFailure>(held).text, "Tovrenic's library window reloaded before it answered. Try again.");
    EXPECT_FALSE(bridge->is_ready());
    EXPECT_EQ(bridge->pending_count(), 0u);

    // A message sent while the new page loads waits for it instead of going to nobody.
    ForwardResult answered;
    std::thread next([&] { answered = bridge->forward(Message { { "id", 2 } }, uniform_levels(AreaLevel::Read)); });
    // forward() may start before or after this call, and in both orders the message must reach the
    // new page.
    bridge->host_ready();
    wait_for_sent(2);
    {
        std::lock_guard guard(lock);
        // The second message sent is the new one: what the old page held is failed, not sent
        // again.
        EXPECT_EQ(sent[1]["message"]["id"], 2);
        bridge->respond(sent[1]["requestId"], Message { { "ok", true } });
    }
    next.join();
    EXPECT_EQ(std::get<Message>(answered), Message({ { "ok", true } }));
}
}
}
