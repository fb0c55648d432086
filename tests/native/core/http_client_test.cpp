/*
 * Exercises the HTTP client against real servers on loopback, covering headers, bodies, streaming,
 * redirects, TLS, memory budgets and time limits. Two fixtures register their routes, start a
 * server on a free port and keep its base URL for the tests. One mainly serves fixed replies, and
 * the other records uploads and also sends replies that are slow in different ways, which the
 * deadline and stall tests rely on. Handlers run on server threads, so state they change is
 * guarded by a mutex or is atomic. Teardown has to release waiting handlers before it stops the
 * server, because stopping waits for its thread.
 */
#include <httplib.h>

#include "core/app_error.h"
#include "core/command_deadline.h"
#include "core/http_client.h"
#include "core/http_status.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace tovrenic::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs a server on a background thread and stops it on destruction. The constructor passes its
// arguments on, so the same class serves plain HTTP and TLS, which needs a certificate and a key.
template<typename Server> class Running {
public:
    template<typename... Args>
    explicit Running(Args&&... args)
        : m_server(std::forward<Args>(args)...)
    {
    }

    ~Running() { stop(); }

    Server& server() { return m_server; }

    // Binds before the thread starts so that the port is known, then waits until the server runs,
    // so a request sent right after the return finds it listening. The scheme changes nothing but
    // the returned text and has to match the kind of server.
    std::string start(const std::string& scheme = "http")
    {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
        return scheme + "://127.0.0.1:" + std::to_string(m_port);
    }

    void stop()
    {
        // Makes a second call, or a call before start, do nothing. A test may therefore stop the
        // server early and leave the destructor to call this again.
        if (!m_thread.joinable())
            return;
        m_server.stop();
        m_thread.join();
    }

private:
    Server m_server;
    int m_port { 0 };
    std::thread m_thread;
};

// Runs the action and returns the error's text so that the caller can check it further. An action
// that does not throw records a failure and returns empty text; an exception that is not an
// AppError passes through to the test.
std::string expect_network_error(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AppError& error) {
        std::string text = error.what();
        EXPECT_TRUE(text.starts_with("Network error: ")) << text;
        return text;
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Serves replies whose content the tests know in advance. A test class derived from this gets a
// fresh server for each test.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& server = m_running.server();
        server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
            // Sends the request's own header back, which lets the test see what the client really
            // sent.
            response.set_header("X-Seen-Token", request.get_header_value("X-Token"));
            response.set_content("hello", "text/plain");
        });
        server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.status = 201;
            // Joins the type and the body with a bar, so one comparison checks both.
            response.set_content(request.get_header_value("Content-Type") + "|" + request.body, "text/plain");
        });
        server.Put("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("put:" + request.body, "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such thing", "text/plain");
        });
        server.Get("/old", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("X-Old", "1");
            response.set_redirect("/echo");
        });
        server.Get("/sized", [this](const httplib::Request&, httplib::Response& response) {
            // Declares the full length up front, then is asked for the data piece by piece. At
            // 4096 bytes a call, 100,000 bytes take 25 calls.
            response.set_content_provider(m_payload.size(), "application/octet-stream",
                [this](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(m_payload.data() + offset, std::min<size_t>(length, 4096));
                    return true;
                });
        });
        server.Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
            // Announces no length, so the client cannot know the total. The end is marked by done
            // once the offset has reached the payload's size.
            response.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= m_payload.size()) {
                        sink.done();
                        return true;
                    }
                    sink.write(m_payload.data() + offset, std::min<size_t>(m_payload.size() - offset, 4096));
                    return true;
                });
        });
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(m_mutex);
            // Holds the reply until teardown releases it, or for ten seconds at the longest. The
            // flag is checked before waiting, so a release that came earlier is not missed.
            m_release.wait_for(lock, 10s, [this] { return m_released; });
            response.set_content("late", "text/plain");
        });
        // Filled before the server starts, so handlers can read the payload without a lock.
        auto bytes = random_bytes(100'000);
        m_payload.assign(bytes.begin(), bytes.end());
        m_base = m_running.start();
    }

    void TearDown() override
    {
        {
            // The flag is set and announced before the server is stopped; otherwise stopping would
            // wait for a /slow handler to run out its ten seconds.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_release.notify_all();
        m_running.stop();
    }

    // Declared first and so destroyed last, after the members its handlers use. That is why
    // teardown stops the server instead of leaving it to the destructor.
    Running<httplib::Server> m_running;
    std::string m_base;
    std::string m_payload;
    std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_released { false };
};

}

