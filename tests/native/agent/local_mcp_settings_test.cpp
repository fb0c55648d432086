/*
 * Checks how the local MCP settings are taken from local-mcp.json, validated and written back.
 * Apart from the plain JSON conversion test, each test makes its own temporary folder, loads a
 * state from it and judges the outcome through the settings, the status snapshot or the raw file
 * text. The states get a null page callback, and the saves either ask for a disabled endpoint or
 * are expected to throw.
 */
#include "agent_test_support.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

namespace tovrenic::agent {
namespace {

using testing::TempFolder;

struct SettingsFileCase {
    const char* content;
    bool enabled;
    uint16_t port;
};

class SettingsFileTest : public ::testing::TestWithParam<SettingsFileCase> { };

TEST_P(SettingsFileTest, StartsWithTheFileSettingsOrBothDefaults)
{
    TempFolder folder;
    testing::write_text(folder.path() / "local-mcp.json", GetParam().content);
    // Loading has to put up with unusable text: a throw here would fail the case before either
    // field is compared.
    auto state = load_local_mcp_state(folder.path(), nullptr);
    auto settings = read_local_mcp_settings(*state);
    EXPECT_EQ(settings.enabled, GetParam().enabled) << GetParam().content;
    EXPECT_EQ(settings.port, GetParam().port) << GetParam().content;
}

// A missing key takes its own default and an unknown key is ignored, but one bad value drops the
// whole file: with port 80 even the readable "enabled": true is lost. The port must be written as
// a plain integer, so 5e3 is refused although it equals 5000.
INSTANTIATE_TEST_SUITE_P(Files, SettingsFileTest,
    ::testing::Values(SettingsFileCase { R"({"enabled": true, "port": 5000})", true, 5000 },
        SettingsFileCase { R"({"enabled": true})", true, 47823 }, SettingsFileCase { R"({"port": 5000})", false, 5000 },
        SettingsFileCase { R"({"port": 5000, "theme": "dark"})", false, 5000 },
        SettingsFileCase { " \n{\"enabled\": true, \"port\": 1024}\n ", true, 1024 },
        SettingsFileCase { R"({"enabled": true, "port": 80})", false, 47823 },
        SettingsFileCase { R"({"enabled": "yes", "port": 5000})", false, 47823 },
        SettingsFileCase { R"({"enabled": true, "port": 70000})", false, 47823 },
        SettingsFileCase { R"({"enabled": true, "port": -1})", false, 47823 },
        SettingsFileCase { R"({"enabled": true, "port": 5000.5})", false, 47823 },
        SettingsFileCase { R"({"enabled": true, "port": 5e3})", false, 47823 },
        SettingsFileCase { R"({"enabled": true, "port": 5000, "port": 6000})", false, 47823 },
        SettingsFileCase { R"({"enabled": true, "port": 5000} x)", false, 47823 },
        SettingsFileCase { "[true, 5000]", false, 47823 }, SettingsFileCase { "", false, 47823 }));

TEST(LocalMcpStatus, WithoutFilesIsOffOnTheDefaultPort)
{
    TempFolder folder;
    auto state = load_local_mcp_state(folder.path(), nullptr);
    // Compared as exact text, so the key order counts too, and the url is filled in even while
    // nothing runs.
    EXPECT_EQ(core::to_compact_json(local_mcp_status_snapshot(*state)),
        R"({"enabled":false,"port":47823,"running":false,"url":"http://127.0.0.1:47823/mcp","error":null,"tokens":[]})");
}

TEST(SaveLocalMcpSettings, WritesTheFileInItsFixedLayout)
{
    TempFolder folder;
    auto state = load_local_mcp_state(folder.path(), nullptr);
    // 65535 is the highest port that can be saved.
    auto status = save_local_mcp_settings(*state, LocalMcpSettings { false, 65535 });
    // Two-space indent and no newline at the end; an added final newline would fail this.
    EXPECT_EQ(testing::read_text(folder.path() / "local-mcp.json"), "{\n  \"enabled\": false,\n  \"port\": 65535\n}");
    EXPECT_EQ(status["port"], 65535);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "local-mcp.tmp-write"));
}

TEST(SaveLocalMcpSettings, RefusesAPortBelow1024AndLeavesTheFile)
{
    TempFolder folder;
    testing::write_text(folder.path() / "local-mcp.json", R"({"port": 5000})");
    auto state = load_local_mcp_state(folder.path(), nullptr);
    try {
        // 1023 is one below the lowest port allowed.
        save_local_mcp_settings(*state, LocalMcpSettings { true, 1023 });
        FAIL() << "a port below 1024 was saved";
    } catch (const core::AppError& error) {
        EXPECT_STREQ(error.what(), "Choose a port from 1024 to 65535");
    }
    // The refusal must come before the file or the loaded settings change, so both still say 5000.
    EXPECT_EQ(testing::read_text(folder.path() / "local-mcp.json"), R"({"port": 5000})");
    EXPECT_EQ(read_local_mcp_settings(*state).port, 5000);
}

TEST(SaveLocalMcpSettings, AnEmptySettingsObjectMeansOffOnTheDefaultPort)
{
    auto settings = core::Json::object().get<LocalMcpSettings>();
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.port, 47823);
    // Direct conversion throws where loading the file falls back to defaults. 70000 must not wrap
    // to 4464 in the 16-bit port.
    EXPECT_THROW(core::Json::parse(R"({"port": 70000})").get<LocalMcpSettings>(), std::exception);
    EXPECT_THROW(core::Json::parse(R"({"enabled": 1})").get<LocalMcpSettings>(), std::exception);
}

TEST(SaveLocalMcpSettings, AFailedWriteKeepsTheSettingsInForce)
{
    TempFolder folder;
    // A plain file stands where the folder should be, so the write fails whatever rights the user
    // has.
    auto blocked = folder.path() / "not-a-folder";
    testing::write_text(blocked, "");
    auto state = load_local_mcp_state(blocked, nullptr);
    EXPECT_THROW(save_local_mcp_settings(*state, LocalMcpSettings { false, 6000 }), core::AppError);
    // 6000 must not take hold when it could not be stored.
    EXPECT_EQ(read_local_mcp_settings(*state).port, 47823);
}

}
}
