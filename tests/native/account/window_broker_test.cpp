// The token broker and the sign-in window's replies when the site signs in through the window.
#include "account/account_changes.h"
#include "account/auth_window.h"
#include "account/token_broker.h"
#include "account_fixture.h"
#include "core/thread_pool.h"
#include "error_of.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace tovrenic::account_test;
using tovrenic::test_support::error_of;

namespace {

// Limits the wait of requests that are answered at once or are meant to run out, so a silent
// window holds a test up only briefly. ConcurrentRequestsAskTheWindowOnce passes kCloudCallWait
// instead, since one of its requests may first have to wait for the other.
constexpr WaitLimit kShortWait { 200 };

// Builds a successful reply for user_ada1. The last two arguments decide which tenant the reply
// counts for: tenants false is untenanted, tenants true without an organization is personal, and
// tenants true with "org_one" is that organization. A reply whose tenant differs from the waiting
// request's is not delivered, so a test has to set both to match its question.
TokenReply token_reply(std::string token, bool tenants = false, std::optional<std::string> org = std::nullopt)
{
    TokenReply reply;
    reply.token = std::move(token);
    reply.name = "Ada";
    reply.email = "ada@example.com";
    reply.userId = "user_ada1";
    reply.imageUrl = "https://img.example.com/ada.png";
    reply.tenants = tenants;
    reply.organizationId = std::move(org);
    // The reply also carries a membership list with org_one alone. Handling the reply updates the
    // tenant directory too, so a test that needs other organizations has to reset this field.
    reply.organizations = std::vector<RawOrganization> { { "org_one", "One", {}, {}, {} } };
    return reply;
}

class WindowBroker : public AccountTest {
protected:
    // With the HTTP session switched off, the tokens in these tests have to come through the
    // window. The base setup runs first because standin belongs to the base fixture.
    void SetUp() override
    {
        AccountTest::SetUp();
        standin.set_http_session(false);
    }

    // The window's page answers every question with a token for the tenant it was asked for.
    void answer_every_question()
    {
        // Tells the tenant from the script's text, and the order of the checks matters. A script
        // without "({" calls the page function with no argument and is untenanted; one with
        // "org":null is personal; what is left is taken as org_one, whatever id it names.
        outside.on_ask = [this](const std::string& script) {
            ++asked;
            auto reply = script.find("({") == std::string::npos     ? token_reply("tok-untenanted")
                : script.find(R"("org":null)") != std::string::npos ? token_reply("tok-personal", true)
                                                                    : token_reply("tok-org", true, "org_one");
            auth_token_ready(*cloud, "tovrenic-auth", reply);
        };
    }

    // Reads the request under pending_mutex, because a pool worker may be storing it while the
    // test's thread polls.
    bool has_pending_request()
    {
        std::lock_guard lock(cloud->pending_mutex);
        return cloud->pending_token_request.has_value();
    }

    // Counts the questions put to the window. It is atomic because the requests that cause them
    // can run on other threads than the one that reads the count.
    std::atomic<int> asked { 0 };
};

// Starts with no window, so the request has to create one, and the reply of the freshly loaded
// page is enough to answer it. The same reply signs the account in: the name is taken over, one
// account event goes out and the window stays hidden.
TEST_F(WindowBroker, NewWindowsOwnReplyAnswersAnUntenantedRequestAndSignsIn)
{
    answer_every_question();
    EXPECT_EQ(obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted()), "tok-untenanted");
    EXPECT_EQ(outside.windows_created, 1);
    EXPECT_EQ(outside.grants, 1);
    EXPECT_FALSE(outside.window_visible);
    EXPECT_EQ(outside.last_spec->url, site + "/videos");
    EXPECT_EQ(outside.last_spec->title, "Sign in to Tovrenic");
    // The page can deliver its token only if the script injected at creation names the
    // auth_token_ready command.
    EXPECT_NE(outside.last_spec->initialization_script.find("auth_token_ready"), std::string::npos);
    auto view = snapshot_account(*cloud);
    EXPECT_TRUE(view.signedIn);
    EXPECT_EQ(view.name, "Ada");
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
}