TEST_F(HttpClientTest, GetSendsHeadersAndReadsLowerCasedResponseHeaders)
{
    HttpClient client;
    auto response = client.get(m_base + "/echo", { { "X-Token", "abc 123" } });
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.body, "hello");
    // Response headers are found whatever the case of the name asked for, and a header that was
    // not sent gives an empty result.
    EXPECT_EQ(response.header("x-seen-token"), "abc 123");
    EXPECT_EQ(response.header("X-SEEN-TOKEN"), "abc 123");
    EXPECT_FALSE(response.header("x-absent"));
}

TEST_F(HttpClientTest, PostAndPutCarryTheirBodies)
{
    HttpClient client;
    auto posted = client.post(m_base + "/echo", "{\"a\":1}", { { "Content-Type", "application/json" } });
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "application/json|{\"a\":1}");

    HttpRequest put;
    put.method = "PUT";
    put.url = m_base + "/echo";
    // The length is given because the text contains a zero byte, where a plain literal would end.
    // The reply adds the four characters of "put:", which makes 11.
    put.body = std::string("bin\0ary", 7);
    EXPECT_EQ(client.send(put).body, std::string("put:bin\0ary", 11));
}

TEST_F(HttpClientTest, AnErrorStatusIsAResponseNotAFailure)
{
    // A 404 reaches the caller as an ordinary response with its body, and nothing is thrown.
    auto response = HttpClient().get(m_base + "/missing");
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.body, "no such thing");
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsOnlyTheFinalHeaders)
{
    auto response = HttpClient().get(m_base + "/old", { { "X-Token", "t" } });
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    // X-Old was sent with the redirect itself, so it must not appear among the headers of the
    // final reply.
    EXPECT_FALSE(response.header("x-old"));
}

