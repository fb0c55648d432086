// Browser sign-in through the loopback listener and the stand-in's sign-in page, sign-out, and the
// account refresh of the HTTP-session mode.
#include "account/account_changes.h"
#include "account/auth_api.h"
#include "account/browser_sign_in.h"
#include "account/token_broker.h"
#include "account_fixture.h"
#include "error_of.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace tovrenic::account_test;
using tovrenic::test_support::error_of;

namespace {

// Thirty-two characters, the same length random_token(24) gives. A callback is taken when its
// state equals this exactly.
const std::string kState = "expected-state-0123456789abcdef_";
// Sixteen characters, the shortest code the table below accepts; with one taken off, the fifteen
// left are refused.
const std::string kCode = "abcdefghijklmnop";

// One raw request and the code expected from it; std::nullopt stands for a refused request.
struct CallbackCase {
    std::string request;
    std::optional<std::string> code;
};

// A repeated state is decided by its last value: wrong then right gives the code, right then wrong
// gives nothing. A code must have 16 to 200 characters, so 200 pass and 201 fail, and neither a
// dot nor a plus sign may be among them. The method is case-sensitive and the path must be exactly
// /callback, while extra spaces before the target and a missing HTTP version do no harm.
TEST(SignInCallback, AcceptsOnlyTheExpectedStateAndAWellFormedCode)
{
    auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };
    const CallbackCase cases[] = {
        { get("/callback?code=" + kCode + "&state=" + kState), kCode },
        { get("/callback?state=wrong&code=" + kCode), std::nullopt },
        { get("/callback?code=" + kCode), std::nullopt },
        { get("/callback?state=wrong&code=" + kCode + "&state=" + kState), kCode },
        { get("/callback?state=" + kState + "&code=" + kCode + "&state=wrong"), std::nullopt },
        { get("/callback?code=" + kCode.substr(1) + "&state=" + kState), std::nullopt },
        { get("/callback?code=" + std::string(201, 'a') + "&state=" + kState), std::nullopt },
        { get("/callback?code=" + std::string(200, 'a') + "&state=" + kState), std::string(200, 'a') },
        { get("/callback?code=abcdefghijklmno.&state=" + kState), std::nullopt },
        { get("/callback?code=abcdefghijklmno+&state=" + kState), std::nullopt },
        { get("/callback?error=access_denied&state=" + kState), std::nullopt },
        { get("/favicon.ico"), std::nullopt },
        { get("/callback/?code=" + kCode + "&state=" + kState), std::nullopt },
        { "POST /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\n\r\n", std::nullopt },
        { "get /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\n\r\n", std::nullopt },
        { "GET   /callback?code=" + kCode + "&state=" + kState, kCode },
        { "", std::nullopt },
    };
    for (const auto& test : cases) {
        // Puts the request into the message of a failed check, since the cases share one line of
        // code.
        SCOPED_TRACE(test.request);
        EXPECT_EQ(accepted_callback_code(test.request, kState), test.code);
    }
}

// The listener tests look for these sizes as Content-Length 399 and 280 to tell which page was
// served, so a change to a page's text must be carried into them too.
TEST(SignInPages, HaveTheirFixedSizes)
{
    EXPECT_EQ(signed_in_page().size(), 399u);
    EXPECT_EQ(refused_page().size(), 280u);
    EXPECT_NE(signed_in_page().find("You're signed in"), std::string_view::npos);
}

