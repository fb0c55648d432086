/*
 * Tests the two jobs of agent/doc_files: downloading an image for a document and writing an export
 * to disk. The rules for links and addresses are first checked on plain tables, without a network.
 * The download itself then runs against a real TLS server that is started once for its suite and
 * shared by the tests in it. Exports are written below a folder made anew for each test. Failures
 * are mostly compared by their full sentence, so changing a text in the code means changing it
 * here.
 */
#include <httplib.h>

#include "agent/doc_files.h"
#include "core/random.h"
#include "error_of.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tovrenic;
using tovrenic::test_support::error_of;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The certificate, the links and the pinned address all use this name. If they differed, the
// certificate check or the pin would no longer apply to the links.
constexpr const char* kHost = "images.example.com";

// An HTTPS server for images.example.com on the loopback address, with a certificate the client
// is told to trust; the name is pinned to 127.0.0.1 for the client.
class ImageServer : public ::testing::Test {
protected:
    // Runs once for the suite and fills the static members below, which the tests then only read.
    static void SetUpTestSuite()
    {
        dir = new fs::path(fs::temp_directory_path() / ("tovrenic-images-" + core::random_hex(6)));
        fs::create_directories(*dir);
        // The key gets no passphrase, so the server can load it unattended. The certificate also
        // covers the bare loopback address, so that a redirect there is not refused merely because
        // the certificate does not match.
        auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN="
            + std::string(kHost) + " -addext subjectAltName=DNS:" + kHost + ",IP:127.0.0.1 -keyout '"
            + (*dir / "key.pem").string() + "' -out '" + (*dir / "cert.pem").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        server = new httplib::SSLServer((*dir / "cert.pem").c_str(), (*dir / "key.pem").c_str());
        // Builds a handler that owns its body and type, because the handler outlives this call. An
        // empty type sets no Content-Type at all, which is what /untyped needs.
        auto image = [](std::string body, std::string type, int status = 200) {
            return [body = std::move(body), type = std::move(type), status](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                response.body = body;
                if (!type.empty())
                    response.set_header("Content-Type", type);
            };
        };
        server->Get("/ok.png", image("PNG", "image/png"));
        server->Get("/drawing.svg", image("<svg/>", "image/svg+xml"));
        server->Get("/capitals.png", image("PNG", "IMAGE/PNG"));
        server->Get("/octets", image("PNG", "application/octet-stream"));
        server->Get("/untyped", image("PNG", ""));
        server->Get("/missing.png", image("PNG", "image/png", 404));
        server->Get("/empty.png", image("", "image/png"));
        // This body and the next lie on either side of the limit: exactly kMaxDocImageBytes must
        // pass, one byte more must not.
        server->Get("/exact.png", image(std::string(agent::kMaxDocImageBytes, 'x'), "image/png"));
        server->Get("/over.png", image(std::string(agent::kMaxDocImageBytes + 1, 'x'), "image/png"));
        // port is still 0 when this handler is registered. The handler reads the static member
        // when a request comes in, and by then the bound port is known.
        server->Get("/to-loopback", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/ok.png");
        });
        server->Get("/to-http", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(std::string("http://") + kHost + ":" + std::to_string(port) + "/ok.png");
        });
        server->Get("/to-image", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/drawing.svg");
        });
        server->Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/loop");
        });
        port = server->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server is stopped, so it gets a thread of its own.
        // The loop below holds the tests back until the server is running.
        thread = new std::thread([] { server->listen_after_bind(); });
        while (!server->is_running())
            std::this_thread::sleep_for(1ms);
    }

    static void TearDownTestSuite()
    {
        // Stopping makes the thread's function return, so join can finish. The server may be
        // deleted only after that, as the thread uses it until then.
        server->stop();
        thread->join();
        delete thread;
        delete server;
        fs::remove_all(*dir);
        delete dir;
    }

    static std::string link(const std::string& path)
    {
        return std::string("https://") + kHost + ":" + std::to_string(port) + path;
    }

    core::HttpClient client() const
    {
        core::HttpClientOptions options;
        // The certificate is self-signed and so serves as its own authority. The client can keep
        // checking certificates instead of having the check turned off.
        options.ca_file = *dir / "cert.pem";
        return core::HttpClient(options);
    }

    // Local addresses pass here, since the test server is one; the host rules still apply.
    agent::ImageFetchOptions local_options() const
    {
        agent::ImageFetchOptions options;
        options.allow_address = [](const sockaddr&) { return true; };
        // The entry reads host, port, address. Its port must be the one in the link, or the pin
        // does not cover the connection.
        options.pinned_addresses = { std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1" };
        return options;
    }

    static inline fs::path* dir = nullptr;
    static inline httplib::SSLServer* server = nullptr;
    static inline std::thread* thread = nullptr;
    static inline int port = 0;
};

