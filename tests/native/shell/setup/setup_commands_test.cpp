#include "../framework/test_support.h"
#include "app_fixture.h"

#include "shell/command_table.h"
#include "shell/setup.h"

#include <future>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

// The program as start-up assembles it (setup, dispatcher, permission set) with its loop on a
// thread of its own; calls arrive as a window's page sends them.
class SetupCommands : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
        auto dispatcher = std::make_shared<Dispatcher>(make_dispatcher());
        m_app = std::make_unique<framework::test_support::RunningApp>(
            config::generate_context(),
            [dispatcher](framework::Invoke& invoke) { return dispatcher->dispatch(invoke); },
            [dispatcher](std::string_view name) { return dispatcher->knows(name); },
            [](framework::Application& app) { setup_app(app, { "tovrenic" }); });
    }
    void TearDown() override
    {
        m_app.reset();
        ::unsetenv("TOVRENIC_PLATFORM");
        AppTest::TearDown();
    }

    framework::InvokeResponse call(const std::string& command, core::Json args, const std::string& label = "main")
    {
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = framework::Payload(std::move(args));
        call.window_label = label;
        call.invoke_key = m_app->app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app->app().handle_call(std::move(call));
        return promise->get_future().get();
    }

    std::string reply(
        const std::string& command, core::Json args = core::Json::object(), const std::string& label = "main")
    {
        auto response = call(command, std::move(args), label);
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return "error: " + failure->message;
        if (auto* value = std::get_if<core::Json>(&response))
            return core::to_compact_json(*value);
        return "bytes";
    }

    framework::WindowInfo window(const std::string& label)
    {
        return m_app->app().windows().get(label).value_or(framework::WindowInfo {});
    }

    std::unique_ptr<framework::test_support::RunningApp> m_app;
};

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

}