TEST(SignInAddress, CarriesThePkceValuesAndTheEncodedDevice)
{
    // Three random bytes become four characters: 48 bytes give 64 and 24 give 32. Both counts
    // divide by three, so no padding arises.
    auto verifier = random_token(48);
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(random_token(24).size(), 32u);
    // SHA-256 of "abc", in base64url without padding.
    EXPECT_EQ(code_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // Both trailing slashes of the site are dropped before the path is added. In the device name a
    // space becomes a plus sign and the ampersand becomes %26, as a bare one would begin a new
    // query parameter.
    EXPECT_EQ(sign_in_address("https://a.example//", 4242, "st", "ch", "Linux PC & co"),
        "https://a.example/desktop/sign-in?port=4242&state=st&code_challenge=ch&code_challenge_method=S256"
        "&device=Linux+PC+%26+co");
}

// A loopback listener as the sign-in makes it, and a client connection to it.
struct Loopback {
    // Handed to wait_for_sign_in_callback, after which nobody may answer on it; this struct has no
    // destructor and does not close it itself.
    int listener { -1 };
    uint16_t port { 0 };

    // The listener is bound and listening before the constructor returns, so a client can connect
    // even if the waiting thread has not yet run: the connection stays in the backlog of eight.
    // O_NONBLOCK makes an accept with nothing pending return at once instead of blocking.
    Loopback()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port stays 0 and the system picks a free one at bind. Tests can then run
        // side by side without fighting over a fixed port.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 8);
        ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
        // getsockname reads this as the buffer's size and fills in the address really bound, which
        // is the way to learn the chosen port.
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // The socket address holds the port in network byte order; the Host header and connect()
        // work from the host's own order.
        port = ntohs(address.sin_port);
    }

    // The Host header a browser sends to the listener.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    // A connection to the listener; -1 when nobody listens.
    int connect() const
    {
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A refused connection is an expected outcome here: the descriptor is closed and -1 goes
        // back, which exchange turns into "<no listener>".
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(client);
            return -1;
        }
        return client;
    }

    // Everything the listener writes to the connection until it closes it.
    static std::string read_all(int client)
    {
        // The socket is a blocking one, so this returns only when the other side has closed or the
        // connection has failed. A listener that kept the connection open would hang the test.
        std::string answer;
        char buffer[1024];
        while (true) {
            auto count = ::recv(client, buffer, sizeof(buffer), 0);
            // Zero is an orderly close and a negative count an error; both end the reading, and
            // what arrived before is kept.
            if (count <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(count));
        }
        return answer;
    }

    // Sends the request and answers everything the listener wrote back.
    std::string exchange(const std::string& request) const
    {
        // One connection carries one request. MSG_NOSIGNAL keeps a connection the listener has
        // already closed from ending the test program with SIGPIPE.
        int client = connect();
        if (client < 0)
            return "<no listener>";
        ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        auto answer = read_all(client);
        ::close(client);
        return answer;
    }
};

class SignIn : public AccountTest { };

