#include "account/auth_api.h"
#include "account_fixture.h"
#include "deep_json.h"
#include "error_of.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace tovrenic::account_test;
using tovrenic::test_json::deep_json;
using tovrenic::test_support::error_of;

namespace {

TEST(AuthApiAddress, DropsEveryTrailingSlashOfTheSite)
{
    EXPECT_EQ(auth_api_url("https://a.example", "/get-session"), "https://a.example/api/auth/get-session");
    EXPECT_EQ(auth_api_url("https://a.example///", "/get-session"), "https://a.example/api/auth/get-session");
}

struct RefusalCase {
    int status;
    std::string body;
    std::string text;
};

TEST(AuthApiRefusal, UsesTheServersMessageOrNamesTheStatus)
{
    const RefusalCase cases[] = {
        { 403, R"({"message":"No entry"})", "No entry" },
        { 403, "", "Tovrenic refused the sign-in (403 Forbidden)" },
        { 400, R"({"message":""})", "" },
        { 502, R"({"message":5})", "Tovrenic refused the sign-in (502 Bad Gateway)" },
        { 599, "<html>", "Tovrenic refused the sign-in (599 <unknown status code>)" },
    };
    for (const auto& test : cases) {
        tovrenic::core::HttpResponse response;
        response.status = test.status;
        response.body = test.body;
        EXPECT_EQ(auth_error_message(response), test.text) << test.status << " " << test.body;
    }
}

class AuthApiRequests : public AccountTest { };

TEST_F(AuthApiRequests, SwitchSendsTheIdAsBearerAndJudgesTheStatusByWhatWasSent)
{
    StandinUser user;
    user.organizations = { mine("org_one", "One") };
    standin.set_user(user);
    auto session = standin.issue_session();
    set_active_organization(*cloud, site + "/", session, "org_one");
    auto sent = standin.received("POST", "/api/auth/organization/set-active");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers["authorization"], "Bearer " + session);
    EXPECT_EQ(sent[0].headers["content-type"], "application/json");
    EXPECT_EQ(sent[0].headers["user-agent"], "TovrenicDesktop/0.1.1");
    EXPECT_EQ(sent[0].headers["accept"], "*/*");
    EXPECT_EQ(sent[0].body, R"({"organizationId":"org_one"})");

    standin.script("POST", "/api/auth/organization/set-active", { 500, R"({"message":"Boom"})" });
    EXPECT_EQ(error_of([&] { set_active_organization(*cloud, site, "sess", "org_one"); }),
        "You are no longer a member of that organization");
    EXPECT_EQ(error_of([&] { set_active_organization(*cloud, site, "sess", std::nullopt); }), "Boom");
    EXPECT_EQ(standin.received().back().body, R"({"organizationId":null})");
}

struct TokenCase {
    Reply reply;
    std::optional<std::string> token;
    std::string error;
};

TEST_F(AuthApiRequests, BackendTokenReplies)
{
    const TokenCase cases[] = {
        { { 200, R"({"token":"tok"})" }, "tok", "" },
        { { 401, R"({"token":"ignored"})" }, std::nullopt, "" },
        { { 200, R"({"token":""})" }, std::nullopt, "" },
        { { 200, R"({"token":5})" }, std::nullopt, "" },
        { { 200, R"({})" }, std::nullopt, "" },
        { { 200, R"(["tok"])" }, std::nullopt, "" },
        { { 200, "not json" }, std::nullopt, "Tovrenic returned an unreadable token" },
        { { 500, R"({"message":"Down"})" }, std::nullopt, "Down" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reply.body);
        standin.script("GET", "/api/auth/convex/token", test.reply);
        std::optional<std::string> token;
        EXPECT_EQ(error_of([&] { token = fetch_backend_token(*cloud, site, "sess"); }), test.error);
        EXPECT_EQ(token, test.token);
    }
}