TEST_F(HttpClientTest, StreamsChunksWithTheDeclaredLength)
{
    struct Case {
        const char* path;
        std::optional<uint64_t> total;
    };
    // The handler learns the total of 100,000 from the sized route and gets no total from the
    // chunked one.
    for (auto [path, expected_total] : { Case { "/sized", 100'000 }, Case { "/chunked", std::nullopt } }) {
        std::string received;
        int chunks = 0;
        HttpRequest request;
        request.url = m_base + path;
        auto response
            = HttpClient().stream(request, [&](std::span<const uint8_t> chunk, std::optional<uint64_t> total) {
                  EXPECT_EQ(total, expected_total) << path;
                  received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                  ++chunks;
              });
        EXPECT_EQ(response.status, 200) << path;
        // What the handler received is not kept in the response as well.
        EXPECT_TRUE(response.body.empty()) << path;
        EXPECT_EQ(received, m_payload) << path;
        // More than one call shows that the data was handed over as it came, not gathered first.
        EXPECT_GT(chunks, 1) << path;
    }
}

TEST_F(HttpClientTest, StreamKeepsAnErrorBodyInsteadOfStreamingIt)
{
    HttpRequest request;
    request.url = m_base + "/missing";
    bool called = false;
    // The body of the 404 goes into the response, so the handler does not mistake an error page
    // for the data it asked for.
    auto response = HttpClient().stream(request, [&](auto, auto) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
}

TEST_F(HttpClientTest, AThrowingChunkHandlerStopsTheTransferWithItsOwnError)
{
    HttpRequest request;
    request.url = m_base + "/chunked";
    int chunks = 0;
    try {
        HttpClient().stream(request, [&](auto, auto) {
            ++chunks;
            // The handler's own error must come out unchanged, without the "Network error" prefix,
            // and after it the handler is not called again.
            throw AppError("Enough.");
        });
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "Enough.");
    }
    EXPECT_EQ(chunks, 1);
}

TEST_F(HttpClientTest, TimeOutIsANetworkError)
{
    HttpRequest request;
    request.url = m_base + "/slow";
    // Far shorter than the ten seconds the route may hold its reply, so the client has to be the
    // one that gives up.
    request.timeout = 200ms;
    auto text = expect_network_error([&] { HttpClient().send(request); });
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainHttp)
{
    HttpClientOptions options;
    options.https_only = true;
    auto text = expect_network_error([&] { HttpClient(options).get(m_base + "/echo"); });
    EXPECT_NE(text.find("http"), std::string::npos) << text;
}

TEST(HttpClient, RefusedConnectionIsANetworkErrorInOneSentence)
{
    // Starting and stopping a server yields a port that was free a moment ago and that nothing
    // should be listening on now.
    Running<httplib::Server> closed;
    auto base = closed.start();
    closed.stop();
    auto text = expect_network_error([&] { HttpClient().get(base + "/"); });
    EXPECT_TRUE(text.ends_with(".")) << text;
}

TEST(HttpClient, SpeaksTlsAndRefusesAnUntrustedCertificate)
{
    // The random part of the name keeps runs at the same time from sharing a certificate.
    auto dir = fs::temp_directory_path() / ("tovrenic-tls-" + random_hex(6));
    fs::create_directories(dir);
    auto cert = (dir / "cert.pem").string();
    auto key = (dir / "key.pem").string();
    auto command
        = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
          " -addext subjectAltName=IP:127.0.0.1 -keyout '"
        + key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Running<httplib::SSLServer> running(cert.c_str(), key.c_str());
    running.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure hello", "text/plain");
    });
    auto base = running.start("https");

    HttpClientOptions trusting;
    // The certificate signed itself, so naming it as the authority is what lets the connection
    // succeed.
    trusting.ca_file = cert;
    trusting.https_only = true;
    EXPECT_EQ(HttpClient(trusting).get(base + "/hello").body, "secure hello");

    // Neither a missing authority file nor the default settings may switch the certificate check
    // off: both requests have to fail.
    HttpClientOptions system_trust;
    system_trust.ca_file = dir / "absent.pem";
    expect_network_error([&] { HttpClient(system_trust).get(base + "/hello"); });
    expect_network_error([&] { HttpClient().get(base + "/hello"); });

    running.stop();
    fs::remove_all(dir);
}

TEST(ParseWebUrl, AcceptsOnlyWebAddressesWithAHost)
{
    // The scheme comes back in lower case although it was written in capitals.
    auto parts = parse_web_url("HTTPS://updates.example.com:8443/desktop/latest.json");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "updates.example.com");
    EXPECT_EQ(parts->port, 8443);
    EXPECT_EQ(parts->path, "/desktop/latest.json");

    EXPECT_TRUE(parse_web_url("http://127.0.0.1/"));
    for (const char* text :
        { "", "updates.example.com/latest.json", "ftp://example.com/", "https://", "file:///etc/passwd", "not a url" })
        EXPECT_FALSE(parse_web_url(text)) << text;
}

namespace {

// Answers every request with what it received, after the handler's own pause.
class RecordingServer : public ::testing::Test {
protected:
    // The two headers are optional so that a header which was not sent can be told from one that
    // was sent empty.
    struct Seen {
        std::string method;
        std::string body;
        std::optional<std::string> content_type;
        std::optional<std::string> content_length;
    };

