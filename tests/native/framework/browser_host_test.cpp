/*
 * Starts a whole app with its browser host on loopback and drives it over HTTP, as a page in a
 * browser would. The fixture opens two windows, alpha and beta, and registers a few commands; a
 * call is a POST to "ipc/" and the command name below a window's own path, with the invoke key in
 * a header. The tests follow such calls through the window, key, size and permission checks to the
 * reply, and also cover page serving, compression, events and shutdown. A second fixture adds
 * files on disk and asks for them below the window's "asset/" path.
 */
#include "deep_json.h"
#include "test_support.h"

#include "core/encoding.h"
#include "framework/invoke_key.h"
#include "framework/operations.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <future>
#include <thread>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::framework;

namespace {

// The path keeps its closing slash and has no fragment, so callers append "ipc/echo" or "app.js"
// directly.
struct Page {
    std::string prefix;
    std::string path;
};

// Holds a running app for each test. The handler given to it runs on behalf of HTTP calls and
// writes to members of this fixture, so those members must outlive the app.
class BrowserHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The map sorts its keys, which fixes the numbering of the stored streams: "/app.js" is 0
        // and the index bundle under "/assets/" is 1.
        m_files = std::make_unique<test_support::CompressedFiles>(std::map<std::string, std::string> {
            { "/index.html", "<!doctype html><html><head><title>t</title></head><body></body></html>" },
            { "/app.js", "console.log(1)" },
            { "/assets/index-MRyvKa_J.js", std::string(4000, 'x') + "bundle" },
            { "/assets/view-i-R0jxOB.js", "export const view = 1;" },
        });
        AppContext context;
        context.identity.name = "Tovrenic";
        context.assets = m_files->table();
        // "secret" is missing from this grant although the name check below knows it, so calling
        // it shows the permission refusal and not the one for an unknown name.
        context.permissions.add_group(
            { "all", { "alpha", "beta" }, true, {}, { "echo", "bytes", "hang", std::string(kFrameworkBasics) } });
        WindowAttributes alpha;
        alpha.label = "alpha";
        alpha.url = "index.html#one";
        WindowAttributes beta;
        beta.label = "beta";
        context.windows = { alpha, beta };
        context.security.native_only_events = { "agent-request" };
        // Only "bytes" gets a limit of its own; "echo" stays under the default one, so both limits
        // can be tested.
        context.security.call_body_limits["bytes"] = 1024;
        m_app = std::make_unique<test_support::RunningApp>(
            std::move(context),
            [this](Invoke& invoke) {
                // Echoing the label lets a test see which window the program took the caller to
                // be.
                if (invoke.command == "echo") {
                    invoke.reply->json({ { "label", invoke.window_label }, { "payload", invoke.payload.json() } });
                    return true;
                }
                if (invoke.command == "hang") {
                    // Kept and never answered, as a reply lost in a queue that stopped.
                    m_unanswered.push_back(std::make_shared<Invoke>(std::move(invoke)));
                    // Set only after the call is stored, so a test that sees the flag knows the
                    // call is being held.
                    m_hung = true;
                    return true;
                }
                if (invoke.command == "bytes") {
                    auto bytes = invoke.payload.bytes();
                    // Reversing shows that the handler really saw the bytes and that the reply is
                    // not just the request sent back.
                    std::reverse(bytes.begin(), bytes.end());
                    invoke.reply->bytes(bytes);
                    return true;
                }
                return false;
            },
            [](std::string_view name) { return name == "echo" || name == "bytes" || name == "hang" || name == "secret"; });
        m_key = m_app->app().invoke_key();
    }

    Page page(const std::string& label)
    {
        auto url = m_app->host().page_url(label);
        auto origin = m_app->host().origin();
        auto path = url.substr(origin.size());
        return { origin, path.substr(0, path.find('#')) };
    }

    // The key as the bridge sends it: the server percent-decodes header values, and Z85 keys can hold "%".
    std::string header_key() const
    {
        std::string text;
        // A key "a%41b" sent unchanged would arrive as "aAb" and be refused; written as "a%2541b"
        // it arrives intact.
        for (char c : m_key)
            text += c == '%' ? std::string("%25") : std::string(1, c);
        return text;
    }

    httplib::Client client() { return httplib::Client(m_app->host().origin()); }

    // Sends one call as the given window with the right key. Extra headers go along with the key,
    // so a test can add a Host or Origin and leave the rest valid.
    httplib::Result call(const std::string& label, const std::string& command, const std::string& body,
        const std::string& type = "application/json", httplib::Headers headers = {})
    {
        headers.emplace("x-invoke-key", header_key());
        // Encoding the command keeps characters such as the trailing space of "echo " inside the
        // last path segment.
        return client().Post(
            (page(label).path + "ipc/" + core::percent_encode(command)).c_str(), headers, body, type.c_str());
    }

    // Members are destroyed in reverse order, so the app, declared further down, goes first.
    // Moving these below it would leave the handler writing to members that are already gone.
    std::vector<std::shared_ptr<Invoke>> m_unanswered;
    // Atomic because the handler sets it while the test thread polls it.
    std::atomic<bool> m_hung { false };
    std::unique_ptr<test_support::CompressedFiles> m_files;
    std::unique_ptr<test_support::RunningApp> m_app;
    std::string m_key;
};

