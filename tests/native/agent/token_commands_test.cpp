/*
 * Runs the create, rotate, revoke, set-permissions and status commands against a real token file
 * in a temporary folder. A test sends a command through one LocalMcpState, then compares views of
 * the result: the status reply, the JSON on disk and what verify_agent_token grants for the token
 * text. The fixture puts its own clock into the store before a token is made, so creation times,
 * and with them the order of the status list, are under the test's control. The write-failure test
 * at the end checks that memory and disk still agree when a save is impossible.
 */
#include "agent_test_support.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace tovrenic::agent {
namespace {

using testing::TempFolder;

class TokenCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = load_local_mcp_state(folder.path(), nullptr);
        // The lambda reads the fixture's counter at each call. A test that assigns a newly loaded
        // state loses this clock, because it belongs to the store that was replaced.
        state->tokens->clock = [this] { return now; };
    }

    core::Json create(const std::string& name, std::optional<TokenAccess> access = std::nullopt,
        std::optional<Levels> permissions = std::nullopt)
    {
        // Moving the clock first gives each token a later creation time than the one before (5001,
        // 5002, ...). Status lists the newest first, so the token just made is at index 0 of the
        // reply.
        ++now;
        return create_local_mcp_token(*state, name, access, permissions);
    }

    // Reads the file afresh on each call. Its tokens stand in creation order, so index 0 is the
    // oldest here, unlike in the status list.
    core::Json file() { return core::Json::parse(testing::read_text(folder.path() / "local-mcp-tokens.json")); }

    // Catches AppError only. Another exception type passes through and fails the test instead of
    // being compared as text.
    std::string error_of(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const core::AppError& error) {
            return error.what();
        }
        return "(no error)";
    }

    TempFolder folder;
    std::shared_ptr<LocalMcpState> state;
    uint64_t now { 5000 };
};

TEST_F(TokenCommandsTest, CreatesATokenThatVerifiesAndIsShownWithoutItsHash)
{
    auto reply = create("Claude Code");
    std::string text = reply["token"];
    auto entry = reply["status"]["tokens"][0];
    EXPECT_EQ(entry["name"], "Claude Code");
    EXPECT_EQ(entry["access"], "edit");
    EXPECT_EQ(entry["prefix"], text.substr(0, 10));
    EXPECT_EQ(entry["lastUsedAt"], nullptr);
    EXPECT_FALSE(entry.contains("hash"));
    // Comparing the dumped text also fixes the order of the areas. The reply spells out all the
    // levels, while the file leaves them out when the access word alone says the same.
    EXPECT_EQ(entry["permissions"].dump(),
        R"({"editing":"edit","export":"edit","sharing":"edit","library":"edit","screenshots":"edit","sops":"edit","docs":"edit","bugs":"edit"})");
    EXPECT_FALSE(file()["tokens"][0].contains("permissions"));
    EXPECT_EQ(verify_agent_token(*state->tokens, text), uniform_levels(AreaLevel::Edit));
}

TEST(TokenFileAtStart, AFileThatDoesNotReadIsKeptAsideBeforeTheNextTokenReplacesIt)
{
    // Three ways to be unreadable: JSON cut off in the middle, valid JSON whose entry lacks
    // required fields, and an empty file. In each case the old bytes must survive under the
    // .damaged name when the next save replaces the file.
    for (std::string damaged : { std::string(R"({"tokens":[{"id":"a","na)"), std::string(R"({"tokens":[{"id":"a"}]})"),
             std::string("") }) {
        TempFolder folder;
        testing::write_text(folder.path() / "local-mcp-tokens.json", damaged);
        auto state = load_local_mcp_state(folder.path(), nullptr);
        create_local_mcp_token(*state, "agent", std::nullopt, std::nullopt);
        EXPECT_EQ(testing::read_text(folder.path() / "local-mcp-tokens.json.damaged"), damaged);
        auto now = core::Json::parse(testing::read_text(folder.path() / "local-mcp-tokens.json"));
        EXPECT_EQ(now["tokens"].size(), 1u) << damaged;
    }
    // An empty but readable list is no damage, so saving over it must not leave a .damaged copy.
    TempFolder folder;
    testing::write_text(folder.path() / "local-mcp-tokens.json", R"({"tokens": []})");
    auto state = load_local_mcp_state(folder.path(), nullptr);
    create_local_mcp_token(*state, "agent", std::nullopt, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "local-mcp-tokens.json.damaged"));
}