    void SetUp() override
    {
        auto& server = m_running.server();
        // Shared by PUT and POST. The list is locked because handlers run on server threads while
        // the test reads it.
        auto record = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            Seen seen { request.method, request.body, {}, {} };
            if (request.has_header("Content-Type"))
                seen.content_type = request.get_header_value("Content-Type");
            if (request.has_header("Content-Length"))
                seen.content_length = request.get_header_value("Content-Length");
            m_seen.push_back(seen);
            response.set_header("ETag", "\"e1\"");
            response.set_content("ok", "text/plain");
        };
        server.Put("/store", record);
        server.Post("/store", record);
        server.Get(
            "/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/store"); });
        server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            // An error status with a body of a million bytes: the client keeps such a body, which
            // makes it suitable for testing limits on kept bodies.
            response.status = 500;
            response.set_content(std::string(1'000'000, 'x'), "text/plain");
        });
        server.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes sent so far. Eight single bytes, 400 ms apart, make
                // a reply of about 3.2 seconds with no long silence in it.
                if (offset >= 8) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(400ms);
                sink.write("b", 1);
                return true;
            });
        });
        server.Get("/stall", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // Sends one byte so that the reply has clearly begun, then falls silent for eight
                // seconds.
                if (offset == 0) {
                    sink.write("f", 1);
                    return true;
                }
                std::this_thread::sleep_for(8s);
                sink.done();
                return true;
            });
        });
        // A byte every half second until the test ends: far below any rate a transfer must keep.
        server.Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                // Returning false breaks the reply off. Without the closing flag, 400 bytes at
                // half a second each would keep the server busy for 200 seconds after a test had
                // ended.
                if (m_closing || offset >= 400)
                    return false;
                std::this_thread::sleep_for(500ms);
                sink.write("d", 1);
                return true;
            });
        });
        // A mebibyte in sixteen pieces a tenth of a second apart: a transfer that keeps moving.
        server.Get("/steady", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(16 * 65536, "application/octet-stream",
                [this](size_t offset, size_t, httplib::DataSink& sink) {
                    if (m_closing)
                        return false;
                    // The first piece goes out at once, so fifteen pauses remain and the transfer
                    // takes at least 1.5 seconds.
                    if (offset > 0)
                        std::this_thread::sleep_for(100ms);
                    std::string piece(65536, 's');
                    sink.write(piece.data(), piece.size());
                    return true;
                });
        });
        m_base = m_running.start();
    }

    void TearDown() override
    {
        // Set before stopping, because stopping waits for the handlers, and the long-running ones
        // look at this flag to leave early.
        m_closing = true;
        m_running.stop();
    }

    // Returns a copy made under the lock, so the caller can look through it while the server goes
    // on recording.
    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    Running<httplib::Server> m_running;
    std::string m_base;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::atomic<bool> m_closing { false };
};

// A file with known content and an open descriptor for reading it. The descriptor belongs to this
// object, so the object must outlive the requests that send from it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& content)
        : m_path(fs::temp_directory_path() / ("tovrenic-body-" + random_hex(6)))
    {
        std::FILE* out = std::fopen(m_path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
        // Opened after the writing handle is closed, so that the content has been flushed. The
        // close-on-exec flag keeps the descriptor out of programs started meanwhile.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TemporaryFile()
    {
        ::close(m_fd);
        fs::remove(m_path);
    }
    int fd() const { return m_fd; }

private:
    fs::path m_path;
    int m_fd { -1 };
};

}

TEST_F(RecordingServer, APutCarriesItsExactLengthAndNoContentType)
{
    struct Case {
        const char* name;
        std::string body;
    };
    // The empty body must still announce a length of "0". The other has nine bytes with a zero
    // among them, so a length measured as C text would be 4.
    for (const auto& [name, body] : { Case { "empty", "" }, Case { "bytes", std::string("part\0data", 9) } }) {
        HttpRequest put;
        put.method = "PUT";
        put.url = m_base + "/store";
        put.body = body;
        auto response = HttpClient().send(put);
        EXPECT_EQ(response.status, 200) << name;
        // The server records a request before it answers, so once send has returned the entry is
        // there.
        auto last = seen().back();
        EXPECT_EQ(last.method, "PUT") << name;
        EXPECT_EQ(last.body, body) << name;
        EXPECT_EQ(last.content_length, std::to_string(body.size())) << name;
        // The caller set no content type, so the client must not add one of its own.
        EXPECT_FALSE(last.content_type) << name << ": " << last.content_type.value_or("");
    }
}