TEST_F(BrowserHostTest, AnnouncesItsControlAddressOnLoopback)
{
    auto line = m_app->control_line();
    EXPECT_TRUE(line.starts_with("control: http://127.0.0.1:" + std::to_string(m_app->host().port()) + "/control/"))
        << line;
    EXPECT_TRUE(line.ends_with("/"));
    // The count is asserted first because a missing line would make the index below run past the
    // end.
    ASSERT_EQ(m_app->announced_lines().size(), 2u);
    EXPECT_EQ(m_app->announced_lines()[1], "alpha: " + m_app->host().page_url("alpha"));
}

TEST_F(BrowserHostTest, TheControlRootIsAPageLinkingEachWindow)
{
    auto control = m_app->host().control_url().substr(m_app->host().origin().size());
    auto result = client().Get(control.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const auto* label : { "alpha", "beta" }) {
        // The closing quote is part of the search, so a link that merely begins with the window's
        // address does not count.
        EXPECT_NE(result->body.find("<a href=\"" + m_app->host().page_url(label) + "\""), std::string::npos) << label;
    }
    // The path of the control address is itself the permission to see it; another value in its
    // place gets 404.
    EXPECT_EQ(client().Get("/control/wrong/")->status, 404);
}

TEST_F(BrowserHostTest, ListsWindowsWithTheirPageAddresses)
{
    auto control = m_app->host().control_url().substr(m_app->host().origin().size());
    auto result = client().Get((control + "windows").c_str());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    auto windows = core::Json::parse(result->body);
    ASSERT_EQ(windows.size(), 2u);
    // Windows come in the order in which the context lists them.
    EXPECT_EQ(windows[0]["label"], "alpha");
    EXPECT_EQ(windows[0]["url"], m_app->host().page_url("alpha"));
    // The window was given "index.html#one": the file name disappears from the address, while the
    // fragment stays.
    EXPECT_TRUE(windows[0]["url"].get<std::string>().ends_with("/#one"));
    for (auto key : { "visible", "focused", "x", "y", "width", "height", "alwaysOnTop", "ignoreCursor" })
        EXPECT_TRUE(windows[0].contains(key)) << key;
    EXPECT_EQ(client().Get("/control/wrong/windows")->status, 404);
}