TEST_F(TokenCommandsTest, CleansTheName)
{
    // Eighty two-byte characters make 160 bytes, so this case fails if the limit of 80 counts
    // bytes instead of characters.
    std::string multibyte;
    for (int i = 0; i < 80; ++i)
        multibyte += "é";
    // Trimming covers Unicode spaces as well as ASCII ones: U+3000 and U+00A0 are cut off in the
    // last case.
    const std::pair<std::string, std::string> cases[] = {
        { "  Claude Code \t", "Claude Code" },
        { std::string(100, 'x'), std::string(80, 'x') },
        { multibyte + "tail", multibyte },
        { "\u3000Agent\u00a0", "Agent" },
    };
    for (const auto& [given, stored] : cases)
        EXPECT_EQ(create(given)["status"]["tokens"][0]["name"], stored) << given;
    // U+2003 is a space too, so a name made only of it counts as blank after trimming.
    for (const char* blank : { "", "   ", "\u2003" })
        EXPECT_EQ(error_of([&] { create(blank); }), "Name the token, for example \"Claude Code\"");
}

TEST_F(TokenCommandsTest, LevelsWinOverTheAccessWord)
{
    create("a", TokenAccess::Read);
    create("b", TokenAccess::Read, uniform_levels(AreaLevel::Edit));
    // A mix with one Edit area: index 0 is editing and index 1 is export. The access word becomes
    // "edit" because of that one area, and the levels must be stored since no single word
    // describes them.
    auto mixed = uniform_levels(AreaLevel::None);
    mixed[0] = AreaLevel::Edit;
    mixed[1] = AreaLevel::Read;
    create("c", std::nullopt, mixed);
    auto tokens = file()["tokens"];
    EXPECT_EQ(tokens[0]["access"], "read");
    EXPECT_FALSE(tokens[0].contains("permissions"));
    // The given levels were Edit throughout, so they beat the Read word passed with them, and
    // being uniform they need no permissions entry.
    EXPECT_EQ(tokens[1]["access"], "edit");
    EXPECT_FALSE(tokens[1].contains("permissions"));
    EXPECT_EQ(tokens[2]["access"], "edit");
    EXPECT_EQ(tokens[2]["permissions"]["export"], "read");
    EXPECT_EQ(tokens[2]["permissions"]["bugs"], "none");
}

TEST_F(TokenCommandsTest, KeepsAtMostTwentyTokens)
{
    for (int i = 0; i < 20; ++i)
        create("agent " + std::to_string(i));
    EXPECT_EQ(error_of([&] { create("one more"); }), "You can keep up to 20 tokens. Revoke one first.");
    // Any stored id would do. Revoking one brings the count from 20 to 19, which leaves room for
    // one more.
    std::string id = file()["tokens"][3]["id"];
    revoke_local_mcp_token(*state, id);
    EXPECT_NO_THROW(create("one more"));
}

