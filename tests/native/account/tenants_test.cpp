/*
 * Checks how ids, organization reports and picture addresses coming from outside are cleaned, and
 * how each user's last choice of organization is kept. A report passes through
 * organization_entries into the state's directory, and apply_organizations then compares it with
 * the remembered choices. Those live in a map that mirrors a JSON file, which is written again
 * only when the map changes. Tests that need a file work in a temporary folder of their own.
 */
#include "account/tenants.h"
#include "account_fixture.h"

#include <gtest/gtest.h>

using namespace tovrenic::account_test;

namespace {

// Two separate flags, because an id without a prefix passes as both kinds.
struct IdCase {
    std::string text;
    bool user;
    bool organization;
};

// With a prefix the whole id may have 96 characters: "user_" and 91 letters pass, 92 fail. A bare
// id needs 16 to 64. The last case is 17 bytes long, so it fails for its accented letter and not
// for its length.
TEST(TenantIds, FollowThePrefixAndBareRules)
{
    const IdCase cases[] = {
        { "user_a", true, false },
        { "org_a", false, true },
        { "user_", false, false },
        { "org_", false, false },
        { "User_abc", false, false },
        { "user_a-b", false, false },
        { "user_" + std::string(91, 'a'), true, false },
        { "user_" + std::string(92, 'a'), false, false },
        { "abcdefgh12345678", true, true },
        { std::string(15, 'a'), false, false },
        { std::string(64, 'a'), true, true },
        { std::string(65, 'a'), false, false },
        { "abcdefgh1234567\xc3\xa9", false, false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(is_user_id(test.text), test.user);
        EXPECT_EQ(is_organization_id(test.text), test.organization);
    }
}

TEST(TenantReports, CleanEntriesKeepTheirOrderAndTheFirstOfARepeatedId)
{
    // Of five entries two remain. The first loses its control character and outer spaces, the
    // fourth falls back to the default name and role and loses its http picture, and the second
    // org_b is dropped as a repeat.
    std::vector<RawOrganization> report = {
        { "org_b", "  B\x01 team\n ", "b-slug", "org:admin", "https://img.example/b.png" },
        { std::nullopt, "No id", {}, {}, {} },
        { "org-bad", "Bad id", {}, {}, {} },
        { "org_a", " \x02\t ", {}, {}, "http://img.example/a.png" },
        { "org_b", "Second B", {}, {}, {} },
    };
    auto entries = organization_entries(report);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(
        entries[0], (OrganizationEntry { "org_b", "B team", "b-slug", "org:admin", "https://img.example/b.png" }));
    EXPECT_EQ(entries[1], (OrganizationEntry { "org_a", "Organization", std::nullopt, "org:member", std::nullopt }));
}

TEST(TenantReports, LookAtTheFirstTwoHundredEntriesOnly)
{
    std::vector<RawOrganization> report;
    for (int i = 0; i < 250; ++i)
        report.push_back({ "org_" + std::to_string(i), "Org", {}, {}, {} });
    // Falls within the first 200, so 199 remain. The limit counts entries before cleaning; no
    // later one moves up to fill the gap.
    report[3].id = "invalid-id";
    auto entries = organization_entries(report);
    EXPECT_EQ(entries.size(), 199u);
    EXPECT_EQ(entries.back().id, "org_199");
}

TEST(TenantReports, CleaningCountsCharactersNotBytes)
{
    // The limit of 120 leaves room for one of the two accented letters. Counting bytes would cut
    // it in half, as 119 and 2 make 121.
    auto name = clean_org_field(std::string(119, 'a') + "\xc3\xa9\xc3\xa9", 120);
    EXPECT_EQ(name, std::string(119, 'a') + "\xc3\xa9");
    EXPECT_EQ(clean_org_field(std::string(5, 'a') + "\xc2\x85", 120), "aaaaa");
}

TEST(TenantReports, PictureAddressesMustBeHttpsWithAHostAndShort)
{
    // Kept as the site wrote it, not as a parser writes it back.
    EXPECT_EQ(accept_image_url(" https://IMG.example.com/a.png "), "https://IMG.example.com/a.png");
    EXPECT_EQ(accept_image_url("https://img.example.com:443/a%20b.png?s=1"), "https://img.example.com:443/a%20b.png?s=1");
    // The part before the letters has 24 characters, which makes 2048 in all, the longest
    // accepted; one more is refused.
    auto longest = "https://img.example.com/" + std::string(2024, 'a');
    EXPECT_EQ(accept_image_url(longest), longest);
    EXPECT_EQ(accept_image_url(longest + "a"), std::nullopt);
    EXPECT_EQ(accept_image_url("http://img.example.com/a.png"), std::nullopt);
    EXPECT_EQ(accept_image_url("https:///a.png"), std::nullopt);
    EXPECT_EQ(accept_image_url("https://img.example.com/" + std::string(2030, 'a')), std::nullopt);
    EXPECT_EQ(accept_image_url(std::nullopt), std::nullopt);
}

// A malformed id costs just its own entry, but a value that is not text, or anything after the
// closing brace, voids the whole map. Of a repeated key the last value counts.
TEST(TenantMemoryFile, KeepsOnlyValidEntriesOfAnObjectOfTexts)
{
    EXPECT_EQ(read_tenant_map(R"({"user_a":"org_b","user-x":"org_c","user_d":"org_","user_e":"org_f"})"),
        (TenantMap { { "user_a", "org_b" }, { "user_e", "org_f" } }));
    EXPECT_EQ(read_tenant_map(R"({"user_a":"org_b","user_a":"org_c"})"), (TenantMap { { "user_a", "org_c" } }));
    EXPECT_EQ(read_tenant_map("[]"), TenantMap {});
    EXPECT_EQ(read_tenant_map(R"({"user_a":"org_b","user_c":null})"), TenantMap {});
    EXPECT_EQ(read_tenant_map(R"({"user_a":"org_b"} x)"), TenantMap {});
}

TEST(TenantMemoryFile, RewritesOnlyWhenTheMapChanges)
{
    TemporaryFolder folder;
    TenantMemory memory { folder.path() / "nested" / "tenants.json", {} };
    remember_tenant(memory, "user_b", "org_two");
    remember_tenant(memory, "user_a", "org_one");
    EXPECT_EQ(read_text(memory.file), "{\n  \"user_a\": \"org_one\",\n  \"user_b\": \"org_two\"\n}");

    // Overwrites the file behind the map's back: as long as the marker is still there, nothing has
    // been written.
    write_text(memory.file, "marker");
    remember_tenant(memory, "user_a", "org_one");
    remember_tenant(memory, "user_c", std::nullopt);
    remember_tenant(memory, "not a user", "org_one");
    EXPECT_EQ(read_text(memory.file), "marker");

    remember_tenant(memory, "user_a", std::nullopt);
    // An invalid organization id acts like none at all, so the user's entry is removed.
    remember_tenant(memory, "user_b", "not an org");
    EXPECT_EQ(read_text(memory.file), "{}");
}

TEST(TenantMemoryFile, RememberedChoiceSurvivesARestart)
{
    TemporaryFolder folder;
    {
        auto cloud = load_cloud_state(folder.path(), {});
        // Declared after cloud and so released before it, as the mutex belongs to that state.
        std::lock_guard lock(cloud->memory_mutex);
        remember_tenant(cloud->tenant_memory, "user_a", "org_one");
    }
    auto restarted = load_cloud_state(folder.path(), {});
    EXPECT_EQ(restarted->tenant_memory.map, (TenantMap { { "user_a", "org_one" } }));
}

TEST(TenantDirectoryUpdates, AnotherUsersReportEmptiesTheListAndAMissingMembershipIsForgotten)
{
    TemporaryFolder folder;
    write_text(folder.path() / "tenants.json", R"({"user_a":"org_gone","user_b":"org_x"})");
    auto cloud = load_cloud_state(folder.path(), {});
    apply_organizations(*cloud, "user_b", std::vector<RawOrganization> { { "org_x", "X", {}, {}, {} } });
    // No list at all differs from an empty one: the other user's organizations go, but both
    // remembered choices stay.
    apply_organizations(*cloud, "user_a", std::nullopt);
    EXPECT_EQ(cloud->tenant_directory.user_id, "user_a");
    EXPECT_TRUE(cloud->tenant_directory.organizations.empty());
    EXPECT_EQ(cloud->tenant_memory.map.size(), 2u);

    // Now the list is known and lacks org_gone, so that choice is removed from the file. The entry
    // of user_b, whom the report does not concern, is untouched.
    apply_organizations(*cloud, "user_a", std::vector<RawOrganization> { { "org_kept", "Kept", {}, {}, {} } });
    EXPECT_EQ(read_text(folder.path() / "tenants.json"), "{\n  \"user_b\": \"org_x\"\n}");

    // An invalid user id does not replace the current one, yet the list goes from one entry to
    // none.
    apply_organizations(*cloud, "not a user id", std::vector<RawOrganization> {});
    EXPECT_EQ(cloud->tenant_directory.user_id, "user_a");
    EXPECT_TRUE(cloud->tenant_directory.organizations.empty());
}

// The name goes into the text as it is, double space included.
TEST(TenantMessages, NameThePersonalAccountWhenThereIsNoOrganization)
{
    EXPECT_EQ(tenant_mismatch_message("guide", std::nullopt),
        "This guide was uploaded to your Personal account. Switch to it to update it.");
    EXPECT_EQ(tenant_mismatch_message("recording", "Acme  Inc"),
        "This recording was uploaded to Acme  Inc. Switch to it to update it.");
}

}