// A refusal must not end the wait: the same listener answers the forged state with 400 and then
// still takes the right one.
TEST_F(SignIn, ListenerRefusesAWrongStateAndTakesTheRightOne)
{
    Loopback loopback;
    // The wait blocks until a callback is accepted, so it runs on its own thread while the test
    // acts as the browser.
    auto waiting = std::async(std::launch::async,
        [&] { return wait_for_sign_in_callback(*cloud, loopback.listener, kState, cloud->sign_in_attempt.load()); });
    auto refused = loopback.exchange("GET /callback?code=" + kCode + "&state=forged HTTP/1.1\r\n" + loopback.host() + "\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;
    EXPECT_NE(refused.find("Content-Length: 280\r\n"), std::string::npos);
    auto accepted
        = loopback.exchange("GET /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\n" + loopback.host() + "\r\n");
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\n")) << accepted;
    EXPECT_NE(accepted.find("Content-Length: 399\r\n"), std::string::npos);
    // Joins the waiting thread. The check that nobody listens any more has to come after this, as
    // the listener is open until the wait returns.
    auto result = waiting.get();
    ASSERT_TRUE(std::holds_alternative<CallbackCode>(result));
    EXPECT_EQ(std::get<CallbackCode>(result).code, kCode);
    EXPECT_EQ(loopback.exchange("GET / HTTP/1.1\r\n\r\n"), "<no listener>");
}

TEST(SignInCallback, TakesOnlyARequestAddressedToTheListenerItself)
{
    auto with = [](const std::string& headers) { return "GET /callback HTTP/1.1\r\n" + headers + "\r\n"; };
    struct Case {
        std::string request;
        bool allowed;
    };
    const Case cases[] = {
        { with("Host: 127.0.0.1:4242\r\n"), true },
        { with("User-Agent: x\r\nhost:   localhost:4242 \r\n"), true },
        { with("Host: 127.0.0.1:4243\r\n"), false },
        { with("Host: 127.0.0.1\r\n"), false },
        { with("Host: rebound.example:4242\r\n"), false },
        { with("X-Host: 127.0.0.1:4242\r\n"), false },
        { with(""), false },
        // A Host line after the head's end is body, not a header.
        { with("") + "Host: 127.0.0.1:4242\r\n", false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.request);
        EXPECT_EQ(callback_host_allowed(test.request, 4242), test.allowed);
    }
}

// The listener has to serve later connections while earlier ones are still pending. Handling them
// strictly in turn would spend the receive limit on each of the six before reaching the browser.
TEST_F(SignIn, IdleConnectionsDoNotHoldUpTheBrowsersCallback)
{
    Loopback loopback;
    auto waiting = std::async(std::launch::async,
        [&] { return wait_for_sign_in_callback(*cloud, loopback.listener, kState, cloud->sign_in_attempt.load()); });
    // Connections that never send a request, and one that stops half way.
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i)
        idle.push_back(loopback.connect());
    // Has no blank line, so the head of this request never ends although its code is already
    // complete.
    std::string half = "GET /callback?code=" + kCode;
    ::send(idle.back(), half.data(), half.size(), MSG_NOSIGNAL);

    // Code and state are both right here; the foreign Host alone is what gets the request refused.
    auto rebound = loopback.exchange(
        "GET /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(loopback.port) + "\r\n\r\n");
    EXPECT_TRUE(rebound.starts_with("HTTP/1.1 400 Bad Request\r\n")) << rebound;
    auto accepted
        = loopback.exchange("GET /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\n" + loopback.host() + "\r\n");
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\n")) << accepted;
    // Comes before the idle connections are read, because they are closed when the wait ends. The
    // empty answers also depend on the requests above finishing within the receive limit, after
    // which a silent connection gets the rejection page instead.
    auto result = waiting.get();
    ASSERT_TRUE(std::holds_alternative<CallbackCode>(result));
    // Served after the browser: they were never answered, only closed when the listener ended.
    for (int client : idle) {
        EXPECT_EQ(Loopback::read_all(client), "");
        ::close(client);
    }
}

TEST_F(SignIn, ASilentConnectionIsAnsweredWithTheRejectionPageAndTheWaitGoesOn)
{
    Loopback loopback;
    auto waiting = std::async(std::launch::async,
        [&] { return wait_for_sign_in_callback(*cloud, loopback.listener, kState, cloud->sign_in_attempt.load()); });
    // Nothing is ever sent on this connection, so the read below blocks until the listener gives
    // up on it, and the test lasts at least that long.
    int silent = loopback.connect();
    ASSERT_GE(silent, 0);
    // After the receive limit of five seconds.
    auto answer = Loopback::read_all(silent);
    ::close(silent);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_NE(answer.find("Content-Length: 280\r\n"), std::string::npos);
    auto accepted
        = loopback.exchange("GET /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\n" + loopback.host() + "\r\n");
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\n")) << accepted;
    auto result = waiting.get();
    ASSERT_TRUE(std::holds_alternative<CallbackCode>(result));
}

TEST_F(SignIn, NewerAttemptCancelsAWaitingListener)
{
    Loopback loopback;
    // Read before the thread starts. Were it read inside the lambda, the thread might see the
    // number already raised below, take it for its own and wait on.
    auto attempt = cloud->sign_in_attempt.load();
    auto waiting = std::async(
        std::launch::async, [&] { return wait_for_sign_in_callback(*cloud, loopback.listener, kState, attempt); });
    // Raising the counter is the whole cancellation: the waiting side compares it with the number
    // it was given.
    cloud->sign_in_attempt.fetch_add(1);
    auto result = waiting.get();
    ASSERT_TRUE(std::holds_alternative<CallbackFailure>(result));
    EXPECT_EQ(std::get<CallbackFailure>(result).text, "Sign-in was cancelled");
}

// The limit is 600 seconds of the clock that outside controls. At 599 the listener must still
// answer; two more make 601 and it must give up, so the test needs no real ten minutes.
TEST_F(SignIn, ListenerGivesUpAfterTenMinutesOfTheProgramsClock)
{
    Loopback loopback;
    auto attempt = cloud->sign_in_attempt.load();
    auto waiting = std::async(
        std::launch::async, [&] { return wait_for_sign_in_callback(*cloud, loopback.listener, kState, attempt); });
    // The wrong state gets an answer without ending the wait, which makes this request a probe for
    // a listener that is still running. Moving the clock before the first answer could let the
    // listener start from the later time and never reach its limit.
    auto forged = "GET /callback?code=" + kCode + "&state=forged HTTP/1.1\r\n" + loopback.host() + "\r\n";
    // Answered: the listener has taken its start time.
    EXPECT_TRUE(loopback.exchange(forged).starts_with("HTTP/1.1 400 Bad Request\r\n"));
    outside.advance(std::chrono::seconds(599));
    EXPECT_TRUE(loopback.exchange(forged).starts_with("HTTP/1.1 400 Bad Request\r\n"));
    outside.advance(std::chrono::seconds(2));
    auto result = waiting.get();
    ASSERT_TRUE(std::holds_alternative<CallbackFailure>(result));
    EXPECT_EQ(std::get<CallbackFailure>(result).text, "Sign-in timed out. Choose Sign in to try again.");
}

TEST_F(SignIn, ListenerThatFailsUnexpectedlyReportsThatTheSignInStopped)
{
    standin.set_http_session(true);
    // Atomic because the test sets it while the clock hook may be called from the sign-in's own
    // thread.
    std::atomic<bool> clock_broken { false };
    cloud->hooks.now = [&]() -> MonotonicClock::time_point {
        if (clock_broken)
            throw std::runtime_error("the clock is gone");
        return MonotonicClock::now();
    };
    // Set only now, so that the clock works until the sign-in begins. The text expected below is
    // the general one, not that of the exception thrown by the hook.
    clock_broken = true;
    sign_in(*cloud);
    ASSERT_TRUE(outside.wait_for(kSignInErrorEvent, 1));
    EXPECT_EQ(outside.last(kSignInErrorEvent), "Sign-in stopped");
    EXPECT_FALSE(snapshot_account(*cloud).signedIn);
}

// Replaces the opener with an HTTP client that plays the browser. sign_in hands it the address,
// the client loads the sign-in page and follows its redirect to the listener, and the listener's
// page ends up as the future's result. Tests that need a browser which fails, blocks or does
// nothing install their own open_url over this one.
class BrowserSignIn : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // The default browser: follows the sign-in page's redirect to the loopback listener.
        cloud->hooks.open_url = [this](const std::string& url, const auto&) {
            {
                // Held for the push alone; the page is fetched after the lock is gone, so a slow
                // answer does not block others that need the mutex.
                std::lock_guard lock(outside.mutex);
                outside.opened.push_back(url);
            }
            // The future is stored because one from std::async waits in its destructor: dropped
            // here, it would make open_url block until the whole sign-in was over. The address is
            // captured by value, as the reference may not outlive the hook's call.
            browsing.push_back(std::async(std::launch::async, [url] {
                tovrenic::core::HttpClient browser;
                return browser.get(url).body;
            }));
        };
    }

    void TearDown() override
    {
        // The requests must end before the base class takes down what they talk to.
        for (auto& page : browsing) {
            // A test that has called get() leaves its future without a state, and waiting on such
            // a future is undefined.
            if (page.valid())
                page.wait();
        }
        AccountTest::TearDown();
    }

    // One future for each address opened by the hook above, in the order of opening, holding the
    // body of the last page reached.
    std::vector<std::future<std::string>> browsing;
};

