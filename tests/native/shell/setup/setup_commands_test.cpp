#include "setup_commands_fixture.h"

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

TEST_F(SetupCommands, TheRecorderBarCommandsReachTheBar)
{
    EXPECT_EQ(reply("show_main", { { "projectId", nullptr } }), "null");
    EXPECT_EQ(reply("show_recorder", { { "mode", "video" } }), "null");
    EXPECT_FALSE(window("main").visible);
    EXPECT_EQ(reply("set_recorder_size", { { "width", 150 }, { "height", 1000 } }, "recorder"), "null");
    EXPECT_EQ(window("recorder").width, 200);
    EXPECT_EQ(window("recorder").height, 900);
    EXPECT_EQ(reply("set_recorder_compact", { { "compact", true } }, "recorder"), "null");
    EXPECT_EQ(window("recorder").width, 300);
}

TEST_F(SetupCommands, TheCapturePreferencesAnswerWithTheStorageAndWhetherTheyWereSaved)
{
    EXPECT_EQ(reply("get_capture_prefs"), R"({"storage":{},"saved":false})");
    EXPECT_EQ(reply("update_capture_prefs", { { "patch", { { "storage", { { "tovrenic-last-view", "record" } } } } } },
                  "recorder"),
        R"({"storage":{"tovrenic-last-view":"record"},"saved":true})");
    EXPECT_TRUE(fs::exists(settings() / "capture-prefs.json"));
    auto refused = reply("update_capture_prefs", { { "patch", { { "storage", { { "tovrenic-a", 3 } } } } } });
    EXPECT_TRUE(refused.starts_with("error: invalid args `patch` for command `update_capture_prefs`: ")) << refused;
    EXPECT_EQ(reply("update_capture_prefs", { { "patch", { { "storage", { { "bad key", "x" } } } } } }),
        "error: bad key is not a capture setting");
}

TEST_F(SetupCommands, TheHelperWindowCommandsOpenTheirWindows)
{
    EXPECT_EQ(reply("show_countdown", { { "source", nullptr }, { "seconds", 3u } }), "null");
    EXPECT_TRUE(window("countdown").url.ends_with("#countdown?n=3"));
    EXPECT_EQ(
        reply("show_countdown", { { "source", { { "kind", "display" }, { "displayId", 1u } } }, { "seconds", 5u } }),
        "null");
    EXPECT_EQ(reply("hide_countdown"), "null");
    EXPECT_EQ(reply("show_camera_preview", { { "deviceId", "front cam" } }), "null");
    EXPECT_TRUE(window("camera-preview").url.ends_with("#camera-preview?device=front+cam"));
    EXPECT_EQ(reply("open_privacy_settings", { { "pane", "camera" } }),
        "error: The desktop does not ask for that permission");
    EXPECT_EQ(reply("hide_main"), "null");
}

// The page may reach the cloud it is pointed at, and only that one: the policy follows the saved
// addresses (the database's WebSocket sync included) and allows avatars and thumbnails over https.
TEST_F(SetupCommands, SavedCloudAddressesBecomeThePagesConnectionSources)
{
    auto policy = [&] { return m_app->app().content_policy().header_value({}); };
    EXPECT_NE(policy().find("img-src 'self' https: blob: data:"), std::string::npos) << policy();
    EXPECT_NE(policy().find("https://app.tovrenic.com"), std::string::npos) << policy();

    auto saved = reply("save_settings",
        { { "settings",
            { { "webUrl", "https://Sites.example:8443/" }, { "convexUrl", "https://db.example.cloud" },
                { "organizations", false } } } });
    ASSERT_FALSE(saved.starts_with("error")) << saved;
    auto connect = policy().substr(policy().find("connect-src"));
    connect = connect.substr(0, connect.find(';'));
    EXPECT_EQ(connect,
        "connect-src 'self' https://sites.example:8443 wss://sites.example:8443 https://db.example.cloud "
        "wss://db.example.cloud blob: data:");
}

}