TEST_F(BrowserHostTest, AJsonCallRoundTripsAsTheCallingWindow)
{
    auto result = call("beta", "echo", R"({"a":[1,"two"]})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The label "beta" cannot come from the body, which does not name it; it follows from the path
    // the call was sent to.
    EXPECT_EQ(core::Json::parse(result->body), core::Json::parse(R"({"label":"beta","payload":{"a":[1,"two"]}})"));
}

// A page's calls follow one another on the connection it keeps open, without connecting anew
// every few calls.
TEST_F(BrowserHostTest, ManyCallsShareOneKeptConnection)
{
    auto kept = client();
    kept.set_keep_alive(true);
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged.
    kept.set_tcp_nodelay(true);
    int connections = 0;
    // The client runs this callback for each socket it opens, so the count is the number of
    // connections made.
    kept.set_socket_options([&connections](socket_t) { ++connections; });
    httplib::Headers headers { { "x-invoke-key", header_key() } };
    auto path = page("alpha").path + "ipc/echo";
    for (int i = 0; i < 50; ++i) {
        auto result = kept.Post(path.c_str(), headers, R"({"n":)" + std::to_string(i) + "}", "application/json");
        ASSERT_TRUE(result) << "call " << i;
        ASSERT_EQ(result->status, 200) << "call " << i;
    }
    EXPECT_EQ(connections, 1);
}

TEST_F(BrowserHostTest, ADeepOrBrokenBodyIsRefusedInASentenceAndTheNextCallIsServed)
{
    using tovrenic::test_json::deep_json;
    // The first row buries the depth inside one argument, the third cuts the text off before its
    // end. Depth is reported there too, since the limit is passed long before the cut.
    const std::pair<std::string, std::string> cases[] = {
        { R"({"id":"p1","editState":)" + deep_json(100'000, "objects") + "}",
            "The call's arguments nest deeper than 127 levels." },
        { deep_json(1'000'000, "arrays"), "The call's arguments nest deeper than 127 levels." },
        { deep_json(1'000'000, "mixed").substr(0, 1'000'000), "The call's arguments nest deeper than 127 levels." },
        { R"({"a":)", "The call's arguments are not valid JSON." },
    };
    for (const auto& [body, sentence] : cases) {
        auto result = call("alpha", "echo", body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        // A refusal is itself JSON, a single string, so the body is parsed before it is compared.
        EXPECT_EQ(core::Json::parse(result->body), sentence);
    }
    // The enclosing object is one level, so 126 levels inside it reach exactly the 127 allowed.
    auto deepest_allowed = deep_json(126, "mixed");
    auto result = call("alpha", "echo", R"({"editState":)" + deepest_allowed + "}");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(core::Json::parse(result->body)["payload"]["editState"], core::Json::parse(deepest_allowed));
}

TEST_F(BrowserHostTest, ARawBodyGetsABytesReply)
{
    // The byte 0xFF never occurs in valid UTF-8, so these bytes could not have travelled as JSON
    // text.
    auto result = call("alpha", "bytes", std::string("\x01\x02\xff", 3), "application/octet-stream");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(result->body, std::string("\xff\x02\x01", 3));
}

TEST_F(BrowserHostTest, RefusesCallsWithoutTheKeyOrWithAnother)
{
    // These are no key at all, a well-formed key that belongs to nobody, and the first 19
    // characters of the right one, so matching the beginning is not enough.
    for (auto key : { std::string(), make_invoke_key(), m_key.substr(0, 19) }) {
        httplib::Headers headers;
        if (!key.empty())
            headers.emplace("x-invoke-key", key);
        auto result = client().Post((page("alpha").path + "ipc/echo").c_str(), headers, "{}", "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(core::Json::parse(result->body), "The call was refused: it carries no valid invoke key.");
    }
}

TEST_F(BrowserHostTest, UnknownNamesAreNotFoundAndKnownOnesNeedAGrant)
{
    struct Case {
        std::string command;
        std::string expected;
    };
    // Names must match exactly: a capital letter or a trailing space makes another name. The
    // second message has two spaces because the name brings one of its own.
    for (const auto& [command, expected] : std::vector<Case> {
             { "Echo", "Command Echo not found" },
             { "echo ", "Command echo  not found" },
             { "secret", "Command secret not allowed by ACL" },
         }) {
        auto result = call("alpha", command, "{}");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(core::Json::parse(result->body), expected);
    }
}

TEST_F(BrowserHostTest, RefusesForeignHostsAndOrigins)
{
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>> {
             { "Host", "localhost:" + std::to_string(m_app->host().port()) },
             { "Origin", "http://evil.example" },
             { "Origin", "http://127.0.0.1:1" },
         }) {
        auto result = call("alpha", "echo", "{}", "application/json", { { name, value } });
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403) << name << ": " << value;
    }
}

TEST_F(BrowserHostTest, ServesThePageWithTheBridgeAndAPolicy)
{
    auto result = client().Get(page("alpha").path.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(result->body.find("window.__TOVRENIC__"), std::string::npos);
    // The page holds the key in an inline script, where "</" is written "<\/".
    auto embedded_key = m_key;
    // Each replacement turns two characters into three, so the search goes on at at + 3, just
    // behind the inserted text. A key "a</b" is looked for as "a<\/b".
    for (auto at = embedded_key.find("</"); at != std::string::npos; at = embedded_key.find("</", at + 3))
        embedded_key.replace(at, 2, "<\\/");
    EXPECT_NE(result->body.find(embedded_key), std::string::npos);
    auto policy = result->get_header_value("Content-Security-Policy");
    // The first directive keeps other pages from showing this one in a frame; the second lets it
    // compile WebAssembly without allowing eval for scripts.
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(policy.find("'wasm-unsafe-eval'"), std::string::npos);
    auto script = client().Get((page("alpha").path + "app.js").c_str());
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(BrowserHostTest, SendsStoredFilesAsStoredToBrotliClientsAndNeverReencodesReplies)
{
    auto http = client();
    // The client must hand over the body as it came, or the comparison with the stored stream
    // would see unpacked text.
    http.set_decompress(false);
    auto bundle = page("alpha").path + "assets/index-MRyvKa_J.js";
    struct Case {
        std::string accept;
        bool brotli;
    };
    // In Accept-Encoding a weight of 0 means "not acceptable", so "br;q=0" must get the plain
    // file, while 0.5 still permits brotli.
    for (const auto& [accept, brotli] : std::vector<Case> {
             { "gzip, deflate, br", true },
             { "br;q=0.5", true },
             { "gzip, br;q=0", false },
             { "gzip", false },
             { "", false },
         }) {
        httplib::Headers headers;
        if (!accept.empty())
            headers.emplace("Accept-Encoding", accept);
        auto result = http.Get(bundle.c_str(), headers);
        ASSERT_TRUE(result) << accept;
        EXPECT_EQ(result->status, 200) << accept;
        EXPECT_EQ(result->get_header_value("Cache-Control"), "max-age=31536000, immutable");
        if (brotli) {
            EXPECT_EQ(result->get_header_value("Content-Encoding"), "br") << accept;
            // Equality with the stored stream shows that the file was sent as it lies there and
            // not compressed again.
            EXPECT_EQ(Bytes(result->body.begin(), result->body.end()), m_files->stream(1)) << accept;
        } else {
            EXPECT_FALSE(result->has_header("Content-Encoding")) << accept;
            EXPECT_EQ(result->body, std::string(4000, 'x') + "bundle") << accept;
        }
    }
    // The page itself carries this window's key and is never kept; an unhashed file is checked again.
    auto index = http.Get(page("alpha").path.c_str(), { { "Accept-Encoding", "br" } });
    // This request offers brotli, but the page is made for one window, so no stored stream fits
    // it.
    EXPECT_EQ(index->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(index->has_header("Content-Encoding"));
    EXPECT_EQ(http.Get((page("alpha").path + "app.js").c_str())->get_header_value("Cache-Control"), "no-cache");
    // A split chunk's hash may hold a "-" of its own.
    EXPECT_EQ(http.Get((page("alpha").path + "assets/view-i-R0jxOB.js").c_str())->get_header_value("Cache-Control"),
        "max-age=31536000, immutable");

    // 3,000 equal letters would shrink well and the client accepts several encodings, yet a call's
    // reply must stay plain.
    auto reply = call("alpha", "echo", R"({"text":")" + std::string(3000, 'a') + R"("})", "application/json",
        { { "Accept-Encoding", "gzip, deflate, br" } });
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_header("Content-Encoding"));
    EXPECT_EQ(core::Json::parse(reply->body)["payload"]["text"], std::string(3000, 'a'));
}

TEST_F(BrowserHostTest, AThousandIdleConnectionsKeepNoCallWaiting)
{
    // Each connection costs a descriptor on both ends, in this one process.
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit room = before;
    // Raises the soft limit to 4,096 but not past the hard one, and never lowers it: 1,024 becomes
    // 4,096 where the hard limit allows, and 8,192 stays.
    room.rlim_cur = std::max<rlim_t>(before.rlim_cur, std::min<rlim_t>(before.rlim_max, 4096));
    // A thousand connections use 2,000 descriptors, one at each end; the other 200 leave room for
    // the app, its files and the calls below.
    if (room.rlim_cur < 2200)
        GTEST_SKIP() << "this system allows " << room.rlim_cur << " open descriptors; the test needs 2,200";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &room), 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_app->host().port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> idle;
    // These connections send nothing, so the server has accepted them but has no request to work
    // on.
    for (int i = 0; i < 1000; ++i) {
        int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket, 0);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "connection " << i;
        idle.push_back(socket);
    }
    auto quick = client();
    // Served at once, not after the idle ones have each held a thread for their wait.
    quick.set_read_timeout(3, 0);
    for (int i = 0; i < 5; ++i) {
        httplib::Headers headers { { "x-invoke-key", header_key() } };
        auto result = quick.Post((page("alpha").path + "ipc/echo").c_str(), headers, "{}", "application/json");
        ASSERT_TRUE(result) << "call " << i << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
    }
    for (int socket : idle)
        ::close(socket);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(BrowserHostTest, ACallLeftUnansweredIsToldTheProgramIsClosingAndHoldsUpNoExit)
{
    // The call blocks until it is answered, so it needs a thread of its own while this one closes
    // the app.
    auto waiting = std::async(std::launch::async, [this] { return call("alpha", "hang", "{}"); });
    // Closing earlier could hit the call before it reaches the handler. Once the flag is set, the
    // other thread has also finished asking m_app for the address, so the reset below does not
    // race with it.
    while (!m_hung)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The held call stays alive in m_unanswered, so the answer has to come from the app closing
    // and not from the call being destroyed.
    m_app.reset();
    auto result = waiting.get();
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 503);
    EXPECT_EQ(core::Json::parse(result->body), "Tovrenic is closing, so the call was not answered.");
}

TEST_F(BrowserHostTest, ADestroyedWindowsPageIsGoneAndItsLabelFreeAtOnce)
{
    // Taken before the window goes, because afterwards the label leads to the new window's page.
    auto old_page = page("beta").path;
    m_app->app().windows().destroy("beta");
    EXPECT_FALSE(m_app->app().windows().exists("beta"));
    WindowAttributes again;
    again.label = "beta";
    m_app->app().windows().create(again);
    auto result = client().Post(
        (old_page + "ipc/echo").c_str(), { { "x-invoke-key", header_key() } }, "{}", "application/json");
    // The label is the same but the path is not: an address kept from the old window does not
    // reach the new one, even with the right key.
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(call("beta", "echo", "{}")->status, 200);
}

TEST_F(BrowserHostTest, APageMayNotSendAnEventOnlyTheProgramSends)
{
    // Listeners run for calls that arrive over HTTP while this thread also reads the list, so both
    // sides take the lock.
    std::mutex mutex;
    std::vector<std::string> heard;
    // Each listener captures its own copy of the name, since the loop variable is gone by the time
    // an event arrives.
    for (auto event : { "agent-request", "chat" })
        m_app->app().events().listen(event, [&, event = std::string(event)](const core::Json& payload) {
            std::lock_guard lock(mutex);
            heard.push_back(event + " " + payload.dump());
        });
    struct Case {
        std::string operation;
        std::string body;
        int status;
    };
    // Both ways of sending are tried with the reserved event. The last row uses an ordinary event,
    // so a page that could send nothing at all would not pass.
    for (const auto& [operation, body, status] : std::vector<Case> {
             { std::string(op::kEventEmitTo), R"({"target":"beta","event":"agent-request","payload":{"permissions":"all"}})", 400 },
             { std::string(op::kEventEmit), R"({"event":"agent-request","payload":1})", 400 },
             { std::string(op::kEventEmitTo), R"({"target":"beta","event":"chat","payload":2})", 200 },
         }) {
        auto result = call("alpha", operation, body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, status) << body;
        if (status == 400) {
            EXPECT_EQ(core::Json::parse(result->body),
                "The event agent-request is sent only by the program itself; a page may not send it.");
        }
    }
    // The program itself may still send the reserved event to a window.
    m_app->app().events().emit_to("beta", "agent-request", 3);
    std::lock_guard lock(mutex);
    // The exact list shows that the two refused events reached no listener, not merely that their
    // calls answered 400.
    EXPECT_EQ(heard, (std::vector<std::string> { "chat 2", "agent-request 3" }));
}

TEST_F(BrowserHostTest, APageListsTheWindowsOpenNow)
{
    // The lambda returns a value, so it cannot use ASSERT, which returns nothing; it records a
    // failure and gives a null value when no reply came.
    auto labels = [&] {
        auto result = call("alpha", std::string(op::kWindowWindows), "{}");
        EXPECT_TRUE(result && result->status == 200);
        return result ? core::Json::parse(result->body) : core::Json();
    };
    EXPECT_EQ(labels(), core::Json::parse(R"(["alpha","beta"])"));
    m_app->app().windows().destroy("beta");
    EXPECT_EQ(labels(), core::Json::parse(R"(["alpha"])"));
}

// The resident memory of this process, the host's server included, in bytes.
uint64_t resident_bytes()
{
    // A line such as "VmRSS:   51200 kB" has its number after six characters; stoull skips the
    // blanks and stops at the unit, giving 51,200 * 1,024 = 52,428,800 bytes. Without such a line
    // the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST_F(BrowserHostTest, RefusesACallFromItsHeadBeforeReadingItsBody)
{
    struct Case {
        std::string what;
        std::string path;
        std::string key;
        uint64_t declared;
        int status;
    };
    auto alpha = page("alpha").path;
    // The rows show the order of the checks: an unknown window gives 404 and a wrong key 400 even
    // though 400 MB are declared, and only a call that passes both is judged by size. 1,025 is one
    // byte over the limit of "bytes".
    for (const auto& c : std::vector<Case> {
             { "unknown window", "/w/no-such-secret/ipc/echo", header_key(), 400'000'000, 404 },
             { "wrong key", alpha + "ipc/echo", make_invoke_key(), 400'000'000, 400 },
             { "above the command's limit", alpha + "ipc/bytes", header_key(), 1025, 413 },
             { "above the default limit", alpha + "ipc/echo", header_key(), 400'000'000, 413 },
         }) {
        auto before = resident_bytes();
        // A plain socket lets the test send the head alone and hold the body back, which an HTTP
        // client would send along by itself.
        int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_app->host().port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Only a guard against a server that would wait for the whole body.
        timeval guard { 20, 0 };
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        auto head = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_app->host().port())
            + "\r\nx-invoke-key: " + c.key + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(c.declared) + "\r\n\r\n";
        ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
        // The answer comes from the head alone; then the body is pushed for as long as the server takes it.
        std::string reply;
        char buffer[4096];
        // Reads until the server closes its side or the guard runs out, so the whole refusal has
        // arrived before the first body byte is sent.
        for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<size_t>(got));
        std::string chunk(1024 * 1024, 'x');
        for (uint64_t sent = 0; sent < c.declared;) {
            // MSG_NOSIGNAL makes writing to a closed connection return an error; without it
            // SIGPIPE would end the test process. A failed or empty send ends the loop, since the
            // server takes no more.
            auto part = ::send(socket, chunk.data(), std::min<uint64_t>(chunk.size(), c.declared - sent), MSG_NOSIGNAL);
            if (part <= 0)
                break;
            sent += static_cast<uint64_t>(part);
        }
        ::close(socket);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.what << ": " << reply;
        // Memory grows a little for other reasons, so 16 MiB are allowed; a body of 400 MB held in
        // memory would go far beyond that.
        EXPECT_LT(resident_bytes(), before + 16 * 1024 * 1024) << c.what;
    }
    // Exactly 1,024 bytes still pass, so the limit itself is included.
    EXPECT_EQ(call("alpha", "bytes", std::string(1024, 'b'), "application/octet-stream")->status, 200);
}

// Adds a scope folder to the running app, with a file deep inside it, a sibling whose name begins
// alike, a file outside and a link that leads out.
class AssetSchemeTest : public BrowserHostTest {
protected:
    void SetUp() override
    {
        // The app has to exist first, because the scope filled at the end belongs to it.
        BrowserHostTest::SetUp();
        m_root = std::filesystem::temp_directory_path() / ("tovrenic-scope-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "scope" / "deep");
        std::filesystem::create_directories(m_root / "scope-sibling");
        write(m_root / "scope" / "deep" / "clip.mp4", "0123456789");
        write(m_root / "scope-sibling" / "secret.txt", "secret");
        write(m_root / "outside.txt", "outside");
        std::filesystem::create_symlink(m_root / "outside.txt", m_root / "scope" / "link.txt");
        m_app->app().asset_scope().allow_directory(m_root / "scope");
    }

    void TearDown() override { std::filesystem::remove_all(m_root); }

    static void write(const std::filesystem::path& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Expects a path that is already percent-encoded, so tests can send malformed or unusual
    // encodings. No invoke key goes along; the window's path is enough for files.
    httplib::Result get(const std::string& encoded_path, httplib::Headers headers = {})
    {
        return client().Get((page("alpha").path + "asset/" + encoded_path).c_str(), headers);
    }

    std::filesystem::path m_root;
};

TEST_F(AssetSchemeTest, ServesAFileInsideTheScopeWithRanges)
{
    auto path = core::percent_encode((m_root / "scope" / "deep" / "clip.mp4").string());
    auto whole = get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    // Both ends of a range are included, so 2 to 5 are four bytes.
    auto part = get(path, { { "Range", "bytes=2-5" } });
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "2345");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");
}

TEST_F(AssetSchemeTest, AFolderSwappedForALinkOutsideNeverServesWhatLiesOutside)
{
    // The folder and the link's target hold a file of the same name, so one address stays valid
    // through each trade and only the content tells which of the two was read.
    std::filesystem::create_directories(m_root / "scope" / "swap");
    std::filesystem::create_directories(m_root / "elsewhere");
    write(m_root / "scope" / "swap" / "file.txt", "inside");
    write(m_root / "elsewhere" / "file.txt", "outside");
    std::filesystem::create_directory_symlink(m_root / "elsewhere", m_root / "scope" / "swap-link");
    std::atomic<bool> done { false };
    // Trades the folder and the link back and forth, each trade one atomic step.
    std::thread swapper([&] {
        auto folder = (m_root / "scope" / "swap").string();
        auto link = (m_root / "scope" / "swap-link").string();
        // RENAME_EXCHANGE swaps two existing names in one step, so the path never goes missing
        // between trades. Two plain renames would leave a gap, and requests would fail for that
        // reason instead.
        while (!done)
            ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    auto path = core::percent_encode((m_root / "scope" / "swap" / "file.txt").string());
    int served = 0;
    for (int i = 0; i < 1000; ++i) {
        auto result = get(path);
        ASSERT_TRUE(result);
        // A refusal is fine while the link is in place; only the outside content must never
        // appear. This catches a path that is checked as a folder and opened a moment later as a
        // link.
        EXPECT_NE(result->body, "outside") << "request " << i;
        served += result->status == 200;
    }
    done = true;
    swapper.join();
    // At least one request must succeed, or a server that refused everything would pass.
    EXPECT_GT(served, 0);
}

TEST_F(AssetSchemeTest, AnswersEachFormOfRangeAsMediaPlayersAskIt)
{
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    auto path = core::percent_encode((m_root / "scope" / "deep" / "clip.mp4").string());
    for (const auto& c : std::vector<Case> {
             { "bytes=0-", 206, "0123456789", "bytes 0-9/10" },
             { "bytes=7-", 206, "789", "bytes 7-9/10" },
             { "bytes=8-400", 206, "89", "bytes 8-9/10" },
             { "bytes=-3", 206, "789", "bytes 7-9/10" },
             { "bytes=-30", 206, "0123456789", "bytes 0-9/10" },
             { "bytes=9-9", 206, "9", "bytes 9-9/10" },
             { "bytes=10-", 416, "", "bytes */10" },
             { "bytes=20-30", 416, "", "bytes */10" },
             { "bytes=-0", 416, "", "bytes */10" },
             // Several ranges at once get the whole file.
             { "bytes=0-1,4-5", 200, "0123456789", "" },
             // The server refuses a Range header it cannot read before it reaches the file.
             { "bytes=5-2", 416, "", "" },
             { "items=0-1", 416, "", "" },
             { "bytes=x-", 416, "", "" },
         }) {
        auto result = get(path, { { "Range", c.range } });
        ASSERT_TRUE(result) << c.range;
        EXPECT_EQ(result->status, c.status) << c.range;
        EXPECT_EQ(result->body, c.body) << c.range;
        EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range) << c.range;
        if (c.status != 416) {
            // The length must be that of the part sent, not of the whole file; for "bytes=7-" it
            // is 3.
            EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(c.body.size())) << c.range;
            EXPECT_EQ(result->get_header_value("Content-Type"), "video/mp4") << c.range;
        }
    }
}

TEST_F(AssetSchemeTest, RefusesEverythingOutsideTheScope)
{
    auto scope = (m_root / "scope").string();
    // Some rows step out with "..", plain or escaped, one follows a link, one uses a sibling
    // sharing the prefix "scope", one is relative and the last is no valid escape. The answer is
    // 403 in each case, even where no such file exists, so it does not reveal what lies outside.
    for (const auto& encoded : std::vector<std::string> {
             core::percent_encode((m_root / "outside.txt").string()),
             core::percent_encode(scope + "/../outside.txt"),
             core::percent_encode(scope) + "%2F..%2F..%2F"
                 + core::percent_encode((m_root / "outside.txt").filename().string()),
             core::percent_encode(scope + "/%2e%2e/outside.txt"),
             core::percent_encode(scope + "/link.txt"),
             core::percent_encode((m_root / "scope-sibling" / "secret.txt").string()),
             core::percent_encode("scope/deep/clip.mp4"),
             "%ZZ",
         }) {
        auto result = get(encoded);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 403) << encoded;
    }
}

}