TEST_F(BrowserSignIn, SignsInThroughTheBrowserAndKeepsTheSessionInMemoryOnly)
{
    sign_in(*cloud);
    ASSERT_TRUE(outside.wait_for(kAccountEvent, 1));
    ASSERT_EQ(outside.opened.size(), 1u);
    EXPECT_TRUE(outside.opened[0].starts_with(site + "/desktop/sign-in?port="));
    // get() waits for the simulated browser to finish and uses the future up.
    EXPECT_EQ(browsing[0].get(), std::string(signed_in_page()));

    auto view = outside.last(kAccountEvent);
    EXPECT_EQ(view["signedIn"], true);
    EXPECT_EQ(view["name"], "Ada Lovelace");
    EXPECT_EQ(view["email"], "ada@example.com");
    // The window may come to the front a little after the account event, so this is waited for
    // rather than checked at once.
    EXPECT_TRUE(outside.wait_until([&] { return outside.focused_main == 1; }));
    // An assertion and not an expectation, since the token is dereferenced further down.
    ASSERT_TRUE(session_token_for_site(site).has_value());

    auto exchange = standin.received("POST", "/api/auth/desktop/exchange");
    ASSERT_EQ(exchange.size(), 1u);
    // No session exists before the exchange, so the request must go out without credentials; the
    // code and the verifier take their place.
    EXPECT_EQ(exchange[0].headers.count("authorization"), 0u);
    auto sent = tovrenic::core::Json::parse(exchange[0].body);
    EXPECT_EQ(sent.begin().key(), "code");
    auto page = standin.received("GET", "/desktop/sign-in").at(0);
    // Ties the two halves of PKCE together: hashing the verifier sent with the exchange must give
    // the challenge that went out earlier in the address.
    EXPECT_EQ(code_challenge(sent["codeVerifier"]), page.query["code_challenge"]);
    EXPECT_EQ(page.query["code_challenge_method"], "S256");

    // Searches each entry below the state folder for the token's own text, so a session written to
    // any file there fails the test.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        EXPECT_EQ(read_text(entry.path()).find(*session_token_for_site(site)), std::string::npos) << entry.path();
    // rfind with position 0 matches at the very start only, so this checks the prefix. It also
    // shows that the session in memory is enough to obtain a backend token.
    EXPECT_EQ(obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted()).rfind("backend-", 0), 0u);
}

