/*
 * Checks which addresses a client may connect to, first by calling the rule directly and then
 * through a real HTTP client. The direct tests turn literal addresses into socket addresses and
 * pass them with a URL and a rule to connection_refusal, where an empty result means the
 * connection is allowed. The last test starts two loopback servers and installs the same function
 * as the client's connection check. A server's port is known once it has been started, so the URLs
 * that name it are built after that.
 */
#include <httplib.h>

#include "core/address_rule.h"
#include "core/http_client.h"
#include "core/own_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

using namespace tovrenic::core;
using namespace std::chrono_literals;

namespace {

// Tries the text as IPv4 first and falls back to IPv6. The storage starts zeroed, so the port
// stays 0 unless a caller sets it. Text that is neither kind records a test failure and still
// returns a zero IPv6 address.
sockaddr_storage address_of(const char* text)
{
    sockaddr_storage storage {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return storage;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
    v6->sin6_family = AF_INET6;
    return storage;
}

// The result refers into the caller's storage, so callers keep the address in a local variable for
// as long as they use it.
const sockaddr& as_sockaddr(const sockaddr_storage& storage)
{
    return reinterpret_cast<const sockaddr&>(storage);
}

}

TEST(SiteAddress, GivesTheHostAndTheEffectivePort)
{
    // The host comes back in lower case, and a URL without a port gets its scheme's default, here
    // 443.
    EXPECT_EQ(site_address("https://Cloud.Example.com/x"), (SiteAddress { "cloud.example.com", 443 }));
    EXPECT_EQ(site_address("http://127.0.0.1:41002/api"), (SiteAddress { "127.0.0.1", 41002 }));
    EXPECT_EQ(site_address("http://[::1]:80/"), (SiteAddress { "[::1]", 80 }));
    for (const char* text : { "", "file:///etc/passwd", "ftp://example.com/", "not a url", "data:text/plain,x" })
        EXPECT_FALSE(site_address(text)) << text;
}

TEST(ConnectionRefusal, TrustsTheSitesHostsTheirPrivateNeighboursAndPublicHosts)
{
    // The second value says whether the configured sites are themselves private. With true, a host
    // outside the list may sit on a private address; with false, such a host must be public.
    ConnectionRule public_site { { { "cloud.example.com", 443 } }, false };
    ConnectionRule loopback_site { { { "127.0.0.1", 41001 }, { "127.0.0.1", 41002 } }, true };
    ConnectionRule lan_site { { { "cloud.lan", 443 } }, true };
    struct Case {
        const ConnectionRule* rule;
        const char* url;
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        // The configured sites' hosts, on any port, wherever they resolve.
        { &loopback_site, "http://127.0.0.1:41002/api/storage/abc", "127.0.0.1", true },
        { &loopback_site, "http://127.0.0.1:41003/storage", "127.0.0.1", true },
        { &lan_site, "https://cloud.lan:9000/x", "192.168.1.20", true },
        { &public_site, "https://cloud.example.com:8443/x", "10.0.0.5", true },
        // A self-hosted site's neighbours: storage elsewhere on this computer or its network.
        { &loopback_site, "http://localhost:9000/bucket/x", "127.0.0.1", true },
        { &lan_site, "https://minio.lan/bucket/x", "192.168.1.30", true },
        { &lan_site, "https://storage.example.com/x", "93.184.216.34", true },
        // A site on the public internet never points into this computer or a private network.
        { &public_site, "http://127.0.0.1:41003/requests", "127.0.0.1", false },
        { &public_site, "https://storage.example.com/x", "10.0.0.5", false },
        { &public_site, "https://storage.example.com/x", "169.254.169.254", false },
        { &public_site, "https://storage.example.com/x", "100.64.0.1", false },
        { &public_site, "https://storage.example.com/x", "0.0.0.0", false },
        { &public_site, "https://storage.example.com/x", "::1", false },
        { &public_site, "https://storage.example.com/x", "::ffff:127.0.0.1", false },
        { &public_site, "https://storage.example.com/x", "fe80::1", false },
        { &public_site, "https://storage.example.com/x", "fd00::1", false },
        { &public_site, "", "127.0.0.1", false },
        // Public hosts.
        { &public_site, "https://storage.example.com/x", "93.184.216.34", true },
        { &public_site, "https://storage.example.com/x", "2606:2800:220:1:248:1893:25c8:1946", true },
        { &public_site, "", "93.184.216.34", true },
    };
    for (const auto& item : cases) {
        auto address = address_of(item.address);
        auto refusal = connection_refusal(item.url, as_sockaddr(address), *item.rule);
        EXPECT_EQ(!refusal, item.allowed) << item.url << " at " << item.address;
        if (refusal) {
            // A refusal is shown as a sentence, so it must end with a full stop.
            EXPECT_TRUE(refusal->ends_with(".")) << *refusal;
        }
    }
}

TEST(ConnectionRefusal, NeverReachesOneOfTheProgramsOwnPorts)
{
    ConnectionRule loopback_site { { { "127.0.0.1", 41001 } }, true };
    // Socket addresses hold the port in network byte order, hence htons, and the family tells
    // which structure the port belongs to.
    auto with_port = [](const char* text, uint16_t port) {
        auto address = address_of(text);
        if (address.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
        return address;
    };
    // The port counts as the program's own while this object lives. It is held by pointer so that
    // the test can release it halfway through.
    auto own = std::make_unique<OwnPort>(41007);
    for (const char* text : { "127.0.0.1", "127.1.2.3", "0.0.0.0", "::1", "::", "::ffff:127.0.0.1" }) {
        auto address = with_port(text, 41007);
        // The URL's host is a configured site, which is otherwise allowed on other ports, so the
        // refusal can come from nothing but the own-port rule. The neighbouring port 41008
        // confirms this by staying open.
        auto refusal = connection_refusal("http://127.0.0.1:41007/mcp", as_sockaddr(address), loopback_site);
        ASSERT_TRUE(refusal) << text;
        EXPECT_NE(refusal->find("one of its own ports"), std::string::npos) << *refusal;
        auto other = with_port(text, 41008);
        EXPECT_FALSE(connection_refusal("http://127.0.0.1:41008/x", as_sockaddr(other), loopback_site)) << text;
    }
    // The same port number on another machine is another server.
    auto lan = with_port("192.168.1.30", 41007);
    EXPECT_FALSE(connection_refusal("http://minio.lan:41007/x", as_sockaddr(lan), loopback_site));
    // Once the object is gone, the very address refused above is allowed again.
    own.reset();
    auto freed = with_port("127.0.0.1", 41007);
    EXPECT_FALSE(connection_refusal("http://127.0.0.1:41007/mcp", as_sockaddr(freed), loopback_site));
}

TEST(PrivateHost, JudgesAddressesAndLocalNamesWithoutALookup)
{
    for (const char* host : { "127.0.0.1", "localhost", "app.localhost", "10.1.2.3", "192.168.0.9", "[::1]", "[fd00::5]" })
        EXPECT_EQ(private_host(host), std::optional<bool>(true)) << host;
    for (const char* host : { "93.184.216.34", "[2606:2800:220:1:248:1893:25c8:1946]" })
        EXPECT_EQ(private_host(host), std::optional<bool>(false)) << host;
    // An empty host gives no answer at all, which differs from false, the answer for a public
    // address.
    EXPECT_EQ(private_host(""), std::nullopt);
}

namespace {

// Runs one server on its own thread. Handlers are added to the server before start, and the
// destructor stops and joins, so what the handlers capture by reference has to be declared before
// this object.
struct LoopbackServer {
    httplib::Server server;
    std::thread thread;
    int port { 0 };

    std::string start()
    {
        // Binding comes first, so the port is known before the thread begins to listen. The wait
        // below keeps the caller from sending a request, or stopping the server, before it runs.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(1ms);
        return "http://127.0.0.1:" + std::to_string(port);
    }
    ~LoopbackServer()
    {
        server.stop();
        // A server that was never started has no thread, and joining that would throw.
        if (thread.joinable())
            thread.join();
    }
};

}

TEST(ConnectionRefusal, ARedirectIntoThisComputerFromAPublicSiteIsRefusedBeforeItIsSent)
{
    LoopbackServer other;
    bool reached = false;
    other.server.Get("/secret", [&](const httplib::Request&, httplib::Response& response) {
        reached = true;
        response.set_content("window secrets", "text/plain");
    });
    auto other_base = other.start();

    LoopbackServer site;
    site.server.Get("/video", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(other_base + "/secret");
    });
    site.server.Get("/here", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("fine", "text/plain");
    });
    site.start();
    // The site is judged as if it were on the public internet; it is reached by another name than
    // the address it redirects to.
    auto site_base = "http://localhost:" + std::to_string(site.port);

    HttpClientOptions options;
    ConnectionRule rule { { *site_address(site_base) }, false };
    options.check_connection = [rule](std::string_view url, const sockaddr& address) {
        return connection_refusal(url, address, rule);
    };
    HttpClient client(options);

    // This succeeds first to show that the site itself can be reached, so the failure below
    // belongs to the redirect.
    EXPECT_EQ(client.get(site_base + "/here").body, "fine");
    try {
        client.get(site_base + "/video");
        FAIL() << "the redirect was followed";
    } catch (const HttpAddressRefused& error) {
        // The message has to name the redirect's target, not the site that sent it.
        EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(other.port)), std::string::npos)
            << error.what();
    }
    // The same target is refused when it is asked for directly, with no redirect involved.
    try {
        client.get(other_base + "/secret");
        FAIL() << "an untrusted loopback address was fetched";
    } catch (const HttpAddressRefused&) {
    }
    EXPECT_FALSE(reached);
}
