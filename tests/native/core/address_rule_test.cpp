#include <httplib.h>

#include "core/address_rule.h"
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

using namespace tovrenic::core;
using namespace std::chrono_literals;

namespace {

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

const sockaddr& as_sockaddr(const sockaddr_storage& storage)
{
    return reinterpret_cast<const sockaddr&>(storage);
}

}

TEST(SiteAddress, GivesTheHostAndTheEffectivePort)
{
    EXPECT_EQ(site_address("https://Cloud.Example.com/x"), (SiteAddress { "cloud.example.com", 443 }));
    EXPECT_EQ(site_address("http://127.0.0.1:41002/api"), (SiteAddress { "127.0.0.1", 41002 }));
    EXPECT_EQ(site_address("http://[::1]:80/"), (SiteAddress { "[::1]", 80 }));
    for (const char* text : { "", "file:///etc/passwd", "ftp://example.com/", "not a url", "data:text/plain,x" })
        EXPECT_FALSE(site_address(text)) << text;
}

TEST(ConnectionRefusal, TrustsTheConfiguredSitesAndOtherwiseOnlyPublicHosts)
{
    std::vector<SiteAddress> trusted { { "127.0.0.1", 41001 }, { "127.0.0.1", 41002 }, { "cloud.lan", 443 } };
    struct Case {
        const char* url;
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        // The configured sites, wherever they are.
        { "http://127.0.0.1:41002/api/storage/abc", "127.0.0.1", true },
        { "http://127.0.0.1:41001/api/features", "127.0.0.1", true },
        { "https://cloud.lan/videos", "192.168.1.20", true },
        // Another port of the same loopback host is another server: the control address, say.
        { "http://127.0.0.1:41003/requests", "127.0.0.1", false },
        { "http://localhost:41002/api", "127.0.0.1", false },
        { "https://cloud.lan:8443/x", "192.168.1.20", false },
        // Names that resolve to a machine of this network, or to this computer.
        { "https://storage.example.com/x", "10.0.0.5", false },
        { "https://storage.example.com/x", "169.254.169.254", false },
        { "https://storage.example.com/x", "100.64.0.1", false },
        { "https://storage.example.com/x", "0.0.0.0", false },
        { "https://storage.example.com/x", "::1", false },
        { "https://storage.example.com/x", "::ffff:127.0.0.1", false },
        { "https://storage.example.com/x", "fe80::1", false },
        { "https://storage.example.com/x", "fd00::1", false },
        // Public hosts.
        { "https://storage.example.com/x", "93.184.216.34", true },
        { "https://storage.example.com/x", "2606:2800:220:1:248:1893:25c8:1946", true },
        { "", "93.184.216.34", true },
        { "", "127.0.0.1", false },
    };
    for (const auto& item : cases) {
        auto address = address_of(item.address);
        auto refusal = connection_refusal(item.url, as_sockaddr(address), trusted);
        EXPECT_EQ(!refusal, item.allowed) << item.url << " at " << item.address;
        if (refusal) {
            EXPECT_TRUE(refusal->ends_with(".")) << *refusal;
        }
    }
}

namespace {

struct LoopbackServer {
    httplib::Server server;
    std::thread thread;
    int port { 0 };

    std::string start()
    {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(1ms);
        return "http://127.0.0.1:" + std::to_string(port);
    }
    ~LoopbackServer()
    {
        server.stop();
        if (thread.joinable())
            thread.join();
    }
};

}

TEST(ConnectionRefusal, ARedirectToAnotherLoopbackPortIsRefusedBeforeItIsSent)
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
    auto site_base = site.start();

    HttpClientOptions options;
    std::vector<SiteAddress> trusted { *site_address(site_base) };
    options.check_connection = [trusted](std::string_view url, const sockaddr& address) {
        return connection_refusal(url, address, trusted);
    };
    HttpClient client(options);

    EXPECT_EQ(client.get(site_base + "/here").body, "fine");
    try {
        client.get(site_base + "/video");
        FAIL() << "the redirect was followed";
    } catch (const HttpAddressRefused& error) {
        EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(other.port)), std::string::npos)
            << error.what();
    }
    try {
        client.get(other_base + "/secret");
        FAIL() << "an untrusted loopback address was fetched";
    } catch (const HttpAddressRefused&) {
    }
    EXPECT_FALSE(reached);
}