TEST_F(RecordingServer, AFileBodyIsSentFromItsOffsetWithItsLength)
{
    TemporaryFile file("0123456789abcdef");
    for (auto method : { "PUT", "POST" }) {
        HttpRequest request;
        request.method = method;
        request.url = m_base + "/store";
        request.headers = { { "Content-Type", "application/octet-stream" } };
        // Skips four bytes and sends ten of the sixteen, from "4" to "d". Both methods use the
        // same descriptor, so the second request shows that the first did not shift where reading
        // begins.
        request.file_body = HttpFileBody { file.fd(), 4, 10 };
        EXPECT_EQ(HttpClient().send(request).status, 200) << method;
        auto last = seen().back();
        EXPECT_EQ(last.body, "456789abcd") << method;
        EXPECT_EQ(last.content_length, "10") << method;
    }
}

TEST_F(RecordingServer, AFileThatEndsBeforeTheBodyStopsTheRequestWithEarlyEof)
{
    TemporaryFile file("short");
    HttpRequest put;
    put.method = "PUT";
    put.url = m_base + "/store";
    // The file has five bytes, so from offset 2 there are three to send where 100 were promised.
    put.file_body = HttpFileBody { file.fd(), 2, 100 };
    try {
        HttpClient().send(put);
        FAIL() << "no error";
    } catch (const HttpBodyFileError& error) {
        // A failure to read the body has its own error type and wording, so it is not taken for a
        // network error.
        EXPECT_STREQ(error.what(), "File error: early eof");
    }
}

TEST_F(RecordingServer, RedirectsCanBeRefusedForACheckedAddress)
{
    HttpRequest request;
    request.url = m_base + "/moved";
    request.follow_redirects = false;
    auto response = HttpClient().send(request);
    // The redirect itself is the result, which leaves the caller to look at the new address before
    // going there.
    EXPECT_EQ(response.status, 302);
    EXPECT_TRUE(seen().empty());
}

TEST_F(RecordingServer, AKeptBodyStopsAtItsLimitAndSaysSo)
{
    HttpRequest request;
    request.url = m_base + "/big";
    // The million-byte reply is cut at exactly 1000 bytes. This is reported by the truncated flag,
    // not by an error, and the status is kept.
    request.max_body_bytes = 1000;
    auto response = HttpClient().send(request);
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.truncated);
    EXPECT_EQ(response.body.size(), 1000u);
}

TEST_F(RecordingServer, KeptBodiesShareTheirBudgetUntilTheirResponsesAreDropped)
{
    // Room for one reply of a million bytes but not for two at the same time.
    ByteBudget budget(1'500'000);
    HttpRequest request;
    request.url = m_base + "/big";
    request.body_budget = &budget;
    auto first = HttpClient().send(request);
    EXPECT_EQ(first.body.size(), 1'000'000u);
    EXPECT_EQ(budget.in_use(), 1'000'000u);
    // The copy shares the first response's claim on the budget, so the amount in use does not
    // double.
    auto copy = first;

    EXPECT_EQ(expect_network_error([&] { HttpClient().send(request); }),
        "Network error: Too many large replies are arriving at once, so this one was stopped.");
    // The stopped reply has given back what it had taken before it ran out of room.
    EXPECT_EQ(budget.in_use(), 1'000'000u);

    // The copy is still alive, so dropping the first response frees nothing yet. The bytes return
    // when the last holder goes.
    first = {};
    EXPECT_EQ(budget.in_use(), 1'000'000u);
    copy = {};
    EXPECT_EQ(budget.in_use(), 0u);
    // The response is a temporary that ends with this statement, so the budget is empty again on
    // the next line.
    EXPECT_EQ(HttpClient().send(request).body.size(), 1'000'000u);
    EXPECT_EQ(budget.in_use(), 0u);

    // A streamed body goes to its handler and holds nothing.
    HttpRequest streamed;
    streamed.url = m_base + "/trickle";
    streamed.body_budget = &budget;
    auto response = HttpClient().stream(streamed, [&](std::span<const uint8_t>, std::optional<uint64_t>) {
        EXPECT_EQ(budget.in_use(), 0u);
    });
    EXPECT_TRUE(response.ok());
}