TEST_F(AuthApiRequests, DeepOrHugeRepliesAreRefusedInASentence)
{
    auto deep = deep_json(1'000'000);
    auto deep_token = deep_json(1'000'000, "arrays", R"({"token":"tok"})");
    const TokenCase cases[] = {
        { { 200, deep }, std::nullopt, "Tovrenic returned an unreadable token" },
        { { 200, deep_token }, std::nullopt, "Tovrenic returned an unreadable token" },
        { { 403, deep }, std::nullopt, "Tovrenic refused the sign-in (403 Forbidden)" },
        { { 200, R"({"token":")" + std::string(5 * 1024 * 1024, 't') + R"("})" }, std::nullopt,
            "Network error: Tovrenic sent a reply longer than 4 MiB, more than it ever answers here." },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reply.body.substr(0, 20));
        standin.script("GET", "/api/auth/convex/token", test.reply);
        std::optional<std::string> token;
        EXPECT_EQ(error_of([&] { token = fetch_backend_token(*cloud, site, "sess"); }), test.error);
        EXPECT_EQ(token, test.token);
    }
    standin.script("GET", "/api/auth/convex/token", { 200, R"({"token":"tok"})" });
    EXPECT_EQ(fetch_backend_token(*cloud, site, "sess"), "tok");
}

TEST_F(AuthApiRequests, UnreachableSiteIsANetworkError)
{
    standin.stop();
    auto error = error_of([&] { fetch_backend_token(*cloud, site, "sess"); });
    EXPECT_TRUE(error.starts_with("Network error: ")) << error;
}

struct SessionCase {
    const char* body;
    bool readable;
    bool session;
};

TEST(SessionReplies, AreReadStrictly)
{
    const SessionCase cases[] = {
        { "null", true, false },
        { R"({"session":{},"user":{"id":"u"}})", true, true },
        { R"({"session":{"activeOrganizationId":null,"x":1},"user":{"id":"u","emailVerified":true},"y":[]})", true,
            true },
        { "{}", false, false },
        { R"({"session":null,"user":{"id":"u"}})", false, false },
        { R"({"session":{},"user":{"id":"u","emailVerified":null,"image":null}})", true, true },
        { R"({"session":{},"user":{"id":"u","emailVerified":"yes"}})", false, false },
        { R"({"session":{},"user":{"id":"u","id":"v"}})", false, false },
        { R"({"session":{},"user":{"id":"u"}} x)", false, false },
        { R"({"session":{},"user":{"email":"a@b"}})", false, false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.body);
        std::optional<GetSession> read;
        bool readable = true;
        try {
            read = read_get_session(test.body);
        } catch (const std::exception&) {
            readable = false;
        }
        EXPECT_EQ(readable, test.readable);
        EXPECT_EQ(read.has_value(), test.session);
    }
    for (std::string shape : { "arrays", "objects" }) {
        EXPECT_THROW(read_get_session(deep_json(1'000'000, shape)), std::exception) << shape;
        EXPECT_THROW(read_exchanged(deep_json(1'000'000, shape)), std::exception) << shape;
    }
    auto read = read_get_session(R"({"session":{"activeOrganizationId":"org_a"},"user":{"id":"u","name":"N"}})");
    EXPECT_EQ(read->activeOrganizationId, "org_a");
    EXPECT_EQ(read->user.name, "N");
    EXPECT_FALSE(read->user.emailVerified);
}

TEST(DeviceLabel, IsTheHostNameOrLinuxPcWhenItIsBlank)
{
    const std::pair<std::string, std::string> cases[] = {
        { "ada-laptop", "ada-laptop" },
        { " Ada's laptop ", " Ada's laptop " },
        { "", "Linux PC" },
        { "   ", "Linux PC" },
        { "bad\xff", "Linux PC" },
    };
    for (const auto& [host, label] : cases)
        EXPECT_EQ(device_label(host), label) << host;

    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    ::setenv("COMPUTERNAME", "not-this-machine", 1);
    EXPECT_EQ(device_name(), device_label(host));
    ::unsetenv("COMPUTERNAME");
}

TEST(LoopbackAnswer, DeclaresTheBodysLengthAndClosesTheConnection)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string body(399, 'x');
    ASSERT_TRUE(write_http_response(pair[0], "200 OK", body));
    ::close(pair[0]);
    std::string received;
    char buffer[1024];
    while (auto count = ::read(pair[1], buffer, sizeof(buffer))) {
        if (count < 0)
            break;
        received.append(buffer, static_cast<size_t>(count));
    }
    ::close(pair[1]);
    EXPECT_EQ(received,
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 399\r\n"
        "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"
            + body);
}

}