TEST_F(BrowserSignIn, TheListenerAnswersWhileTheBrowserIsStillBeingOpened)
{
    // A browser that stays in the foreground: the opener ends only once the sign-in page, and
    // the redirect to the listener, have been answered.
    cloud->hooks.open_url = [this](const std::string& url, const auto&) {
        {
            std::lock_guard lock(outside.mutex);
            outside.opened.push_back(url);
        }
        // Returns only when the listener has answered. If the listener were served after open_url
        // came back, each side would wait for the other here.
        EXPECT_EQ(tovrenic::core::HttpClient().get(url).body, std::string(signed_in_page()));
    };
    sign_in(*cloud);
    ASSERT_TRUE(outside.wait_for(kAccountEvent, 1));
    EXPECT_EQ(outside.last(kAccountEvent)["signedIn"], true);
    auto waiting = outside.last(kSignInWaitingEvent);
    EXPECT_EQ(waiting["address"], outside.opened.at(0));
    // Null means that no failure to open the browser was reported; the failing cases further down
    // find a text in this field.
    EXPECT_TRUE(waiting["browserFailure"].is_null());
}

// A sign-in that met the site offline opens the sign-in window on it, where the web view can only
// say that the page did not load. Once the site answers again that window gives way: the browser
// sign-in leaves none behind, and the window's own mode gets a new window that loads the site.
TEST_F(BrowserSignIn, AWindowOpenedWhileTheSiteWasOfflineGivesWayOnceItAnswers)
{
    for (bool http_session : { true, false }) {
        SCOPED_TRACE(http_session ? "browser sign-in" : "sign-in window");
        standin.process().reset();
        standin.set_http_session(http_session);
        {
            std::lock_guard lock(cloud->backend_mutex);
            // Emptied under its mutex, so the second pass does not begin with what the first one
            // left behind.
            cloud->auth_backend = {};
        }
        outside.window_exists = false;
        outside.windows_created = 0;
        standin.stop();
        sign_in(*cloud);
        EXPECT_TRUE(outside.window_exists);
        EXPECT_TRUE(outside.window_visible);

        standin.process().control("POST", "online");
        // The list of opened addresses is not cleared between the passes, so the checks below
        // compare with its length at this point.
        auto opened_before = outside.opened.size();
        sign_in(*cloud);
        if (http_session) {
            EXPECT_FALSE(outside.window_exists);
            // Still the one window from the offline attempt: the browser sign-in closed it and
            // made no other.
            EXPECT_EQ(outside.windows_created, 1);
            ASSERT_EQ(outside.opened.size(), opened_before + 1);
            EXPECT_TRUE(outside.opened.back().starts_with(site + "/desktop/sign-in?port="));
            ASSERT_TRUE(outside.wait_for(kAccountEvent, 1));
            EXPECT_EQ(outside.last(kAccountEvent)["signedIn"], true);
        } else {
            // Two windows: the one made offline and its replacement, as loading the site needs a
            // new one.
            EXPECT_EQ(outside.windows_created, 2);
            EXPECT_TRUE(outside.window_exists);
            EXPECT_TRUE(outside.window_visible);
            EXPECT_EQ(outside.opened.size(), opened_before);
        }
    }
}

