/*
 * Runs an AssetServer on loopback over a temporary folder and asks it for files through a real
 * HTTP client. A request has to pass several checks: its Host and Origin headers, the secret that
 * starts the path, and the AssetScope that decides which files may be read. The tests vary one of
 * these at a time, so the status tells which check refused: 403 for a sender or file, 404 for the
 * secret.
 */
#include "core/encoding.h"
#include "framework/asset_scope.h"
#include "framework/hosts/desktop/asset_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::framework;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPageOrigin = "tovrenic://localhost";

class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps parallel runs from sharing a folder.
        m_root = fs::temp_directory_path() / ("tovrenic-asset-server-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "library");
        std::ofstream(m_root / "library" / "screen.mp4", std::ios::binary) << "0123456789";
        std::ofstream(m_root / "outside.png", std::ios::binary) << "outside";
        m_scope.allow_directory(m_root / "library");
        m_server = std::make_unique<AssetServer>(m_scope, kPageOrigin);
    }

    void TearDown() override
    {
        // The server goes before the files it serves, so no request meets a half-removed folder.
        m_server.reset();
        fs::remove_all(m_root);
    }

    // The path part of the address the page is given for a file.
    std::string address_of(const fs::path& file) const
    {
        // The base starts with the origin, so cutting the origin's length leaves the secret part
        // of the path. The file name is percent-encoded so that its special characters cannot be
        // read as URL syntax.
        return m_server->base().substr(m_server->origin().size()) + core::percent_encode(file.string());
    }

    // A new client, and so a new connection, serves each request. The result is empty when no
    // response came, which is why the tests assert it before reading a status.
    httplib::Result get(const std::string& path, httplib::Headers headers = {})
    {
        httplib::Client client(m_server->origin());
        return client.Get(path.c_str(), headers);
    }

    fs::path m_root;
    AssetScope m_scope;
    std::unique_ptr<AssetServer> m_server;
};

TEST_F(AssetServerTest, ServesScopedFilesWithRangesToThePagesOrigin)
{
    EXPECT_TRUE(m_server->base().starts_with("http://127.0.0.1:"));
    auto screen = address_of(m_root / "library" / "screen.mp4");
    // The file has ten bytes, numbered 0 to 9, so "bytes=4-" yields the six from 4 to 9.
    auto part = get(screen, { { "Range", "bytes=4-" }, { "Origin", kPageOrigin } });
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "456789");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 4-9/10");
    EXPECT_EQ(part->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(part->get_header_value("Access-Control-Allow-Origin"), kPageOrigin);
    // A media element without CORS sends no Origin.
    auto whole = get(screen);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    // Offset 10 is one past the last byte, so there is nothing to send and the answer is 416.
    auto past = get(screen, { { "Range", "bytes=10-" } });
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 416);
}

TEST_F(AssetServerTest, RefusesOtherSendersAddressesAndFiles)
{
    auto screen = address_of(m_root / "library" / "screen.mp4");
    // The address has the form "/secret/file", so searching from index 1 finds the second slash,
    // and what follows lacks the secret.
    auto without_secret = screen.substr(screen.find('/', 1));
    auto wrong_secret = "/AAAAAAAAAAAAAAAAAAAAAAAA" + without_secret;
    struct Case {
        std::string name;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The first three rows carry the right secret and a servable file, so only the header can
    // cause their refusal. The origin "null" is what browsers send for pages with no origin of
    // their own, such as local files.
    for (const auto& c : std::vector<Case> {
             { "another origin", screen, { { "Origin", "http://evil.example" } }, 403 },
             { "a local page of another scheme", screen, { { "Origin", "null" } }, 403 },
             { "a rebinding host name", screen, { { "Host", "evil.example" } }, 403 },
             { "no secret", without_secret, {}, 404 },
             { "a guessed secret", wrong_secret, {}, 404 },
             { "a file outside the scope", address_of(m_root / "outside.png"), {}, 403 },
             { "a way out of the scope", address_of(m_root / "library" / ".." / "outside.png"), {}, 403 },
         }) {
        auto result = get(c.path, c.headers);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
        // A refusal must not grant cross-origin reading either, and its body must not hold the
        // file's content.
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "") << c.name;
        EXPECT_EQ(result->body.find("0123456789"), std::string::npos) << c.name;
    }
}

TEST_F(AssetServerTest, EachServerHasItsOwnSecret)
{
    AssetServer other(m_scope, kPageOrigin);
    // Only the parts after the origins are compared, because the two ports differ anyway and would
    // make whole addresses unequal even with the same secret.
    EXPECT_NE(other.base().substr(other.origin().size()), m_server->base().substr(m_server->origin().size()));
}

}
