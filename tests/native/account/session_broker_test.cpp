// The token broker when the site signs in with an HTTP session, against the stand-in.
#include "account/organizations_query.h"
#include "account/token_broker.h"
#include "account_fixture.h"
#include "deep_json.h"
#include "error_of.h"

#include <gtest/gtest.h>

using namespace tovrenic::account_test;
using tovrenic::test_support::error_of;

namespace {

class SessionBroker : public AccountTest {
protected:
    void SetUp() override
    {
        organizations_on = true;
        AccountTest::SetUp();
        StandinUser user;
        user.organizations = { mine("org_one", "One"), mine("org_two", "Two", "org:admin") };
        standin.set_user(user);
        sign_in_with_session();
        AccountPayload record;
        record.signedIn = true;
        store_account(*cloud, record);
        apply_organizations(*cloud, user.id, std::nullopt);
        cloud->memberships_stale = false;
    }

    size_t tokens_issued() { return standin.received("GET", "/api/auth/convex/token").size(); }
};

TEST_F(SessionBroker, ReusesATokenForJustUnderTenMinutes)
{
    auto first = obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal());
    outside.advance(std::chrono::seconds(599));
    EXPECT_EQ(obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal()), first);
    EXPECT_EQ(tokens_issued(), 1u);
    outside.advance(std::chrono::seconds(1));
    EXPECT_NE(obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal()), first);
    EXPECT_EQ(tokens_issued(), 2u);
}

TEST_F(SessionBroker, NoSessionMeansSignInFirstEvenWithACachedToken)
{
    cloud->token_cache[TenantKey::personal()] = { "cached", cloud->now() };
    forget_session_token(site);
    EXPECT_EQ(error_of([&] { obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal()); }),
        "Sign in to Tovrenic first");
    EXPECT_TRUE(standin.received().empty() || standin.received().back().path == "/api/features");
}

TEST_F(SessionBroker, SwitchesTheSessionsOrganizationBeforeFetchingAndOnlyWhenItDiffers)
{
    cloud->token_cache[TenantKey::organization("org_two")] = { "stale-tenant", cloud->now() };
    auto token = obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::organization("org_two"));
    EXPECT_EQ(token, "backend-1-org_two");
    EXPECT_EQ(active_tenant_id(*cloud), "org_two");
    EXPECT_EQ(cloud->token_cache[TenantKey::organization("org_two")].token, token);

    obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted());
    auto switches = standin.received("POST", "/api/auth/organization/set-active");
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[1].body, R"({"organizationId":null})");
    EXPECT_EQ(active_tenant_id(*cloud), std::nullopt);
    EXPECT_EQ(standin.active_organization(), "");

    obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal());
    EXPECT_EQ(standin.received("POST", "/api/auth/organization/set-active").size(), 2u);
}

TEST_F(SessionBroker, RefusedSwitchFailsWithoutCachingAnything)
{
    EXPECT_EQ(error_of([&] { obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::organization("org_other")); }),
        "You are no longer a member of that organization");
    EXPECT_TRUE(cloud->token_cache.empty());
    EXPECT_EQ(tokens_issued(), 0u);
}

TEST_F(SessionBroker, EndedSessionForgetsEverythingLocalAndSaysSo)
{
    standin.script("GET", "/api/auth/convex/token", { 401, "" });
    cloud->token_cache[TenantKey::organization("org_one")] = { "other", cloud->now() };
    EXPECT_EQ(error_of([&] { obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal()); }),
        "Your Tovrenic session ended. Sign in again.");
    EXPECT_EQ(session_token_for_site(site), std::nullopt);
    EXPECT_TRUE(cloud->token_cache.empty());
    EXPECT_TRUE(cloud->memberships_stale);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
    EXPECT_EQ(outside.last(kAccountEvent)["signedIn"], false);
}

TEST_F(SessionBroker, StaleMembershipsAreReadAgainForTenantRequestsOnly)
{
    cloud->memberships_stale = true;
    obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted());
    EXPECT_TRUE(cloud->memberships_stale);
    EXPECT_TRUE(standin.received("POST", "/api/query").empty());

    obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::personal());
    EXPECT_FALSE(cloud->memberships_stale);
    auto queries = standin.received("POST", "/api/query");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].body, R"({"args":{},"format":"json","path":"organizations:mine"})");
    EXPECT_TRUE(queries[0].headers["authorization"].starts_with("Bearer backend-"));
    auto view = snapshot_account(*cloud);
    ASSERT_EQ(view.organizations.size(), 2u);
    EXPECT_EQ(view.organizations[1].role, "org:admin");
}

struct ProbeCase {
    Reply reply;
    bool http_session;
    // False for a reply that could not be read: it counts as no answer, and the site is asked again.
    bool remembered { true };
};