TEST_F(TokenCommandsTest, RotationKeepsTheTokenAndRefusesTheOldText)
{
    std::string old_text = create("first")["token"];
    create("second");
    // Besides proving that the old text works, this records a last use, so the null lastUsedAt
    // after the rotation shows that it was cleared.
    ASSERT_TRUE(verify_agent_token(*state->tokens, old_text));
    std::string id = file()["tokens"][0]["id"];
    // "first" was created at 5001 and "second" at 5002. Rotation at 5102 gives "first" a new
    // creation time, which is why it leads the status list afterwards while keeping its id and
    // name.
    now += 100;
    auto reply = rotate_local_mcp_token(*state, id);
    std::string new_text = reply["token"];
    auto top = reply["status"]["tokens"][0];
    EXPECT_EQ(top["id"], id);
    EXPECT_EQ(top["name"], "first");
    EXPECT_EQ(top["lastUsedAt"], nullptr);
    EXPECT_EQ(top["prefix"], new_text.substr(0, 10));
    EXPECT_FALSE(verify_agent_token(*state->tokens, old_text));
    EXPECT_TRUE(verify_agent_token(*state->tokens, new_text));
    EXPECT_EQ(error_of([&] { rotate_local_mcp_token(*state, "missing"); }), "That token no longer exists");
}

TEST_F(TokenCommandsTest, SettingPermissionsChangesWhatTheTokenVerifiesTo)
{
    std::string text = create("agent")["token"];
    std::string id = file()["tokens"][0]["id"];
    // No area has Edit, so the access word falls to "read", yet the token must verify to None
    // everywhere. The word alone is therefore not enough to tell what a token may do.
    set_local_mcp_token_permissions(*state, id, uniform_levels(AreaLevel::None));
    EXPECT_EQ(verify_agent_token(*state->tokens, text), uniform_levels(AreaLevel::None));
    EXPECT_EQ(file()["tokens"][0]["access"], "read");
    // Read everywhere is exactly what the word "read" means, so the stored permissions disappear
    // again.
    set_local_mcp_token_permissions(*state, id, uniform_levels(AreaLevel::Read));
    EXPECT_FALSE(file()["tokens"][0].contains("permissions"));
    EXPECT_EQ(error_of([&] { set_local_mcp_token_permissions(*state, "missing", {}); }), "That token no longer exists");
}

TEST_F(TokenCommandsTest, RevokingAnUnknownIdSucceedsWithoutWriting)
{
    EXPECT_NO_THROW(revoke_local_mcp_token(*state, "missing"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "local-mcp-tokens.json"));
    std::string text = create("agent")["token"];
    std::string id = file()["tokens"][0]["id"];
    revoke_local_mcp_token(*state, id);
    // Revoking twice is no error: the second call finds no such id and changes nothing.
    revoke_local_mcp_token(*state, id);
    EXPECT_FALSE(verify_agent_token(*state->tokens, text));
    EXPECT_EQ(testing::read_text(folder.path() / "local-mcp-tokens.json"), "{\n  \"tokens\": []\n}");
}

TEST_F(TokenCommandsTest, ACorruptFileGivesNoTokensAndStaysUntilTheNextSave)
{
    testing::write_text(folder.path() / "local-mcp-tokens.json", "{broken");
    // SetUp loaded its state before the broken file was written, so the state has to be loaded
    // again to see it. Loading alone must leave the file as it is.
    state = load_local_mcp_state(folder.path(), nullptr);
    EXPECT_TRUE(local_mcp_status_snapshot(*state)["tokens"].empty());
    EXPECT_EQ(testing::read_text(folder.path() / "local-mcp-tokens.json"), "{broken");
    create("agent");
    EXPECT_EQ(file()["tokens"].size(), 1u);
}

TEST_F(TokenCommandsTest, StatusListsNewestFirstAndTiesInFileOrder)
{
    // tie1 and tie2 share the creation time 9, so only their order in the file can decide between
    // them. The null permissions of tie1 count as absent, and its levels come from the access word
    // "edit".
    testing::write_text(folder.path() / "local-mcp-tokens.json", R"({"tokens": [
        {"id": "old", "name": "a", "access": "read", "hash": "h", "prefix": "p", "createdAt": 1},
        {"id": "tie1", "name": "b", "access": "edit", "hash": "h", "prefix": "p", "createdAt": 9, "permissions": null},
        {"id": "tie2", "name": "c", "access": "read", "hash": "h", "prefix": "p", "createdAt": 9}]})");
    state = load_local_mcp_state(folder.path(), nullptr);
    auto tokens = local_mcp_status_snapshot(*state)["tokens"];
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0]["id"], "tie1");
    EXPECT_EQ(tokens[1]["id"], "tie2");
    EXPECT_EQ(tokens[2]["id"], "old");
    EXPECT_EQ(tokens[0]["permissions"]["docs"], "edit");
    EXPECT_EQ(tokens[1]["permissions"]["docs"], "read");
}

