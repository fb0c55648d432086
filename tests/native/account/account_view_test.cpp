#include "account/account_changes.h"
#include "account/account_view.h"
#include "account/token_broker.h"
#include "account_fixture.h"

#include <gtest/gtest.h>

using namespace tovrenic::account_test;

namespace {

struct ViewCase {
    const char* name;
    bool signed_in;
    bool organizations;
    std::vector<RawOrganization> directory;
    std::optional<std::string> remembered;
    size_t listed;
    std::optional<std::string> active;
    std::optional<std::string> label;
};

class AccountViews : public AccountTest {
protected:
    void prepare(const ViewCase& test)
    {
        set_organizations(test.organizations);
        AccountPayload record;
        record.signedIn = test.signed_in;
        record.name = test.signed_in ? std::optional<std::string>("Ada") : std::nullopt;
        store_account(*cloud, record);
        apply_organizations(*cloud, "user_ada1", test.directory);
        std::lock_guard lock(cloud->memory_mutex);
        cloud->tenant_memory.map.clear();
        if (test.remembered)
            cloud->tenant_memory.map["user_ada1"] = *test.remembered;
    }
};

TEST_F(AccountViews, DeriveOrganizationsActiveOrganizationAndTrayLabel)
{
    const std::vector<RawOrganization> two = { { "org_one", "One", {}, {}, {} }, { "org_two", "Two", {}, {}, {} } };
    const ViewCase cases[] = {
        { "organizations off", true, false, two, "org_two", 0, std::nullopt, std::nullopt },
        { "remembered and listed", true, true, two, "org_two", 2, "org_two", "Two" },
        { "remembered but no longer listed", true, true, { two[0] }, "org_two", 1, std::nullopt, "Personal" },
        { "nothing remembered", true, true, two, std::nullopt, 2, std::nullopt, "Personal" },
        { "empty list", true, true, {}, std::nullopt, 0, std::nullopt, std::nullopt },
        { "signed out", false, true, two, "org_two", 0, std::nullopt, std::nullopt },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        prepare(test);
        auto view = snapshot_account(*cloud);
        EXPECT_EQ(view.organizationsEnabled, test.organizations);
        EXPECT_EQ(view.organizations.size(), test.listed);
        EXPECT_EQ(view.activeOrgId, test.active);
        emit_account_changed(*cloud);
        EXPECT_EQ(outside.labels.back(), test.label);
        EXPECT_EQ(outside.last(kAccountEvent), account_payload_json(view));
        auto key = current_tenant_key(*cloud);
        auto expected = !test.organizations ? TenantKey::untenanted()
            : test.active                   ? TenantKey::organization(*test.active)
                                            : TenantKey::personal();
        EXPECT_EQ(key, expected);
    }
}

TEST(AccountPayloadJson, WritesEveryKeyInOrderWithNullsForWhatIsAbsent)
{
    AccountPayload view;
    view.signedIn = true;
    view.organizationsEnabled = true;
    view.organizations = { { "org_one", "One", std::nullopt, "org:member", std::nullopt } };
    EXPECT_EQ(tovrenic::core::to_compact_json(account_payload_json(view)),
        R"({"signedIn":true,"name":null,"email":null,"imageUrl":null,"organizationsEnabled":true,)"
        R"("organizations":[{"id":"org_one","name":"One","slug":null,"role":"org:member","imageUrl":null}],)"
        R"("activeOrgId":null})");
}

TEST_F(AccountViews, AccountEventFollowsEveryChangeOfTheSwitchAndTheTenant)
{
    AccountPayload record;
    record.signedIn = true;
    store_account(*cloud, record);
    apply_organizations(*cloud, "user_ada1", std::vector<RawOrganization> { { "org_one", "One", {}, {}, {} } });
    AuthWindowHooks none;
    cloud->hooks.auth_window = none;
    // Turning organizations on.
    save_settings(*cloud, { site, database, true }, {});
    EXPECT_EQ(outside.count(kAccountEvent), 1u);
    EXPECT_EQ(outside.labels.back(), "Personal");
    // Switching to the organization announces before and after its token request.
    standin.set_http_session(true);
    sign_in_with_session();
    auto user = StandinUser {};
    user.id = "user_ada1";
    user.organizations = { mine("org_one", "One") };
    standin.set_user(user);
    auto view = set_active_tenant(*cloud, "org_one");
    EXPECT_EQ(view.activeOrgId, "org_one");
    EXPECT_EQ(outside.count(kAccountEvent), 3u);
    EXPECT_EQ(outside.labels.back(), "One");
}

}
