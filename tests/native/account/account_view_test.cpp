/*
 * Checks how the account view, tray label and tenant key follow from the stored account, the
 * organization list, the remembered choice and the organizations switch, and when a change is
 * announced. The prepare method writes those inputs straight into the cloud state; the tests then
 * take a snapshot or switch tenant and compare the result with the events and labels the fixture's
 * Outside object recorded. Event counts add up over a whole test, so each expected number includes
 * the earlier steps of that test.
 */
#include "account/account_changes.h"
#include "account/account_view.h"
#include "account/token_broker.h"
#include "account_fixture.h"
#include "core/app_error.h"

#include <gtest/gtest.h>

using namespace tovrenic::account_test;

namespace {

// One row of inputs and expectations: the fields down to remembered are fed in by prepare, the
// last three are what should come out.
struct ViewCase {
    const char* name;
    bool signed_in;
    bool organizations;
    std::vector<RawOrganization> directory;
    std::optional<std::string> remembered;
    size_t listed;
    // Empty when no organization is active, which covers both the personal account and having no
    // organizations at all; label tells these two apart.
    std::optional<std::string> active;
    std::optional<std::string> label;
};

class AccountViews : public AccountTest {
protected:
    // Brings the shared cloud state to the row's inputs without announcing anything, so it can run
    // repeatedly within one test.
    void prepare(const ViewCase& test)
    {
        set_organizations(test.organizations);
        AccountPayload record;
        record.signedIn = test.signed_in;
        record.name = test.signed_in ? std::optional<std::string>("Ada") : std::nullopt;
        store_account(*cloud, record);
        // The user id here and the key in the tenant memory below must be the same, or the
        // remembered choice would belong to somebody else.
        apply_organizations(*cloud, "user_ada1", test.directory);
        std::lock_guard lock(cloud->memory_mutex);
        // Cleared and set last, so neither the previous row nor the calls above decide what is
        // remembered.
        cloud->tenant_memory.map.clear();
        if (test.remembered)
            cloud->tenant_memory.map["user_ada1"] = *test.remembered;
    }
};

TEST_F(AccountViews, DeriveOrganizationsActiveOrganizationAndTrayLabel)
{
    const std::vector<RawOrganization> two = { { "org_one", "One", {}, {}, {} }, { "org_two", "Two", {}, {}, {} } };
    // A remembered organization counts just while it is listed: with "org_two" remembered and
    // "org_one" alone in the list, none is active and the label is "Personal". An empty list gives
    // no label at all.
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
        // The hooks run within emit_account_changed, so the newest label and event belong to this
        // row and no waiting is needed.
        EXPECT_EQ(outside.labels.back(), test.label);
        EXPECT_EQ(outside.last(kAccountEvent), account_payload_json(view));
        auto key = current_tenant_key(*cloud);
        // The switch is tested first: turned off, the key is untenanted whatever is remembered.
        // The signed-out row has it on and no active organization, so its key is the personal one
        // although it has no label.
        auto expected = !test.organizations ? TenantKey::untenanted()
            : test.active                   ? TenantKey::organization(*test.active)
                                            : TenantKey::personal();
        EXPECT_EQ(key, expected);
    }
}

TEST_F(AccountViews, AFailingTrayStillLetsTheWindowsHearOfTheChange)
{
    // Replaces the fixture's recording hook, so this test has no labels to check and looks at the
    // window event alone.
    cloud->hooks.upload_label_changed = [](const std::optional<std::string>&) {
        throw std::runtime_error("the tray is gone");
    };
    AccountPayload record;
    record.signedIn = true;
    record.name = "Ada";
    store_account(*cloud, record);
    emit_account_changed(*cloud);
    ASSERT_EQ(outside.count(kAccountEvent), 1u);
    EXPECT_EQ(outside.last(kAccountEvent), account_payload_json(snapshot_account(*cloud)));
}