TEST(TokenPermissionsArgument, ReadsAreasAndRefusesOtherLevelWords)
{
    // An area that is not named gets None, and an unknown key is skipped even though its value is
    // not text. A wrong level word for a known area throws instead of being read as None.
    auto levels = permissions_from_argument(core::Json::parse(R"({"editing": "edit", "export": "read", "other": 1})"));
    EXPECT_EQ(levels[0], AreaLevel::Edit);
    EXPECT_EQ(levels[1], AreaLevel::Read);
    EXPECT_EQ(levels[7], AreaLevel::None);
    EXPECT_THROW(permissions_from_argument(core::Json::parse(R"({"docs": "write"})")), std::invalid_argument);
}

// While it lives, every write into a regular file fails (EFBIG), also for root.
class FileWritesFail {
public:
    FileWritesFail()
    {
        getrlimit(RLIMIT_FSIZE, &m_limit);
        // Going over the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns EFBIG instead.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops to zero. The hard limit stays, because without privileges a
        // lowered hard limit could not be raised again in the destructor. The limit holds for the
        // whole process, so keep the object's scope short.
        rlimit none { 0, m_limit.rlim_max };
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FileWritesFail()
    {
        // The limit goes back before the signal handler, so no write can meet the zero limit with
        // the default action in place.
        setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_signal);
    }
    FileWritesFail(const FileWritesFail&) = delete;
    FileWritesFail& operator=(const FileWritesFail&) = delete;

private:
    rlimit m_limit {};
    void (*m_signal)(int) {};
};

TEST_F(TokenCommandsTest, AChangeWhoseWriteFailsIsTakenBackAndReported)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& id)> change;
    };
    // The lambdas look up the state when they run, so each works on the one that SetUp made for
    // its round.
    const std::vector<Case> cases {
        { "create", [this](const std::string&) { create("third"); } },
        { "rotate", [this](const std::string& id) { rotate_local_mcp_token(*state, id); } },
        { "permissions",
            [this](const std::string& id) {
                set_local_mcp_token_permissions(*state, id, uniform_levels(AreaLevel::None));
            } },
        { "revoke", [this](const std::string& id) { revoke_local_mcp_token(*state, id); } },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Each case starts from an empty folder and a new state, so a change from the previous
        // case cannot leak into this one.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        SetUp();
        std::string text = create("first")["token"];
        create("second");
        std::string id = file()["tokens"][0]["id"];
        auto shown = local_mcp_status_snapshot(*state).dump();
        auto stored = testing::read_text(folder.path() / "local-mcp-tokens.json");
        {
            FileWritesFail failing;
            auto error = error_of([&] { test_case.change(id); });
            EXPECT_TRUE(error.starts_with("File error: ")) << error;

            // Compared before the verification below, since verifying records a use and could
            // alter the status.
            EXPECT_EQ(local_mcp_status_snapshot(*state).dump(), shown);
            // The first use of a token would normally be saved too. That save fails here, and the
            // token must still be accepted.
            EXPECT_EQ(verify_agent_token(*state->tokens, text), uniform_levels(AreaLevel::Edit));
            EXPECT_EQ(testing::read_text(folder.path() / "local-mcp-tokens.json"), stored);
        }
        // Writing works again by now. A fresh load shows that the disk holds the same tokens as
        // before the failed change.
        EXPECT_EQ(local_mcp_status_snapshot(*load_local_mcp_state(folder.path(), nullptr)).dump(), shown);
    }
}
}
}
