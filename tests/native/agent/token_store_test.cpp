/*
 * Checks how token secrets are generated and hashed, how permission levels are reduced to an
 * access word, how the token file is read and written, and how a presented text is verified. The
 * verification tests share a store holding one token that was put straight into memory, with a
 * clock the test sets by hand. Verifying is what writes the file there, so those tests verify
 * first and then search the written text.
 */
#include "agent_test_support.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

namespace tovrenic::agent {
namespace {

using testing::TempFolder;

// Areas are given by index, and those not listed are None.
Levels levels_of(std::initializer_list<std::pair<size_t, AreaLevel>> set)
{
    auto levels = uniform_levels(AreaLevel::None);
    for (auto [area, level] : set)
        levels[area] = level;
    return levels;
}

TEST(TokenSecret, HasThePrefixAndTheVersionDigitsOfTwoUuids)
{
    auto text = generate_token_secret();
    // The four characters of "tvr_" and two UUIDs of 32 hex digits without dashes: 4 + 2 * 32 =
    // 68.
    ASSERT_EQ(text.size(), 68u);
    EXPECT_EQ(text.substr(0, 4), "tvr_");
    auto digits = text.substr(4);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
    // In a version 4 UUID without dashes, digit 12 is the version and digit 16 the variant, one of
    // 8, 9, a or b. The second UUID starts 32 digits later, hence 44 and 48.
    EXPECT_EQ(digits[12], '4');
    EXPECT_EQ(digits[44], '4');
    EXPECT_NE(std::string("89ab").find(digits[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(digits[48]), std::string::npos);
    EXPECT_NE(generate_token_secret(), text);
}

TEST(TokenSecret, DigestIsSha256InLowerHex)
{
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct NormalizeCase {
    Levels levels;
    TokenAccess access;
    bool keeps_levels;
};

TEST(NormalizeTokenPermissions, KeepsOwnLevelsOnlyForMixes)
{
    // Only Edit everywhere and Read everywhere can be said by the access word alone. None
    // everywhere is uniform too, but no word stands for it, so it becomes Read with its own levels
    // kept. One Edit area is enough to make the word Edit.
    const NormalizeCase cases[] = {
        { uniform_levels(AreaLevel::Edit), TokenAccess::Edit, false },
        { uniform_levels(AreaLevel::Read), TokenAccess::Read, false },
        { levels_of({ { 0, AreaLevel::Edit } }), TokenAccess::Edit, true },
        { levels_of({ { 3, AreaLevel::Read } }), TokenAccess::Read, true },
        { uniform_levels(AreaLevel::None), TokenAccess::Read, true },
    };
    for (const auto& test : cases) {
        auto normalized = normalize_token_permissions(test.levels);
        EXPECT_EQ(normalized.access, test.access);
        EXPECT_EQ(normalized.permissions.has_value(), test.keeps_levels);
        if (normalized.permissions) {
            EXPECT_EQ(*normalized.permissions, test.levels);
        }
    }
}

struct TokenFileCase {
    std::string content;
    size_t tokens;
};

class TokenFileTest : public ::testing::TestWithParam<TokenFileCase> { };

constexpr const char* kHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The extra text goes right after createdAt inside the token object, so it must start with a
// comma. It may repeat a key that is already there.
std::string one_token(const std::string& extra)
{
    return std::string(R"({"tokens": [{"id": "a", "name": "n", "access": "read", "hash": ")") + kHash
        + R"(", "prefix": "tvr_ab", "createdAt": 5)" + extra + "}]}";
}

TEST_P(TokenFileTest, ReadsTheWholeListOrNothing)
{
    TempFolder folder;
    testing::write_text(folder.path() / "t.json", GetParam().content);
    EXPECT_EQ(read_token_file(folder.path() / "t.json").size(), GetParam().tokens) << GetParam().content;
}

// Null optional fields and unknown keys are accepted. A second "access" key voids the list
// although both of its values are valid words, and so do an unknown level or access word and a
// missing hash.
INSTANTIATE_TEST_SUITE_P(Files, TokenFileTest,
    ::testing::Values(TokenFileCase { "{}", 0 }, TokenFileCase { R"({"tokens": []})", 0 },
        TokenFileCase { one_token(""), 1 },
        TokenFileCase { one_token(R"(, "lastUsedAt": null, "permissions": null, "extra": 1)"), 1 },
        TokenFileCase { one_token(R"(, "access": "edit")"), 0 },
        TokenFileCase { one_token(R"(, "permissions": {"editing": "write"})"), 0 },
        TokenFileCase { one_token(R"(, "createdAt": -1)"), 0 },
        TokenFileCase {
            R"({"tokens": [{"id": "a", "name": "n", "access": "read", "prefix": "p", "createdAt": 1}]})", 0 },
        TokenFileCase {
            R"({"tokens": [{"id": "a", "name": "n", "access": "admin", "hash": "h", "prefix": "p", "createdAt": 1}]})",
            0 },
        TokenFileCase { "not json", 0 }));

TEST(TokenFile, AreasMissingFromOwnPermissionsReadAsNone)
{
    TempFolder folder;
    testing::write_text(folder.path() / "t.json", one_token(R"(, "permissions": {"editing": "edit"})"));
    auto tokens = read_token_file(folder.path() / "t.json");
    ASSERT_EQ(tokens.size(), 1u);
    // The token's access word is "read", yet the areas left out come back as None, not Read: once
    // a token has its own permissions, the word no longer fills gaps.
    EXPECT_EQ(token_levels(tokens[0]), levels_of({ { 0, AreaLevel::Edit } }));
}

TEST(TokenFile, WritesAnEmptyListOnOneLine)
{
    EXPECT_EQ(serialize_token_file({}), "{\n  \"tokens\": []\n}");
}

TEST(TokenFile, LeavesOutPermissionsWithoutOwnLevelsAndWritesNullLastUse)
{
    // Both optional fields are empty but are written differently: permissions vanish from the
    // output, while lastUsedAt appears as null.
    StoredToken token { "id-1", "Agent", TokenAccess::Read, std::nullopt, "h", "tvr_123456", 7, std::nullopt };
    EXPECT_EQ(serialize_token_file({ token }),
        "{\n  \"tokens\": [\n    {\n      \"id\": \"id-1\",\n      \"name\": \"Agent\",\n      \"access\": \"read\",\n"
        "      \"hash\": \"h\",\n      \"prefix\": \"tvr_123456\",\n      \"createdAt\": 7,\n      \"lastUsedAt\": "
        "null\n"
        "    }\n  ]\n}");
}

class VerifyTokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file does not exist yet, so the store starts empty.
        store = load_token_store(folder.path() / "local-mcp-tokens.json");
        store->clock = [this] { return now; };
        StoredToken token;
        token.id = "token-1";
        token.name = "Agent";
        token.access = TokenAccess::Read;
        // Fills in the token's digest and returns the plain text, which the store does not keep.
        // It must run before push_back, which copies the token.
        text = issue_token_secret(token, now);
        store->tokens.push_back(token);
    }

    std::string written() { return testing::read_text(store->file); }

    TempFolder folder;
    std::shared_ptr<TokenStore> store;
    uint64_t now { 1'000'000 };
    std::string text;
};