// More token requests than the runtime has workers wait for the sign-in window (one for its
// reply, the others for the cache lock); another command on the same pool still answers, and only
// then does the window reply. Were the workers held, the requests would run out of time first.
TEST_F(WindowBroker, AsyncCommandsAnswerWhileTokenRequestsWaitForTheWindow)
{
    // The account has to be stored as signed in first, since cloud_token answers null for a
    // signed-out account without asking the window.
    AccountPayload signed_in;
    signed_in.signedIn = true;
    store_account(*cloud, signed_in);
    auto& pool = tovrenic::core::worker_pool();
    // One request per worker fills the pool if a waiting request holds its thread. The minimum of
    // two keeps one request waiting for the reply and another for the lock even on a pool with a
    // single worker.
    size_t requests = std::max<size_t>(2, pool.thread_count());
    std::atomic<size_t> started { 0 };
    std::vector<std::future<tovrenic::core::Json>> tokens;
    for (size_t i = 0; i < requests; ++i) {
        tokens.push_back(pool.submit([&] {
            ++started;
            return cloud_token(*cloud, false);
        }));
    }
    // Both conditions are needed. Until each task has started the pool is not under full load, and
    // until a request is pending the reply sent below would have nobody waiting for it.
    while (started < requests || !has_pending_request())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // If the waiting requests held the workers, this task would stay queued and get() would block
    // until they ran out of time; the token checks below would then fail.
    auto answered = pool.submit([&] { return account_payload_json(snapshot_account(*cloud)); });
    EXPECT_EQ(answered.get()["signedIn"], true);

    // on_ask is not set in this test, so this is the one reply that comes. It answers the pending
    // request, and the others then find the token in the cache, which is why a single window is
    // enough.
    auth_token_ready(*cloud, "tovrenic-auth", token_reply("tok-untenanted"));
    for (auto& token : tokens)
        EXPECT_EQ(token.get(), "tok-untenanted");
    EXPECT_EQ(outside.windows_created, 1);
}

// Two threads ask for the same tenant at once. Whichever comes second waits and takes the first
// one's token from the cache, so both get the same text from one question.
TEST_F(WindowBroker, ConcurrentRequestsAskTheWindowOnce)
{
    answer_every_question();
    auto first = std::async(
        std::launch::async, [&] { return obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted()); });
    auto second = std::async(
        std::launch::async, [&] { return obtain_tenant_token(kCloudCallWait, *cloud, TenantKey::untenanted()); });
    EXPECT_EQ(first.get(), "tok-untenanted");
    EXPECT_EQ(second.get(), "tok-untenanted");
    EXPECT_EQ(asked, 1);
}

// The age is measured on the fixture's clock, which advance() moves without a real wait. At 29
// seconds the token is still served from the cache; one more second makes it 30, and the window is
// asked a second time.
TEST_F(WindowBroker, CachedTokenLivesJustUnderThirtySeconds)
{
    answer_every_question();
    obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted());
    outside.advance(std::chrono::seconds(29));
    obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted());
    EXPECT_EQ(asked, 1);
    outside.advance(std::chrono::seconds(1));
    obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted());
    EXPECT_EQ(asked, 2);
    // The window exists by now, so the second question is a script run in it and not a new window.
    EXPECT_EQ(outside.scripts.back(), "window.__tovrenicRequestToken && window.__tovrenicRequestToken()");
}

// Both cached tokens are fresh by age, yet only the untenanted one is used. While
// memberships_stale is set, a request for a tenant skips its cached token and asks with
// "refresh":true, and the answered question clears the flag. An untenanted request neither looks
// at the flag nor clears it.
TEST_F(WindowBroker, StaleMembershipsMakeTenantRequestsAskWithRefresh)
{
    answer_every_question();
    outside.window_exists = true;
    cloud->token_cache[TenantKey::personal()] = { "fresh", cloud->now() };
    cloud->token_cache[TenantKey::untenanted()] = { "fresh-untenanted", cloud->now() };
    cloud->memberships_stale = true;
    EXPECT_EQ(obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted()), "fresh-untenanted");
    EXPECT_TRUE(cloud->memberships_stale);
    EXPECT_EQ(obtain_tenant_token(kShortWait, *cloud, TenantKey::personal()), "tok-personal");
    EXPECT_FALSE(cloud->memberships_stale);
    EXPECT_EQ(outside.scripts.back(),
        R"(window.__tovrenicRequestToken && window.__tovrenicRequestToken({"org":null,"refresh":true}))");
}

