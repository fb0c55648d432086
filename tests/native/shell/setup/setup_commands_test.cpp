/*
 * Sends commands to the assembled program and checks their effect on windows, on settings files
 * and on the content policy that pages are served with. The tests for the server settings go
 * through save_settings and then look at what other parts see: the policy header, and the event
 * sent to listeners. Replies are compared as whole texts, so a changed field order or error
 * wording fails here.
 */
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
    // Both values lie outside the limits and are moved to the nearest one: the width rises from
    // 150 to 200, and the height falls from 1000 to 900.
    EXPECT_EQ(reply("set_recorder_size", { { "width", 150 }, { "height", 1000 } }, "recorder"), "null");
    EXPECT_EQ(window("recorder").width, 200);
    EXPECT_EQ(window("recorder").height, 900);
    EXPECT_EQ(reply("set_recorder_compact", { { "compact", true } }, "recorder"), "null");
    EXPECT_EQ(window("recorder").width, 300);
}

TEST_F(SetupCommands, TheCapturePreferencesAnswerWithTheStorageAndWhetherTheyWereSaved)
{
    // With no file yet, the answer is empty storage and saved is false; the first update turns it
    // to true and creates the file.
    EXPECT_EQ(reply("get_capture_prefs"), R"({"storage":{},"saved":false})");
    EXPECT_EQ(reply("update_capture_prefs", { { "patch", { { "storage", { { "tovrenic-last-view", "record" } } } } } },
                  "recorder"),
        R"({"storage":{"tovrenic-last-view":"record"},"saved":true})");
    EXPECT_TRUE(fs::exists(settings() / "capture-prefs.json"));
    // Two refusals at different stages. The number 3 is not a text, so decoding refuses the whole
    // argument; "bad key" decodes well and is turned down afterwards because of its name, hence
    // the shorter message.
    auto refused = reply("update_capture_prefs", { { "patch", { { "storage", { { "tovrenic-a", 3 } } } } } });
    EXPECT_TRUE(refused.starts_with("error: invalid args `patch` for command `update_capture_prefs`: ")) << refused;
    EXPECT_EQ(reply("update_capture_prefs", { { "patch", { { "storage", { { "bad key", "x" } } } } } }),
        "error: bad key is not a capture setting");
}

TEST_F(SetupCommands, TheHelperWindowCommandsOpenTheirWindows)
{
    EXPECT_EQ(reply("show_countdown", { { "source", nullptr }, { "seconds", 3u } }), "null");
    // The seconds travel in the fragment of the page's address, which is how the countdown page
    // learns them.
    EXPECT_TRUE(window("countdown").url.ends_with("#countdown?n=3"));
    EXPECT_EQ(
        reply("show_countdown", { { "source", { { "kind", "display" }, { "displayId", 1u } } }, { "seconds", 5u } }),
        "null");
    EXPECT_EQ(reply("hide_countdown"), "null");
    EXPECT_EQ(reply("show_camera_preview", { { "deviceId", "front cam" } }), "null");
    // The device name is form-encoded, so its space arrives as a plus sign.
    EXPECT_TRUE(window("camera-preview").url.ends_with("#camera-preview?device=front+cam"));
    EXPECT_EQ(reply("open_privacy_settings", { { "pane", "camera" } }),
        "error: The desktop does not ask for that permission");
    EXPECT_EQ(reply("hide_main"), "null");
}

// A page loaded before a change of server must reach the new one: the policy allows from the
// start every address Settings accepts (https anywhere, http on this computer on any port, with
// the database's WebSocket forms), so saving changes nothing a loaded page depends on. A stored
// address outside those is listed itself; avatars and thumbnails come over https.
TEST_F(SetupCommands, ThePagePolicyAllowsEveryServerSettingsAccepts)
{
    auto connect = [&] {
        auto policy = m_app->app().content_policy().header_value({});
        // Cuts one directive out of the header, from its name up to the next semicolon. If the
        // directive were missing, find would return npos and substr would throw, which fails the
        // test.
        auto from = policy.substr(policy.find("connect-src"));
        return from.substr(0, from.find(';'));
    };
    const std::string allowed = "connect-src 'self' https: wss: http://localhost:* ws://localhost:* "
                                "http://127.0.0.1:* ws://127.0.0.1:*";
    EXPECT_NE(
        m_app->app().content_policy().header_value({}).find("img-src 'self' https: blob: data:"), std::string::npos);
    auto before = connect();
    EXPECT_EQ(before, allowed + " blob: data:");

    struct Case {
        std::string web;
        std::string convex;
    };
    // One remote pair and one local pair, with ports and mixed case. The fixed policy already
    // covers both, so the text has to stay identical to the one read before the first save.
    for (const auto& [web, convex] : std::vector<Case> {
             { "https://Sites.example:8443/", "https://db.example.cloud" },
             { "http://localhost:5173", "http://127.0.0.1:3210" },
         }) {
        auto saved = reply("save_settings",
            { { "settings", { { "webUrl", web }, { "convexUrl", convex }, { "organizations", false } } } });
        ASSERT_FALSE(saved.starts_with("error")) << saved;
        EXPECT_EQ(connect(), before) << web;
    }

    struct Stored {
        std::vector<std::string> origins;
        std::string listed;
    };
    for (const auto& [origins, listed] : std::vector<Stored> {
             { { "http://lan-box:3210", "https://db.example.cloud" }, " http://lan-box:3210 ws://lan-box:3210" },
             { { "http://localhost.evil.example" }, " http://localhost.evil.example ws://localhost.evil.example" },
             { { "http://127.0.0.1:3210" }, "" },
             { { "http://a b" }, "" },
         }) {
        // Each call replaces the addresses of the one before; otherwise the later expectations
        // would still contain lan-box.
        m_app->app().content_policy().set_connect_sources(origins);
        EXPECT_EQ(connect(), allowed + listed + " blob: data:") << origins.front();
    }
}

}

namespace {

// Every open page hears a saved change of the cloud settings (the page that saved is not the only
// one with a database client); a save that changes nothing says nothing.
TEST_F(SetupCommands, ASavedChangeOfServerIsToldToEveryPage)
{
    std::mutex mutex;
    std::vector<core::Json> heard;
    // The listener can run on the program's own thread, so the list is guarded by the mutex.
    auto listening = m_app->app().events().listen("tovrenic-settings", [&](const core::Json& payload) {
        std::lock_guard lock(mutex);
        heard.push_back(payload);
    });
    auto save = [&](const std::string& web, const std::string& convex) {
        return reply("save_settings",
            { { "settings", { { "webUrl", web }, { "convexUrl", convex }, { "organizations", false } } } });
    };
    ASSERT_FALSE(save("https://Sites.example/", "https://db.example.cloud").starts_with("error"));
    // The same address as in the first save once the case and the trailing slash are normalised,
    // so no event follows.
    ASSERT_FALSE(save("https://sites.example", "https://db.example.cloud").starts_with("error"));
    ASSERT_FALSE(save("https://sites.example", "https://other-db.example.cloud").starts_with("error"));
    EXPECT_EQ(save("ftp://sites.example", "https://db.example.cloud"),
        "error: Use an https:// address (http:// only for localhost)");
    m_app->app().events().unlisten(listening);

    std::lock_guard lock(mutex);
    // Four saves, two events: the first one and the change of database are told, the repeated
    // address and the refused ftp address are not.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(core::to_compact_json(heard[0]),
        R"({"webUrl":"https://sites.example","convexUrl":"https://db.example.cloud","organizations":false})");
    EXPECT_EQ(heard[1].at("convexUrl"), "https://other-db.example.cloud");
}

}