TEST_F(SessionBroker, FeaturesProbeDecidesTheModeOncePerSite)
{
    const ProbeCase cases[] = {
        { { 200, R"({"auth":"better-auth"})" }, true },
        { { 200, R"({"auth":"Better-Auth"})" }, false },
        { { 404, R"({"auth":"better-auth"})" }, false },
        { { 200, "better-auth" }, false, false },
        { { 200, R"({"other":1})" }, false },
        { { 200, "[]" }, false },
        { { 200, tovrenic::test_json::deep_json(1'000'000, "arrays", R"({"auth":"better-auth"})") }, false, false },
        { { 200, tovrenic::test_json::deep_json(100'000, "objects", R"({"auth":"better-auth"})") }, false, false },
        { { 200, tovrenic::test_json::deep_json(1'000, "objects", R"({"auth":"better-auth"})") }, false, false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reply.body);
        {
            std::lock_guard lock(cloud->backend_mutex);
            cloud->auth_backend = {};
        }
        standin.script("GET", "/api/features", test.reply);
        standin.clear_received();
        EXPECT_EQ(detect_auth_backend(*cloud), test.http_session);
        {
            std::lock_guard lock(cloud->settings_mutex);
            cloud->connection_settings.webUrl = site + "/";
        }
        EXPECT_EQ(detect_auth_backend(*cloud), test.http_session);
        {
            std::lock_guard lock(cloud->settings_mutex);
            cloud->connection_settings.webUrl = site;
        }
        EXPECT_EQ(standin.received("GET", "/api/features").size(), test.remembered ? 1u : 2u);
        if (test.remembered)
            continue;
        // A clean answer after an unreadable one decides the mode.
        EXPECT_FALSE(cloud->auth_backend.site.has_value());
        standin.script("GET", "/api/features", Reply { 200, R"({"auth":"better-auth"})" });
        EXPECT_TRUE(detect_auth_backend(*cloud));
    }
}

TEST_F(SessionBroker, UnreachableSiteIsAskedAgainOnceItAnswers)
{
    auto unreachable = "http://127.0.0.1:1";
    {
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.webUrl = unreachable;
    }
    EXPECT_FALSE(detect_auth_backend(*cloud));
    EXPECT_FALSE(cloud->auth_backend.site.has_value());

    {
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.webUrl = site;
    }
    standin.stop();
    EXPECT_FALSE(detect_auth_backend(*cloud));
    EXPECT_FALSE(cloud->auth_backend.site.has_value());

    standin.process().reset();
    standin.set_http_session(true);
    EXPECT_TRUE(detect_auth_backend(*cloud));
    EXPECT_EQ(cloud->auth_backend.site, site);
}

struct MineCase {
    const char* body;
    std::optional<size_t> count;
};

TEST(OrganizationsReply, IsUsableWholeOrNotAtAll)
{
    const MineCase cases[] = {
        { R"({"status":"success","value":{"organizations":[{"orgId":"o","name":"N","role":"r","extra":1}]}})", 1 },
        { R"({"status":"success"})", 0 },
        { R"({"status":"success","value":null})", 0 },
        { R"({"status":"success","value":{"organizations":[]}})", 0 },
        { R"({"status":"success","value":{}})", std::nullopt },
        { R"({"status":"success","value":{"organizations":null}})", std::nullopt },
        { R"({"status":"error","value":{"organizations":[]}})", std::nullopt },
        { R"({"status":"success","value":{"organizations":[{"orgId":"o","name":"N","role":"r"},{"orgId":"p","name":"N"}]}})",
            std::nullopt },
        { R"({"status":"success","value":{"organizations":[{"orgId":"o","name":"N","role":"r","isOwner":null}]}})",
            std::nullopt },
        { "<html>", std::nullopt },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.body);
        auto read = read_organizations_reply(test.body);
        EXPECT_EQ(read ? std::optional<size_t>(read->size()) : std::nullopt, test.count);
    }
    auto owner = read_organizations_reply(
        R"({"status":"success","value":{"organizations":[{"orgId":"o","name":"N","role":"org:member","isOwner":true}]}})");
    EXPECT_EQ(owner->at(0).role, "owner");
    EXPECT_EQ(owner->at(0).slug, std::nullopt);
}

TEST_F(SessionBroker, OrganizationsQueryAcceptsASuccessBodyWhateverTheStatusAndNothingWithoutAToken)
{
    standin.script("POST", "/api/query",
        { 500, R"({"status":"success","value":{"organizations":[{"orgId":"org_z","name":"Z","role":"r"}]}})" });
    auto session = *session_token_for_site(site);
    EXPECT_EQ(fetch_my_organizations(*cloud, session)->size(), 1u);
    standin.script("GET", "/api/auth/convex/token", { 401, "" });
    standin.clear_received();
    EXPECT_EQ(fetch_my_organizations(*cloud, session), std::nullopt);
    EXPECT_TRUE(standin.received("POST", "/api/query").empty());
    EXPECT_EQ(session_token_for_site(site), session);
}

}