// One failing reply: the token and error the window sends, and the full text the caller must get.
struct ReplyCase {
    std::optional<std::string> token;
    std::optional<std::string> error;
    std::string failure;
};

TEST_F(WindowBroker, FailedRepliesGiveTheirTextsAndCacheNothing)
{
    // The cases fix the order of the checks. Only the exact lower-case code has a text of its own,
    // so "Not-A-Member" is passed on like an unknown error. An error wins over a token sent with
    // it, and an empty token counts as nobody being signed in.
    const ReplyCase cases[] = {
        { std::nullopt, "not-a-member", "You are no longer a member of that organization" },
        { std::nullopt, "Not-A-Member", "Tovrenic sign-in failed: Not-A-Member" },
        { "tok", "boom", "Tovrenic sign-in failed: boom" },
        { "", std::nullopt, "Sign in to Tovrenic first" },
    };
    outside.window_exists = true;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.failure);
        outside.on_ask = [&](const std::string&) {
            TokenReply reply;
            reply.token = test.token;
            reply.error = test.error;
            auth_token_ready(*cloud, "tovrenic-auth", reply);
        };
        EXPECT_EQ(error_of([&] { obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted()); }), test.failure);
        // The cache must stay empty for the next case as well: a stored token would answer its
        // request before on_ask is reached.
        EXPECT_TRUE(cloud->token_cache.empty());
    }
}

// No on_ask is set, so the created window never replies and the request ends when kShortWait is
// over. The caller gets the same text as for a signed-out account, and the window is left in
// place.
TEST_F(WindowBroker, SilentWindowEndsInSignInFirstAfterTheWaitLimit)
{
    EXPECT_EQ(
        error_of([&] { obtain_tenant_token(kShortWait, *cloud, TenantKey::personal()); }), "Sign in to Tovrenic first");
    EXPECT_TRUE(outside.window_exists);
}

// The request waits for the personal tenant. The first reply is untenanted and is not handed over;
// the broker asks again within the same wait, and the second reply, with tenants true and no
// organization, matches.
TEST_F(WindowBroker, ReplyOfAnotherTenantIsNotDeliveredAndTheWindowIsAskedAgain)
{
    outside.window_exists = true;
    std::atomic<int> questions { 0 };
    outside.on_ask = [&](const std::string& script) {
        ++questions;
        if (questions == 1) {
            // The page's own request-less reply arrives first.
            auth_token_ready(*cloud, "tovrenic-auth", token_reply("tok-untenanted"));
            return;
        }
        EXPECT_EQ(
            script, R"(window.__tovrenicRequestToken && window.__tovrenicRequestToken({"org":null,"refresh":false}))");
        auth_token_ready(*cloud, "tovrenic-auth", token_reply("tok-personal", true));
    };
    EXPECT_EQ(obtain_tenant_token(kShortWait, *cloud, TenantKey::personal()), "tok-personal");
    EXPECT_EQ(questions, 2);
}

// A failure has to match the waiting tenant just as a token does. The reply names org_gone and so
// reaches the request for org_gone, which gets the membership text instead of running into the
// wait limit.
TEST_F(WindowBroker, NotAMemberReplyOfTheWaitingOrganizationIsDelivered)
{
    outside.window_exists = true;
    outside.on_ask = [&](const std::string&) {
        TokenReply reply;
        reply.tenants = true;
        reply.organizationId = "org_gone";
        reply.error = "not-a-member";
        auth_token_ready(*cloud, "tovrenic-auth", reply);
    };
    EXPECT_EQ(error_of([&] { obtain_tenant_token(kShortWait, *cloud, TenantKey::organization("org_gone")); }),
        "You are no longer a member of that organization");
}