TEST_F(VerifyTokenTest, AcceptsOnlyTheExactText)
{
    EXPECT_EQ(verify_agent_token(*store, text), uniform_levels(AreaLevel::Read));
    std::string upper = text;
    // Starts after "tvr_", so only the digits change and the refusal cannot come from the prefix.
    for (size_t i = 4; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    // The last two are 201 characters long, one without the prefix and one with it (4 + 197).
    const std::string refused[] = { "tvr_", "tvr", upper, "TVR_" + text.substr(4), text + " ", std::string(201, 'a'),
        "tvr_" + std::string(197, '0') };
    for (const auto& presented : refused)
        EXPECT_FALSE(verify_agent_token(*store, presented).has_value()) << presented;
}

TEST_F(VerifyTokenTest, WritesTheLastUseAtMostOnceAMinute)
{
    ASSERT_TRUE(verify_agent_token(*store, text));
    EXPECT_NE(written().find("\"lastUsedAt\": 1000000"), std::string::npos);
    // Ten seconds later the use is recorded in memory as 1'010'000, but the file keeps the value
    // from the first write.
    now += 10'000;
    ASSERT_TRUE(verify_agent_token(*store, text));
    EXPECT_NE(written().find("\"lastUsedAt\": 1000000"), std::string::npos);
    EXPECT_EQ(store->tokens[0].lastUsedAt, 1'010'000u);
    // Exactly 60'000 ms after the last write, though only 50'000 after the last use. The minute
    // counts from the write, so steady use cannot put off saving forever.
    now = 1'060'000;
    ASSERT_TRUE(verify_agent_token(*store, text));
    EXPECT_NE(written().find("\"lastUsedAt\": 1060000"), std::string::npos);
}

TEST_F(VerifyTokenTest, AClockSetBackWritesNothingUntilAMinuteAfterTheLastWrite)
{
    ASSERT_TRUE(verify_agent_token(*store, text));
    // The times are unsigned, so simply subtracting the last write from this earlier time would
    // wrap round to a huge gap and cause a write.
    now = 900'000;
    ASSERT_TRUE(verify_agent_token(*store, text));
    // One millisecond short of the minute, so the file must still show the first use.
    now = 1'059'999;
    ASSERT_TRUE(verify_agent_token(*store, text));
    EXPECT_NE(written().find("\"lastUsedAt\": 1000000"), std::string::npos);
    now = 1'060'000;
    ASSERT_TRUE(verify_agent_token(*store, text));
    EXPECT_NE(written().find("\"lastUsedAt\": 1060000"), std::string::npos);
}

TEST_F(VerifyTokenTest, TheFileHoldsTheDigestNeverTheText)
{
    ASSERT_TRUE(verify_agent_token(*store, text));
    auto file = written();
    EXPECT_EQ(file.find(text), std::string::npos);
    // Part of the secret must not appear either. The stored prefix covers only six of these
    // digits, so it cannot match a run of twenty.
    EXPECT_EQ(file.find(text.substr(4, 20)), std::string::npos);
    EXPECT_NE(file.find(sha256_hex(text)), std::string::npos);
}

TEST_F(VerifyTokenTest, TheFileIsReadableByItsOwnerOnlyAndItsFolderIsMadeWhenMissing)
{
    // Points the store at a folder that does not exist, so the save has to create it.
    store->file = folder.path() / "not yet" / "local-mcp-tokens.json";
    ASSERT_TRUE(verify_agent_token(*store, text));
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(store->file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // One entry means that the save left no temporary file beside the token file.
    EXPECT_EQ(std::distance(fs::directory_iterator(store->file.parent_path()), fs::directory_iterator()), 1);
}

}
}