TEST(ByteBudget, GrantsPartsUpToItsLimitAndTakesThemBack)
{
    ByteBudget budget(100);
    {
        BudgetHold first(budget);
        EXPECT_TRUE(first.grow(60));
        BudgetHold second(budget);
        // 60 and 41 make 101, one over the limit. The refusal takes nothing, which is why the 40
        // asked for next still fits.
        EXPECT_FALSE(second.grow(41));
        EXPECT_TRUE(second.grow(40));
        EXPECT_FALSE(second.grow(1));
        EXPECT_EQ(budget.in_use(), 100u);
        EXPECT_EQ(second.taken(), 40u);
    }
    // Both holds returned their parts when the block ended.
    EXPECT_EQ(budget.in_use(), 0u);
    // Taking straight from the budget follows the same rule: 101 is refused outright and leaves
    // the full 100 to be taken.
    EXPECT_FALSE(budget.take(101));
    EXPECT_TRUE(budget.take(100));
}

TEST_F(RecordingServer, TheStallLimitCutsOnlyATransferThatStopsMoving)
{
    HttpRequest trickle;
    trickle.url = m_base + "/trickle";
    // The gaps of 400 ms stay under the limit, so the reply arrives whole although it lasts about
    // three times as long as the limit.
    trickle.stall_timeout = 1s;
    auto started = std::chrono::steady_clock::now();
    auto response = HttpClient().send(trickle);
    EXPECT_EQ(response.body, "bbbbbbbb");
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);

    HttpRequest stalled;
    stalled.url = m_base + "/stall";
    // After its first byte this route is silent for eight seconds, well past the limit.
    stalled.stall_timeout = 1s;
    auto text = expect_network_error([&] { HttpClient().send(stalled); });
    EXPECT_NE(text.find("too slow"), std::string::npos) << text;
}