// Only the window labelled "tovrenic-auth" may deliver tokens. The same kind of reply from "main"
// neither signs the account in nor sends an event.
TEST_F(WindowBroker, RepliesFromOtherWindowsAreIgnored)
{
    auth_token_ready(*cloud, "main", token_reply("tok"));
    EXPECT_FALSE(snapshot_account(*cloud).signedIn);
    EXPECT_EQ(outside.count(kAccountEvent), 0u);
}

TEST_F(WindowBroker, FirstTokenHidesTheWindowAndTheSameReplyAgainChangesNothing)
{
    outside.window_exists = true;
    outside.window_visible = true;
    auth_token_ready(*cloud, "tovrenic-auth", token_reply("tok"));
    EXPECT_FALSE(outside.window_visible);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
    // Shown again by hand, as when the user opens the window later. A repeated reply must not hide
    // it, because only the step from signed out to signed in does that.
    outside.window_visible = true;
    auth_token_ready(*cloud, "tovrenic-auth", token_reply("tok"));
    EXPECT_TRUE(outside.window_visible);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);

    // A reply without token, name or email still updates the organizations of its user. The
    // missing name must not wipe the stored one.
    TokenReply organizations_only;
    organizations_only.userId = "user_ada1";
    organizations_only.organizations = std::vector<RawOrganization> { { "org_two", "Two", {}, {}, {} } };
    auth_token_ready(*cloud, "tovrenic-auth", organizations_only);
    EXPECT_EQ(snapshot_account(*cloud).name, "Ada");
    EXPECT_EQ(cloud->tenant_directory.organizations.at(0).id, "org_two");
}

// The first question goes out for the personal tenant, and while it is open the remembered tenant
// becomes org_one. The token that arrives belongs to the tenant just left, so require_signed_in
// drops it and asks again for org_one: two questions, and the returned key names the tenant of the
// returned token.
TEST_F(WindowBroker, TenantChangeWhileWaitingDiscardsTheOldTenantsToken)
{
    set_organizations(true);
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    apply_organizations(*cloud, "user_ada1", std::vector<RawOrganization> { { "org_one", "One", {}, {}, {} } });
    cloud->memberships_stale = false;
    outside.window_exists = true;
    std::atomic<int> questions { 0 };
    outside.on_ask = [&](const std::string& script) {
        if (++questions == 1) {
            // The lock ends with this block, so auth_token_ready below runs without the test
            // holding memory_mutex.
            std::lock_guard lock(cloud->memory_mutex);
            cloud->tenant_memory.map["user_ada1"] = "org_one";
        }
        auth_token_ready(*cloud, "tovrenic-auth",
            script.find("org_one") != std::string::npos ? token_reply("tok-org", true, "org_one")
                                                        : token_reply("tok-personal", true));
    };
    auto [token, key] = require_signed_in(kShortWait, *cloud);
    EXPECT_EQ(token, "tok-org");
    EXPECT_EQ(key, TenantKey::organization("org_one"));
    EXPECT_EQ(questions, 2);
}

// Each question moves the remembered tenant before it is answered: to org_one on the first,
// org_two on the second, org_one again on the third. Every token is therefore for a tenant already
// left, and require_signed_in gives up after three questions rather than going on for ever.
TEST_F(WindowBroker, TenantChangingDuringEveryAttemptEndsInSignInFirst)
{
    set_organizations(true);
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    apply_organizations(*cloud, "user_ada1",
        std::vector<RawOrganization> { { "org_one", "One", {}, {}, {} }, { "org_two", "Two", {}, {}, {} } });
    outside.window_exists = true;
    std::atomic<int> questions { 0 };
    outside.on_ask = [&](const std::string& script) {
        {
            std::lock_guard lock(cloud->memory_mutex);
            cloud->tenant_memory.map["user_ada1"] = ++questions % 2 ? "org_one" : "org_two";
        }
        auto org = script.find("org_one") != std::string::npos ? std::optional<std::string>("org_one")
            : script.find("org_two") != std::string::npos      ? std::optional<std::string>("org_two")
                                                               : std::nullopt;
        auto reply = token_reply("tok", true, org);
        // Without this the reply's list, which holds org_one alone, would take the place of the
        // two organizations set up above, and org_two could no longer be chosen.
        reply.organizations.reset();
        auth_token_ready(*cloud, "tovrenic-auth", reply);
    };
    EXPECT_EQ(error_of([&] { require_signed_in(kShortWait, *cloud); }), "Sign in to Tovrenic first");
    EXPECT_EQ(questions, 3);
}