TEST_F(BrowserSignIn, ABrowserThatCannotBeStartedIsToldWithTheAddressToCopy)
{
    struct Case {
        const char* name;
        bool throws;
    };
    // Counts the waiting events over both passes, as the recorder keeps them all. Each sign-in
    // sends two, the later one carrying the browser's failure, so the passes wait for 2 and then
    // 4, and told / 2 gives the matching 1 and 2 account events.
    size_t told = 0;
    for (const auto& c : { Case { "cannot start", true }, Case { "ends in failure", false } }) {
        SCOPED_TRACE(c.name);
        cloud->hooks.open_url = [&](const std::string& url, const std::function<void(const std::string&)>& failed) {
            {
                std::lock_guard lock(outside.mutex);
                outside.opened.push_back(url);
            }
            // The two ways an opener can fail: throwing when the program does not start, or
            // calling failed once it has ended badly. Both must reach the user as the same kind of
            // event.
            if (c.throws)
                throw tovrenic::core::AppError("Could not open the browser: xdg-open: No such file or directory.");
            failed("Could not open the browser: xdg-open ended with status 3.");
        };
        sign_in(*cloud);
        told += 2;
        ASSERT_TRUE(outside.wait_for(kSignInWaitingEvent, told));
        auto waiting = outside.last(kSignInWaitingEvent);
        EXPECT_EQ(waiting["address"], outside.opened.back());
        EXPECT_EQ(waiting["browserFailure"],
            c.throws ? "Could not open the browser: xdg-open: No such file or directory."
                     : "Could not open the browser: xdg-open ended with status 3.");
        // The listener still waits: the address, pasted into a browser, completes the sign-in.
        EXPECT_EQ(tovrenic::core::HttpClient().get(outside.opened.back()).body, std::string(signed_in_page()));
        ASSERT_TRUE(outside.wait_for(kAccountEvent, told / 2));
        EXPECT_EQ(outside.count(kSignInErrorEvent), 0u);
    }
}

TEST_F(BrowserSignIn, CancelEndsTheWaitSilently)
{
    // Records the address without visiting it, so no callback arrives and the sign-in is still
    // waiting when it is cancelled.
    cloud->hooks.open_url = [this](const std::string& url, const auto&) {
        std::lock_guard lock(outside.mutex);
        outside.opened.push_back(url);
    };
    sign_in(*cloud);
    cancel_sign_in(*cloud);
    // The listener closes: the address no longer signs anyone in.
    auto late = error_of([&] { EXPECT_NE(tovrenic::core::HttpClient().get(outside.opened.at(0)).status, 200); });
    // An empty text means some answer came back, whose status the lambda has checked not to be
    // 200; otherwise the connection itself must have failed. Either may happen, depending on how
    // far the listener has closed.
    EXPECT_TRUE(late.empty() || late.starts_with("Network error: ")) << late;
    EXPECT_EQ(outside.count(kSignInErrorEvent), 0u);
    EXPECT_EQ(outside.count(kAccountEvent), 0u);
}

TEST_F(BrowserSignIn, RefusedExchangeIsReportedAndStoresNothing)
{
    standin.script("POST", "/api/auth/desktop/exchange", { 400, "oops" });
    sign_in(*cloud);
    ASSERT_TRUE(outside.wait_for(kSignInErrorEvent, 1));
    // The message is built from the status and its standard reason; the body "oops" does not show
    // up in it.
    EXPECT_EQ(outside.last(kSignInErrorEvent), "Tovrenic refused the sign-in (400 Bad Request)");
    EXPECT_EQ(session_token_for_site(site), std::nullopt);
    EXPECT_EQ(outside.count(kAccountEvent), 0u);
}

