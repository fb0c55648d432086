#include "account/account_changes.h"
#include "account/settings.h"
#include "account/site_url.h"
#include "account/token_broker.h"
#include "account_fixture.h"
#include "error_of.h"

#include <gtest/gtest.h>

using namespace tovrenic::account_test;
using tovrenic::test_support::error_of;

namespace {

TEST(ConnectionSettings, MissingFileGivesTheBuiltInAddressesWithOrganizationsOff)
{
    TemporaryFolder folder;
    auto settings = load_settings_file(folder.path() / "settings.json");
    EXPECT_EQ(settings, default_cloud_settings());
    EXPECT_TRUE(settings.webUrl.starts_with("https://"));
    EXPECT_TRUE(settings.convexUrl.starts_with("https://"));
    EXPECT_FALSE(settings.organizations);
}

struct FileCase {
    const char* text;
    std::optional<Settings> read;
};

TEST(ConnectionSettings, ReadsTheFileAsAWholeOrNotAtAll)
{
    const Settings local { "http://localhost:3000/", "http://a", true };
    const FileCase cases[] = {
        { R"({"webUrl":"http://localhost:3000/","convexUrl":"http://a","organizations":true})", local },
        { R"({"webUrl":"w","convexUrl":"c"})", Settings { "w", "c", false } },
        { R"( {"webUrl":"w","convexUrl":"c","extra":[1,{}]} )", Settings { "w", "c", false } },
        { R"(["w","c"])", Settings { "w", "c", false } },
        { R"(["w","c",true])", Settings { "w", "c", true } },
        { R"({"webUrl":"w","webUrl":"x","convexUrl":"c"})", std::nullopt },
        { R"({"webUrl":"w"})", std::nullopt },
        { R"({"webUrl":"w","convexUrl":"c","organizations":null})", Settings { "w", "c", false } },
        { R"({"webUrl":"w","convexUrl":"c","organizations":"true"})", std::nullopt },
        { R"({"webUrl":"w","convexUrl":"c"} {})", std::nullopt },
        { R"(["w"])", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(read_settings_text(test.text), test.read);
        TemporaryFolder folder;
        write_text(folder.path() / "settings.json", test.text);
        EXPECT_EQ(load_settings_file(folder.path() / "settings.json"), test.read.value_or(default_cloud_settings()));
    }
}

TEST(SiteUrl, SameSiteIgnoresTrailingSlashesButNotLetterCase)
{
    EXPECT_TRUE(same_site_url("https://a.example", "https://a.example///"));
    EXPECT_TRUE(same_site_url("https://a.example/x/", "https://a.example/x"));
    EXPECT_FALSE(same_site_url("https://a.example", "https://A.example"));
}

struct NormalizeCase {
    std::string input;
    std::string result;
};

TEST(SiteUrl, NormalizesOrExplainsWhyNot)
{
    const std::string kHttpsOnly = "Use an https:// address (http:// only for localhost)";
    const NormalizeCase cases[] = {
        { "  https://App.Example.com:443/path//  ", "https://app.example.com/path" },
        { "https://app.example.com/", "https://app.example.com" },
        { "http://localhost", "http://localhost" },
        { "http://localhost:3000/", "http://localhost:3000" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "http://example.com", kHttpsOnly },
        { "http://[::1]:3000", kHttpsOnly },
        { "ftp://localhost", kHttpsOnly },
        { " not a url ", " not a url  is not a valid URL" },
        { "https://", "https:// is not a valid URL" },
        // The URL rules' own forms: short IPv4, letter case, international names, default ports.
        { "http://127.1:9000/", "http://127.0.0.1:9000" },
        { "http://LOCALHOST:3000", "http://localhost:3000" },
        { "HTTPS://B\xc3\xbc"
          "cher.Example",
            "https://xn--bcher-kva.example" },
        { "http://localhost:80//", "http://localhost" },
        { "http://0x7f.1", "http://127.0.0.1" },
        { "http://127.0.0.2", kHttpsOnly },
        // A password in an address would be stored in the clear.
        { "https://user:secret@app.example.com", "https://user:secret@app.example.com is not a valid URL" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        std::string result;
        auto error = error_of([&] { result = normalize_site_url(test.input); });
        EXPECT_EQ(error.empty() ? result : error, test.result);
    }
}

// A settings file written by hand, or before the address rule, may name a plain http:// site on
// another machine. Nothing goes there: here the other name leads back to this computer, so a request
// that went out would reach the stand-in with the session in the clear.
TEST_F(AccountTest, StoredPlainHttpSiteOnAnotherHostIsSentNothing)
{
    auto elsewhere = [](std::string address) {
        auto at = address.find("127.0.0.1");
        return address.replace(at, 9, "[::ffff:127.0.0.1]");
    };
    write_text(folder.path() / "settings.json",
        core::to_pretty_json({ { "webUrl", elsewhere(site) }, { "convexUrl", elsewhere(database) } }));
    cloud = load_cloud_state(folder.path(), outside.hooks());
    auto stored = snapshot_cloud_settings(*cloud).webUrl;
    store_session_token(stored, standin.issue_session());
    standin.clear_received();

    core::HttpRequest request;
    request.url = stored + "/api/auth/get-session";
    EXPECT_EQ(error_of([&] { send_request(*cloud, request); }),
        "Tovrenic sends nothing over plain http:// to another computer. Use an https:// address for the site in "
        "Settings.");
    fetch_session(*cloud);
    forget_session_token(stored);
    EXPECT_TRUE(standin.received().empty());

    for (auto allowed : { site, database, std::string("https://app.example.com/x") })
        EXPECT_TRUE(clear_text_allowed(allowed)) << allowed;
    for (auto refused : { elsewhere(site), std::string("http://app.example.com"), std::string("ws://localhost") })
        EXPECT_FALSE(clear_text_allowed(refused)) << refused;
}

class SavingSettings : public AccountTest {
protected:
    int spawned = 0;
    std::function<void()> follow_up;

    Settings save(Settings wanted)
    {
        return save_settings(*cloud, wanted, [this](std::function<void()> work) {
            ++spawned;
            follow_up = std::move(work);
        });
    }

    void sign_in_record()
    {
        AccountPayload record;
        record.signedIn = true;
        record.name = "Ada";
        store_account(*cloud, record);
    }
};

TEST_F(SavingSettings, WritesNormalisedAddressesPrettyWithoutATrailingLineBreak)
{
    auto saved = save({ " " + site + "// ", database + "/", false });
    EXPECT_EQ(saved, (Settings { site, database, false }));
    EXPECT_EQ(read_text(folder.path() / "settings.json"),
        "{\n  \"webUrl\": \"" + site + "\",\n  \"convexUrl\": \"" + database + "\",\n  \"organizations\": false\n}");
    EXPECT_EQ(snapshot_cloud_settings(*cloud), saved);
}

TEST_F(SavingSettings, RefusedAddressTouchesNeitherFileNorMemory)
{
    auto before = read_text(folder.path() / "settings.json");
    EXPECT_EQ(error_of([&] {
        save({ site, "http://example.com", false });
    }),
        "Use an https:// address (http:// only for localhost)");
    EXPECT_EQ(read_text(folder.path() / "settings.json"), before);
    EXPECT_EQ(snapshot_cloud_settings(*cloud).convexUrl, database);
}

TEST_F(SavingSettings, FailedWriteKeepsTheOldSettings)
{
    // A folder where the file should be: no write can replace it, not even root's.
    fs::remove(folder.path() / "settings.json");
    fs::create_directories(folder.path() / "settings.json" / "in-the-way");
    auto error = error_of([&] { save({ "https://elsewhere.example", site, true }); });
    EXPECT_TRUE(error.starts_with("File error: ")) << error;
    EXPECT_EQ(snapshot_cloud_settings(*cloud).webUrl, site);
}

TEST_F(SavingSettings, ChangingOnlyTheDatabaseAddressAnnouncesNothing)
{
    sign_in_record();
    save({ site + "/", "https://db.example", false });
    EXPECT_EQ(outside.count(kAccountEvent), 0u);
    EXPECT_TRUE(snapshot_account(*cloud).signedIn);
}

TEST_F(SavingSettings, ChangingTheSiteSignsOutDestroysTheWindowAndForgetsTheMode)
{
    sign_in_record();
    outside.window_exists = true;
    apply_organizations(*cloud, "user_ada1", std::vector<RawOrganization> { { "org_one", "One", {}, {}, {} } });
    detect_auth_backend(*cloud);
    save({ "https://elsewhere.example", site, true });
    EXPECT_FALSE(outside.window_exists);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
    auto view = outside.last(kAccountEvent);
    EXPECT_EQ(view["signedIn"], false);
    EXPECT_EQ(view["organizations"], core::Json::array());
    EXPECT_FALSE(cloud->auth_backend.site.has_value());
    EXPECT_FALSE(cloud->tenant_directory.user_id.has_value());
    EXPECT_EQ(spawned, 0);
}

TEST_F(SavingSettings, TurningOrganizationsOnAnnouncesAndMarksMembershipsStaleWithoutAFollowUp)
{
    sign_in_record();
    cloud->memberships_stale = false;
    cloud->token_cache[TenantKey::untenanted()] = { "old", cloud->now() };
    save({ site, database, true });
    EXPECT_TRUE(cloud->token_cache.empty());
    EXPECT_TRUE(cloud->memberships_stale);
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
    EXPECT_EQ(spawned, 0);
}

TEST_F(SavingSettings, TurningOrganizationsOffStartsTheFollowUpOnlyWhenSignedIn)
{
    save({ site, database, true });
    save({ site, database, false });
    EXPECT_EQ(spawned, 0);
    sign_in_record();
    save({ site, database, true });
    save({ site, database, false });
    EXPECT_EQ(spawned, 1);
}

TEST_F(SavingSettings, FollowUpRequestsAPersonalTokenThenEmptiesTheCache)
{
    sign_in_with_session();
    sign_in_record();
    save({ site, database, true });
    save({ site, database, false });
    ASSERT_TRUE(follow_up);
    follow_up();
    EXPECT_FALSE(standin.received("GET", "/api/auth/convex/token").empty());
    EXPECT_TRUE(cloud->token_cache.empty());
}

TEST_F(SavingSettings, BusyTokenCacheDoesNotHoldTheSave)
{
    cloud->token_cache[TenantKey::untenanted()] = { "kept", cloud->now() };
    std::unique_lock busy(cloud->token_cache_mutex);
    std::thread saving([&] { save({ site, database, true }); });
    saving.join();
    busy.unlock();
    EXPECT_EQ(cloud->token_cache.size(), 1u);
    EXPECT_TRUE(cloud->memberships_stale);
}

}