// A signed-out page gets JSON null, not an error, and neither a window nor a request to the site
// is spent on finding that out.
TEST_F(WindowBroker, PageTokenIsNullWhenSignedOutWithoutAskingAnything)
{
    EXPECT_EQ(cloud_token(*cloud, false), nullptr);
    EXPECT_EQ(outside.windows_created, 0);
    EXPECT_TRUE(standin.received().empty());
}

// A start with nobody signed in reads the account without a word to the site: no probe of its
// features and no hidden window loading its pages.
TEST_F(WindowBroker, RefreshWithNobodySignedInAsksTheCloudNothing)
{
    // The window would answer with a token if it were asked, so an unwanted question shows up as a
    // signed-in account.
    answer_every_question();
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_EQ(outside.windows_created, 0);
    EXPECT_TRUE(standin.received().empty());
}

// Someone who signed in through the window is found signed in at the next start (the window keeps
// the session in its storage), until they sign out; a sign-in to another site does not count.
TEST_F(WindowBroker, ASignInThroughTheWindowIsAskedForAgainAfterARestartUntilSignOut)
{
    answer_every_question();
    EXPECT_EQ(obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted()), "tok-untenanted");
    outside.settle();
    EXPECT_TRUE(fs::exists(folder.path() / "window-sign-in.json"));

    // Drops the window and loads the state again from the same folder. Cached tokens and the
    // account in memory are gone, so what is known afterwards comes from the files. The counters
    // in outside run on, which is why windows_created is compared with running totals.
    auto restarted = [&] {
        outside.window_exists = false;
        cloud = load_cloud_state(folder.path(), outside.hooks());
    };
    restarted();
    EXPECT_TRUE(refresh_account(*cloud).signedIn);
    outside.settle();
    EXPECT_EQ(outside.windows_created, 2);

    sign_out_account(*cloud);
    EXPECT_FALSE(fs::exists(folder.path() / "window-sign-in.json"));
    restarted();
    // Forgets the requests made before the restart, so the check below sees only what this start
    // sends.
    standin.clear_received();
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_EQ(outside.windows_created, 2);
    EXPECT_TRUE(standin.received().empty());

    // The note is there again but names another site than the one in use, so it must be treated
    // like no note.
    write_text(folder.path() / "window-sign-in.json", R"({"site": "https://another.example.com"})");
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_TRUE(standin.received().empty());
}

// A build that wrote no note left someone signed in in the window's storage: the first start asks
// the window once and finds them; storage in which nobody is signed in is asked once, not at every
// start.
TEST_F(WindowBroker, TheWindowsDataOfAnEarlierBuildIsAskedOnce)
{
    answer_every_question();
    outside.website_data = true;
    auto restarted = [&] {
        outside.window_exists = false;
        cloud = load_cloud_state(folder.path(), outside.hooks());
    };
    restarted();
    // Loading the state must not write the note by itself; otherwise the start below would find
    // the sign-in through the note and not through the window's data.
    ASSERT_FALSE(fs::exists(folder.path() / "window-sign-in.json"));
    EXPECT_TRUE(refresh_account(*cloud).signedIn);
    outside.settle();
    EXPECT_EQ(outside.windows_created, 1);
    EXPECT_TRUE(signed_in_through_window(*cloud, standin.addresses().web));

    // Signed out since (on the site, say): the window answers no token.
    fs::remove(folder.path() / "window-sign-in.json");
    // With the note removed the folder looks like an earlier build's again. A reply with neither
    // token nor error is a definite answer that nobody is signed in, unlike the failure replies in
    // the next test.
    outside.on_ask = [this](const std::string&) {
        ++asked;
        TokenReply reply;
        auth_token_ready(*cloud, "tovrenic-auth", reply);
    };
    restarted();
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    outside.settle();
    EXPECT_EQ(outside.windows_created, 2);
    // The answer was recorded at the last start, so this one creates no third window although
    // website_data is still true.
    restarted();
    standin.clear_received();
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_EQ(outside.windows_created, 2);
    EXPECT_TRUE(standin.received().empty());

    // No data at all: nothing is asked, as before.
    fs::remove(folder.path() / "window-sign-in.json");
    outside.website_data = false;
    restarted();
    EXPECT_FALSE(refresh_account(*cloud).signedIn);
    EXPECT_EQ(outside.windows_created, 2);
}