// A link passes if its scheme is https in either case, it carries no user part, and its host is a
// dotted name that is neither an address nor under a local suffix. A user part with an empty name,
// as in ":secret@", is refused as well.
TEST(ImageLinks, OnlyHttpsLinksToNamedPublicHostsPass)
{
    struct Case {
        const char* link;
        bool allowed;
    };
    const Case cases[] = {
        { "https://files.example.com/a.png", true },
        { "HTTPS://FILES.Example.COM/A.png", true },
        { "https://files.example.com:8443/a.png?x=1", true },
        { "http://files.example.com/a.png", false },
        { "https://user@files.example.com/a.png", false },
        { "https://:secret@files.example.com/a.png", false },
        { "https://localhost/a.png", false },
        { "https://files/a.png", false },
        { "https://10.0.0.1/a.png", false },
        { "https://0x7f.1/a.png", false },
        { "https://[::1]/a.png", false },
        { "https://printer.local/a.png", false },
        { "https://a.b.internal/a.png", false },
        { "https://app.localhost/a.png", false },
        { "not a link", false },
        { "file:///etc/passwd", false },
    };
    for (const auto& [link, allowed] : cases)
        EXPECT_EQ(agent::image_link_allowed(link), allowed) << link;
}

// Checks the address a connection would go to, apart from the name in the link. Loopback, private,
// link-local, shared, unspecified and multicast addresses are refused in the rows below.
TEST(ImageLinks, OnlyPublicAddressesMayBeConnectedTo)
{
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        { "93.184.216.34", true },
        { "127.0.0.1", false },
        { "10.1.2.3", false },
        { "172.20.0.1", false },
        { "192.168.1.1", false },
        { "169.254.169.254", false },
        { "100.64.0.1", false },
        { "0.0.0.0", false },
        { "224.0.0.1", false },
        { "2606:2800:220:1::1", true },
        { "::1", false },
        { "fe80::1", false },
        { "fd00::1", false },
        { "::ffff:127.0.0.1", false },
        { "::ffff:93.184.216.34", true },
        { "2002:7f00:1::1", false },
    };
    for (const auto& [text, allowed] : cases) {
        // sockaddr_storage has the room and alignment for both kinds of address, and the family
        // set below says which one it holds.
        sockaddr_storage storage {};
        if (std::string_view(text).find(':') != std::string_view::npos) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
        }
        EXPECT_EQ(agent::public_address(reinterpret_cast<const sockaddr&>(storage)), allowed) << text;
    }
}

// Fetches each path and compares the failure's sentence, with an empty text for success. The type
// must match in its case, so "IMAGE/PNG" is refused, and an empty body gets the same sentence as
// one that is too large.
TEST_F(ImageServer, AnImageComesBackWholeAndEveryOtherAnswerGetsItsSentence)
{
    struct Case {
        const char* path;
        std::string error;
    };
    // The redirect rows show that the link rules also hold for each target: /to-image leads to an
    // allowed link on the same host, while /to-loopback leads to a bare address and /to-http to
    // plain http, and both are refused.
    const Case cases[] = {
        { "/ok.png", "" },
        { "/drawing.svg", "" },
        { "/to-image", "" },
        { "/capitals.png", "That link is not an image" },
        { "/octets", "That link is not an image" },
        { "/untyped", "That link is not an image" },
        { "/missing.png", "The image could not be downloaded" },
        { "/empty.png", "The image is too large" },
        { "/over.png", "The image is too large" },
        { "/to-loopback", "Not an image link from Tovrenic" },
        { "/to-http", "Not an image link from Tovrenic" },
    };
    auto http = client();
    for (const auto& [path, error] : cases)
        EXPECT_EQ(error_of([&] { agent::fetch_doc_image(http, link(path), local_options()); }), error) << path;
    // The rows above only show that nothing was thrown. These two lines check that the bytes
    // arrive complete, also at the size limit.
    EXPECT_EQ(agent::fetch_doc_image(http, link("/ok.png"), local_options()), "PNG");
    EXPECT_EQ(agent::fetch_doc_image(http, link("/exact.png"), local_options()).size(), agent::kMaxDocImageBytes);
}

// The link passes the name rules, so only the check of the resolved address can refuse it. The
// real public_address takes the place of the rule that lets local addresses through.
TEST_F(ImageServer, ANameThatResolvesToALocalAddressIsRefusedWhenConnecting)
{
    auto options = local_options();
    options.allow_address = agent::public_address;
    EXPECT_EQ(error_of([&] { agent::fetch_doc_image(client(), link("/ok.png"), options); }),
        "Not an image link from Tovrenic");
}