TEST(AccountPayloadJson, WritesEveryKeyInOrderWithNullsForWhatIsAbsent)
{
    AccountPayload view;
    view.signedIn = true;
    view.organizationsEnabled = true;
    view.organizations = { { "org_one", "One", std::nullopt, "org:member", std::nullopt } };
    // Compared as text because a comparison of JSON values could miss a changed key order; the
    // absent fields must appear as null, not be left out.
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
    // Hooks with no functions set take the place of the fixture's recorded sign-in window.
    AuthWindowHooks none;
    cloud->hooks.auth_window = none;
    // Turning organizations on.
    save_settings(*cloud, { site, database, true }, {});
    // Storing the account and its organizations above announced nothing; this one event comes from
    // the settings change.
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
    // One event from turning the switch on plus two from the tenant switch makes three.
    EXPECT_EQ(outside.count(kAccountEvent), 3u);
    EXPECT_EQ(outside.labels.back(), "One");
}

// A switch that cannot be made says why, changes no tenant and announces nothing.
TEST_F(AccountViews, ASwitchThatCannotBeMadeSaysWhyAndChangesNothing)
{
    const std::vector<RawOrganization> one = { { "org_one", "One", {}, {}, {} } };
    // The base row, which is valid apart from the requested organization; the copies below change
    // one field each, so each error has a single cause. Its expected view fields are not checked
    // in this test.
    const ViewCase signed_in_with_one { "", true, true, one, std::nullopt, 1, std::nullopt, "Personal" };
    struct Case {
        const char* name;
        ViewCase state;
        std::optional<std::string> org;
        std::string error;
    };
    auto organizations_off = signed_in_with_one;
    organizations_off.organizations = false;
    auto signed_out = signed_in_with_one;
    signed_out.signed_in = false;
    const Case cases[] = {
        { "organizations off", organizations_off, "org_one", "Organizations are turned off in Settings" },
        { "organizations off, to personal", organizations_off, std::nullopt, "Organizations are turned off in Settings" },
        { "signed out", signed_out, "org_one", "Sign in to Tovrenic first" },
        { "not a member", signed_in_with_one, "org_two", "You are not a member of that organization" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        prepare(test.state);
        // Counted afresh for each case, so the check below covers this switch alone.
        auto before = outside.count(kAccountEvent);
        // Stays empty when nothing is thrown, which then fails the comparison with the expected
        // text.
        std::string error;
        try {
            set_active_tenant(*cloud, test.org);
        } catch (const tovrenic::core::AppError& thrown) {
            error = thrown.what();
        }
        EXPECT_EQ(error, test.error);
        EXPECT_EQ(outside.count(kAccountEvent), before);
        std::lock_guard lock(cloud->memory_mutex);
        // The base row remembers nothing, so an entry here would mean that the refused switch had
        // stored its tenant.
        EXPECT_TRUE(cloud->tenant_memory.map.empty());
    }
}

// A token step that fails in a way nobody foresaw still leaves the windows knowing the new tenant.
TEST_F(AccountViews, ASwitchWhoseTokenStepBreaksStillAnnouncesTheAccount)
{
    // Window mode sends the token step to the sign-in window, whose exists hook is made to throw
    // below.
    standin.set_http_session(false);
    prepare({ "", true, true, { { "org_one", "One", {}, {}, {} } }, std::nullopt, 1, std::nullopt, "Personal" });
    cloud->hooks.auth_window.exists = []() -> bool { throw std::runtime_error("the window list is gone"); };
    std::string error;
    try {
        set_active_tenant(*cloud, "org_one");
    } catch (const tovrenic::core::AppError& thrown) {
        error = thrown.what();
    }
    // The hook throws a plain runtime_error, yet the caller receives an AppError with the same
    // text.
    EXPECT_EQ(error, "the window list is gone");
    // One announcement before the token step and one after its failure; prepare added none.
    ASSERT_EQ(outside.count(kAccountEvent), 2u);
    // The new tenant stays in force although the call ended in an error.
    EXPECT_EQ(outside.last(kAccountEvent).at("activeOrgId"), "org_one");
}

}