// A window that does not answer in time, or answers with a failure, says nothing about the
// session: a signed-in person stays signed in, and no event says otherwise.
TEST_F(WindowBroker, RefreshWhoseWindowIsSilentOrFailsKeepsTheSignedInView)
{
    answer_every_question();
    EXPECT_EQ(obtain_tenant_token(kShortWait, *cloud, TenantKey::untenanted()), "tok-untenanted");
    outside.settle();
    auto signed_in = snapshot_account(*cloud);
    ASSERT_TRUE(signed_in.signedIn);

    struct Case {
        const char* name;
        std::function<void(const std::string&)> window;
    };
    std::vector<Case> cases {
        { "silent", [](const std::string&) {} },
        { "failing",
            [this](const std::string&) {
                TokenReply reply;
                reply.error = "network down";
                auth_token_ready(*cloud, "tovrenic-auth", reply);
            } },
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A cached token would answer the refresh without the window, and neither case would be
        // tested.
        cloud->token_cache.clear();
        // The sign-in above has already sent an event, so each case compares with the count at its
        // own start.
        auto events = outside.count(kAccountEvent);
        outside.on_ask = test.window;
        // The silent case lasts as long as this limit; the failing one ends with its reply.
        auto view = refresh_account(*cloud, kShortWait);
        EXPECT_TRUE(view.signedIn);
        EXPECT_EQ(view.name, "Ada");
        EXPECT_EQ(account_payload_json(view), account_payload_json(signed_in));
        EXPECT_TRUE(snapshot_account(*cloud).signedIn);
        EXPECT_EQ(outside.count(kAccountEvent), events);
    }
}

// Both entries are fresh, so the plain call returns "cached". The forced call empties the whole
// cache before it asks, so org_one's entry goes too, although the new token is for the untenanted
// key only.
TEST_F(WindowBroker, ForcedPageTokenEmptiesEveryTenantsCache)
{
    answer_every_question();
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    outside.window_exists = true;
    cloud->token_cache[TenantKey::untenanted()] = { "cached", cloud->now() };
    cloud->token_cache[TenantKey::organization("org_one")] = { "cached-org", cloud->now() };
    EXPECT_EQ(cloud_token(*cloud, false), "cached");
    EXPECT_EQ(cloud_token(*cloud, true), "tok-untenanted");
    EXPECT_FALSE(cloud->token_cache.contains(TenantKey::organization("org_one")));
}

TEST(AuthWindowTexts, GrantIdentifierAndTokenRequests)
{
    // Letters become lower case and each character other than an ASCII letter or digit becomes one
    // dash, without merging: "://" gives three dashes. The é counts as one character despite its
    // two UTF-8 bytes, so "/é" ends the identifier with two dashes.
    auto identifier = auth_grant_identifier("https://App.Example.com:8443/Path/é");
    EXPECT_EQ(identifier, "tovrenic-auth-https---app-example-com-8443-path--");
    // The refresh flag is true here but has no place in the script, since an untenanted question
    // is sent without an argument.
    EXPECT_EQ(request_token_from_auth_window(TenantKey::untenanted(), true),
        "window.__tovrenicRequestToken && window.__tovrenicRequestToken()");
    EXPECT_EQ(request_token_from_auth_window(TenantKey::organization("org_a"), false),
        R"(window.__tovrenicRequestToken && window.__tovrenicRequestToken({"org":"org_a","refresh":false}))");
}

}