// Gets the expected text by sending the same request straight through the client, then requires
// fetch_doc_image to pass that text on unchanged and not put a sentence of its own in its place.
TEST_F(ImageServer, ARedirectLoopEndsAtTheClientsLimitWithTheClientsOwnWords)
{
    auto options = local_options();
    core::HttpClientOptions client_options;
    client_options.ca_file = *dir / "cert.pem";
    client_options.max_redirects = 3;
    core::HttpClient http(client_options);
    core::HttpRequest request;
    request.url = link("/loop");
    // The plain request needs the same pin, or the host name would not lead to the test server.
    request.pinned_addresses = options.pinned_addresses;
    auto clients_own = error_of([&] { http.send(request); });
    EXPECT_EQ(clients_own, "Network error: The address redirected more than 3 times.");
    EXPECT_EQ(error_of([&] { agent::fetch_doc_image(http, link("/loop"), options); }), clients_own);
}

TEST_F(ImageServer, AServerThatIsNotThereIsANetworkError)
{
    auto options = local_options();
    // The pin and the link both name port 1 here, so the connection still goes to the loopback
    // address and fails there.
    options.pinned_addresses = { std::string(kHost) + ":1:127.0.0.1" };
    auto text = error_of([&] { agent::fetch_doc_image(client(), std::string("https://") + kHost + ":1/ok.png", options); });
    EXPECT_TRUE(text.starts_with("Network error: ")) << text;
}

// Every test gets an empty root of its own, so counting files or checking that a folder is absent
// is not disturbed by other tests.
class DocExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("tovrenic-exports-" + core::random_hex(6));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // Both parts are optional, so a test can leave out the body or the name. A missing name sets
    // no header, which is a different case from an empty one.
    std::string write(std::optional<std::string_view> body, std::optional<std::string> name)
    {
        library::RequestHeaders headers;
        if (name)
            headers["file-name"] = *name;
        return agent::write_doc_export(root, body, headers).string();
    }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root;
};

// Blanks around a name are trimmed and the extension may be in either case, but the name is stored
// in the case given. Path separators, colons, control characters, other extensions and a bare
// extension are refused.
TEST_F(DocExports, TheNameRuleDecidesWhatIsWritten)
{
    // 116 letters and the four characters of ".zip" make 120, the longest name allowed; the row
    // with one more letter makes 121 and fails. The check after the loop ties this number to
    // kMaxDocExportName.
    std::string long_stem(116, 'a');
    struct Case {
        std::string name;
        std::string error;
    };
    // The name with bytes outside ASCII is reported as missing, not as a bad name, while the one
    // with a tab inside counts as a bad name.
    const Case cases[] = {
        { "Guide.zip", "" },
        { "  Getting started.DOCX  ", "" },
        { long_stem + ".zip", "" },
        { long_stem + "a.zip", "Not an export file name" },
        { ".zip", "Not an export file name" },
        { "a/b.zip", "Not an export file name" },
        { "..\\b.zip", "Not an export file name" },
        { "a:b.zip", "Not an export file name" },
        { "notes.pdf", "Not an export file name" },
        { "notes.zip.bak", "Not an export file name" },
        { "", "Not an export file name" },
        { "   ", "Not an export file name" },
        { "caf\xc3\xa9.zip", "Missing the file name" },
        { "tab\t.zip", "Not an export file name" },
    };
    for (const auto& [name, error] : cases)
        EXPECT_EQ(error_of([&] { write("PK", name); }), error) << "[" << name << "]";
    EXPECT_EQ(read(root / "doc-exports" / "Getting started.DOCX"), "PK");
    EXPECT_EQ(long_stem.size() + 4, agent::kMaxDocExportName);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "doc-exports"))
        names.push_back(entry.path().filename().string());
    // Only the accepted names left a file, so a refused name writes nothing to the folder.
    EXPECT_EQ(names.size(), 3u);
}

// The first call lacks both body and name and gets the sentence about the body, which shows the
// order of the checks. An empty body gets the same sentence as one over the limit.
TEST_F(DocExports, TheBodyIsCheckedBeforeTheNameAndReplacesAnEarlierExport)
{
    EXPECT_EQ(error_of([&] { write(std::nullopt, std::nullopt); }), "Expected the file bytes");
    EXPECT_EQ(error_of([&] { write("PK", std::nullopt); }), "Missing the file name");
    EXPECT_EQ(error_of([&] { write("", "Guide.zip"); }), "This export is too large");
    // All calls so far were refused, so the folder must not exist: it is created only once the
    // checks have passed.
    EXPECT_FALSE(fs::exists(root / "doc-exports"));

    auto first = write("first", "Guide.zip");
    auto second = write("second", "Guide.zip");
    // The same name gives the same path again. The later export replaces the earlier one and gets
    // no numbered name beside it.
    EXPECT_EQ(first, second);
    EXPECT_EQ(fs::path(first), root / "doc-exports" / "Guide.zip");
    EXPECT_EQ(read(first), "second");

    // The limit itself is still allowed; the one byte added below goes over it.
    std::string largest(agent::kMaxDocExportBytes, 'z');
    EXPECT_EQ(error_of([&] { write(largest, "Large.zip"); }), "");
    largest.push_back('z');
    EXPECT_EQ(error_of([&] { write(largest, "Larger.zip"); }), "This export is too large");
}

}