// A body sent with status 200 and the error text the sign-in must report for it.
struct ExchangeCase {
    const char* body;
    const char* error;
};

// A token that is present but empty has a text of its own. A missing user and a token of the wrong
// type both count as unreadable.
TEST_F(BrowserSignIn, UnusableExchangeRepliesGiveTheirTexts)
{
    const ExchangeCase cases[] = {
        { R"({"token":"","user":{"id":"u"}})", "Tovrenic returned an empty sign-in" },
        { R"({"token":"t"})", "Tovrenic returned an unreadable sign-in" },
        { R"({"token":5,"user":{"id":"u"}})", "Tovrenic returned an unreadable sign-in" },
    };
    size_t reported = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.body);
        standin.script("POST", "/api/auth/desktop/exchange", { 200, test.body });
        sign_in(*cloud);
        // Events add up over the cases, so the passes wait for one, two and three; waiting for one
        // each time would let a later case read the previous text.
        ASSERT_TRUE(outside.wait_for(kSignInErrorEvent, ++reported));
        EXPECT_EQ(outside.last(kSignInErrorEvent), std::string(test.error));
        EXPECT_EQ(session_token_for_site(site), std::nullopt);
    }
}

TEST_F(BrowserSignIn, SecondSignInSupersedesTheFirstSilently)
{
    // Visits nothing, which keeps both attempts open until the test chooses which address to load.
    cloud->hooks.open_url = [this](const std::string& url, const auto&) {
        std::lock_guard lock(outside.mutex);
        outside.opened.push_back(url);
    };
    sign_in(*cloud);
    sign_in(*cloud);
    ASSERT_EQ(outside.opened.size(), 2u);
    // Each attempt has an address of its own, so a browser tab left over from the first cannot
    // complete the second.
    EXPECT_NE(outside.opened[0], outside.opened[1]);
    // The first listener has stopped: its redirect finds nobody, or a refusal.
    auto old = error_of([&] { EXPECT_NE(tovrenic::core::HttpClient().get(outside.opened[0]).status, 200); });
    EXPECT_TRUE(old.empty() || old.starts_with("Network error: ")) << old;
    auto current = tovrenic::core::HttpClient().get(outside.opened[1]);
    EXPECT_EQ(current.body, std::string(signed_in_page()));
    ASSERT_TRUE(outside.wait_for(kAccountEvent, 1));
    EXPECT_EQ(outside.count(kSignInErrorEvent), 0u);
}

TEST_F(BrowserSignIn, SignOutEndsTheServersSessionAndForgetsEverythingLocal)
{
    sign_in(*cloud);
    ASSERT_TRUE(outside.wait_for(kAccountEvent, 1));
    // A copy, taken while the session exists: sign-out removes it, and the header check below
    // needs its value.
    auto session = *session_token_for_site(site);
    // Called for its effect on the token cache, which would otherwise be empty already and prove
    // nothing after sign-out.
    obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted());
    auto attempt = cloud->sign_in_attempt.load();

    sign_out_account(*cloud);
    auto sign_out = standin.received("POST", "/api/auth/sign-out");
    ASSERT_EQ(sign_out.size(), 1u);
    EXPECT_EQ(sign_out[0].headers["authorization"], "Bearer " + session);
    EXPECT_EQ(sign_out[0].body, "{}");
    EXPECT_EQ(session_token_for_site(site), std::nullopt);
    EXPECT_TRUE(cloud->token_cache.empty());
    // The same counter that cancels a waiting listener, so signing out also ends a sign-in still
    // under way.
    EXPECT_EQ(cloud->sign_in_attempt.load(), attempt + 1);
    EXPECT_FALSE(cloud->tenant_directory.user_id.has_value());
    EXPECT_EQ(outside.last(kAccountEvent)["signedIn"], false);
    EXPECT_EQ(error_of([&] { obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted()); }),
        "Sign in to Tovrenic first");
}

TEST_F(BrowserSignIn, SignOutWithTheServerUnreachableStillSignsOut)
{
    sign_in_with_session();
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    standin.stop();
    sign_out_account(*cloud);
    EXPECT_FALSE(snapshot_account(*cloud).signedIn);
    // One event in all, from the sign-out: store_account by itself sends none.
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
}