TEST_F(RecordingServer, ACallThatDripsEndsAtItsDeadline)
{
    HttpClientOptions options;
    // The route would take 200 seconds in all. Its bytes keep arriving, so this limit has to count
    // the whole call rather than the silence between bytes.
    options.call_deadline = 1s;
    HttpRequest request;
    request.url = m_base + "/drip";
    auto text = expect_network_error([&] { HttpClient(options).send(request); });
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(RecordingServer, ATransferBelowTheMinimumRateIsCutAtTheStallLimit)
{
    HttpClientOptions options;
    options.call_deadline = 1s;
    HttpRequest request;
    request.url = m_base + "/drip";
    // A byte comes every half second, inside the limit, and the transfer is still cut for being
    // too slow: a trickle does not count as moving. The error speaks of speed and not of a
    // time-out, so the stall limit ended it and not the call deadline, which is just as long.
    request.stall_timeout = 1s;
    size_t received = 0;
    auto text = expect_network_error([&] {
        HttpClient(options).stream(request, [&](std::span<const uint8_t> chunk, auto) { received += chunk.size(); });
    });
    EXPECT_NE(text.find("too slow"), std::string::npos) << text;
    EXPECT_LT(received, 400u);
}

TEST_F(RecordingServer, ATransferThatKeepsMovingOutlastsTheCallDeadline)
{
    HttpClientOptions options;
    // The transfer needs about 1.5 seconds, five times this deadline, and must still finish
    // because its data keeps coming at a good rate.
    options.call_deadline = 300ms;
    HttpRequest request;
    request.url = m_base + "/steady";
    size_t received = 0;
    auto response = HttpClient(options).stream(
        request, [&](std::span<const uint8_t> chunk, auto) { received += chunk.size(); });
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(received, 16u * 65536u);
}

TEST_F(RecordingServer, ACommandsCallsShareOneDeadlineThatOnlyWaitsSpendAndATransferGivesBack)
{
    const std::string passed
        = "Network error: The server did not answer within 1 second, so this was stopped. Try again later.";
    HttpClient client;
    HttpRequest drip;
    drip.url = m_base + "/drip";
    {
        // The deadline applies while this object is in scope. The client is not handed it, yet its
        // calls obey it.
        CommandDeadline deadline(1s);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(expect_network_error([&] { client.send(drip); }), passed);
        // The first call has used up the second, so this one fails almost at once with the same
        // message. Together they stay under 1.5 seconds, where two full waits would take two.
        EXPECT_EQ(expect_network_error([&] { client.send(drip); }), passed);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
        EXPECT_EQ(CommandDeadline::remaining(), 0ms);
    }
    // With no deadline in scope there is no value, which differs from 0 ms, a deadline that is
    // spent.
    EXPECT_EQ(CommandDeadline::remaining(), std::nullopt);
    {
        // The command's own work between its waits spends nothing.
        CommandDeadline deadline(1s);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(CommandDeadline::remaining(), 1000ms);
        // A transfer that keeps moving outlasts the command's time, which it then gives back whole.
        HttpRequest steady;
        steady.url = m_base + "/steady";
        auto started = std::chrono::steady_clock::now();
        size_t received = 0;
        auto response = client.stream(steady, [&](std::span<const uint8_t> chunk, auto) { received += chunk.size(); });
        // The pauses alone add up to 1.5 seconds, so the transfer really did run longer than the
        // time allowed.
        EXPECT_GT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_EQ(received, 16u * 65536u);
        // The full second is left again, because a transfer that completes does not count against
        // the command.
        EXPECT_EQ(CommandDeadline::remaining(), 1000ms);
        // A transfer that stops moving spends what it waited, and none starts once the time is spent.
        drip.stall_timeout = 1s;
        expect_network_error([&] { client.stream(drip, [](auto, auto) {}); });
        EXPECT_EQ(CommandDeadline::remaining(), 0ms);
        // This route worked a moment ago, so the refusal is due to the spent deadline alone.
        EXPECT_EQ(expect_network_error([&] { client.stream(steady, [](auto, auto) {}); }), passed);
    }
}

TEST_F(RecordingServer, TheTestVariablesShortenTheDeadlineAndTheStallLimitOfNewClients)
{
    // Sets the variables for the length of the test and removes them in its destructor, so they
    // are cleared however the test ends and do not reach later clients.
    struct Variables {
        Variables()
        {
            ::setenv(kTestCallDeadlineVariable, "800", 1);
            ::setenv(kTestStallLimitVariable, "1000", 1);
        }
        ~Variables()
        {
            ::unsetenv(kTestCallDeadlineVariable);
            ::unsetenv(kTestStallLimitVariable);
        }
    } variables;
    // Created after the variables are set, since the test expects a new client to take its limits
    // from them.
    HttpClient client;
    EXPECT_EQ(client.options().call_deadline, 800ms);
    EXPECT_EQ(client.options().longest_stall, 1000ms);

    HttpRequest request;
    request.url = m_base + "/drip";
    // The same route is stopped in two ways: a plain call by the deadline of 800 ms, a streamed
    // one by the stall limit of 1000 ms.
    expect_network_error([&] { client.send(request); });
    auto text = expect_network_error([&] { client.stream(request, [](auto, auto) {}); });
    EXPECT_NE(text.find("too slow"), std::string::npos) << text;
}

TEST(HttpStatusText, NamesTheRegisteredPhraseOrSaysItIsUnknown)
{
    struct Case {
        long status;
        const char* text;
    };
    // 299 and 999 have no registered phrase, so the number is kept and followed by a fixed
    // placeholder.
    for (auto [status, text] :
        { Case { 200, "200 OK" }, Case { 203, "203 Non-Authoritative Information" }, Case { 401, "401 Unauthorized" },
            Case { 407, "407 Proxy Authentication Required" }, Case { 502, "502 Bad Gateway" }, Case { 511, "511 Network Authentication Required" },
            Case { 299, "299 <unknown status code>" }, Case { 999, "999 <unknown status code>" } })
        EXPECT_EQ(http_status_text(status), text);
}