TEST_F(SignIn, SignOutInTheWindowModeDestroysTheWindow)
{
    outside.window_exists = true;
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    // Put in by hand, so that the cache has something to lose.
    cloud->token_cache[TenantKey::untenanted()] = { "tok", cloud->now() };
    sign_out_account(*cloud);
    // The && makes the script do nothing on a page that has not defined the function, instead of
    // raising an error there.
    EXPECT_EQ(outside.scripts, std::vector<std::string> { "window.__tovrenicSignOut && window.__tovrenicSignOut()" });
    EXPECT_FALSE(outside.window_exists);
    EXPECT_TRUE(cloud->token_cache.empty());
    EXPECT_FALSE(snapshot_account(*cloud).signedIn);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
}

class AccountRefresh : public AccountTest { };

TEST_F(AccountRefresh, ReadsTheSessionsUserAndOrganizations)
{
    StandinUser user;
    // An empty name must come out as no name, and a picture served over plain http as no picture.
    user.name = "";
    user.image = "http://insecure.example/a.png";
    user.organizations = { mine("org_one", "One") };
    standin.set_user(user);
    sign_in_with_session();
    auto view = refresh_account(*cloud);
    EXPECT_TRUE(view.signedIn);
    EXPECT_EQ(view.name, std::nullopt);
    EXPECT_EQ(view.imageUrl, std::nullopt);
    EXPECT_EQ(cloud->tenant_directory.organizations.size(), 1u);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
    // The second refresh finds the same account, so the count stays at one: an event marks a
    // change, not a request.
    refresh_account(*cloud);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
}

TEST_F(AccountRefresh, SessionTheSiteNoLongerKnowsSignsOut)
{
    store_session_token(site, "unknown-session");
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_EQ(session_token_for_site(site), std::nullopt);
    EXPECT_GE(outside.count(kAccountEvent), 1u);
}

// A 401 is the site saying the session is over, whatever its body: the person is signed out here
// too, unlike any other refusal.
TEST_F(AccountRefresh, ASessionTheSiteRefusesWith401SignsOut)
{
    sign_in_with_session();
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    standin.script("GET", "/api/auth/get-session", { 401, R"({"message":"Session expired"})" });
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_EQ(session_token_for_site(site), std::nullopt);
    ASSERT_GE(outside.count(kAccountEvent), 1u);
    EXPECT_EQ(outside.last(kAccountEvent)["signedIn"], false);
}

TEST_F(AccountRefresh, UnreadableSessionOrDownSiteLeavesTheAccountAsItWas)
{
    sign_in_with_session();
    AccountPayload record;
    record.signedIn = true;
    record.name = "Kept";
    store_account(*cloud, record);
    // Neither a 200 that is not JSON nor a 500 says anything about the session, so the stored
    // record must stay and no event may be sent.
    standin.script("GET", "/api/auth/get-session", { 200, "<html>" });
    EXPECT_EQ(refresh_account(*cloud).name, "Kept");
    standin.script("GET", "/api/auth/get-session", { 500, "" });
    EXPECT_EQ(refresh_account(*cloud).name, "Kept");
    EXPECT_EQ(outside.count(kAccountEvent), 0u);
}

TEST_F(AccountRefresh, OrganizationActiveWhileOrganizationsAreOffIsSwitchedBackToPersonal)
{
    StandinUser user;
    user.organizations = { mine("org_one", "One") };
    standin.set_user(user);
    auto session = standin.issue_session();
    store_session_token(site, session);
    // Makes the organization active on the site itself, for the refresh to find there.
    set_active_organization(*cloud, site, session, "org_one");
    // Drops the requests made while preparing, so the single switch expected below can come only
    // from the refresh.
    standin.clear_received();
    auto view = refresh_account(*cloud);
    EXPECT_EQ(view.activeOrgId, std::nullopt);
    auto switches = standin.received("POST", "/api/auth/organization/set-active");
    ASSERT_EQ(switches.size(), 1u);
    // A null id is how the site is asked for the personal account.
    EXPECT_EQ(switches[0].body, R"({"organizationId":null})");
    EXPECT_EQ(active_tenant_id(*cloud), std::nullopt);
}

}
