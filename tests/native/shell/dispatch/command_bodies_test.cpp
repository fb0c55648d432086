#include "../../framework/test_support.h"

#include "config/app_context.h"
#include "library/library.h"
#include "shell/command_table.h"
#include "shell/deep_link.h"
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

using namespace tovrenic;
using namespace tovrenic::shell;
namespace fs = std::filesystem;

namespace {

fs::path fresh_home()
{
    auto home = fs::temp_directory_path() / ("tovrenic-bodies-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_VIDEOS_DIR", (home / "Videos").c_str(), 1);
    return home;
}

class CommandBodiesInTheApp : public ::testing::Test {
protected:
    CommandBodiesInTheApp()
        : m_home(fresh_home())
        , m_dispatcher(std::make_shared<Dispatcher>(make_dispatcher()))
        , m_app(config::generate_context(), [d = m_dispatcher](framework::Invoke& invoke) { return d->dispatch(invoke); },
              [d = m_dispatcher](std::string_view name) { return d->knows(name); },
              [](framework::Application& app) { setup_app(app, {}); })
    {
    }

    ~CommandBodiesInTheApp() override { fs::remove_all(m_home); }

    framework::InvokeResponse call(const std::string& command, framework::Payload payload = {}, std::string label = "main")
    {
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = std::move(payload);
        call.window_label = std::move(label);
        call.invoke_key = m_app.app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app.app().handle_call(std::move(call));
        return promise->get_future().get();
    }

    core::Json json(const std::string& command, core::Json args = core::Json::object())
    {
        auto response = call(command, framework::Payload(std::move(args)));
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            ADD_FAILURE() << command << ": " << failure->message;
        auto* value = std::get_if<core::Json>(&response);
        return value ? *value : core::Json();
    }

    std::string error(const std::string& command, core::Json args = core::Json::object())
    {
        auto response = call(command, framework::Payload(std::move(args)));
        auto* failure = std::get_if<framework::InvokeError>(&response);
        return failure ? failure->message : "(no error)";
    }

    library::Library& library() { return *m_app.app().state().try_get<library::Library>(); }

    fs::path m_home;
    std::shared_ptr<Dispatcher> m_dispatcher;
    framework::test_support::RunningApp m_app;
};

TEST_F(CommandBodiesInTheApp, ServesTheLibraryUnderTheVideosFolder)
{
    EXPECT_EQ(json("library_dir"), (m_home / "Videos" / "Tovrenic").string());
    EXPECT_EQ(json("list_projects"), core::Json::array());
    EXPECT_EQ(error("get_project", { { "id", "nope" } }), "Unknown project");
    EXPECT_EQ(error("get_project", { { "id", "00000000-0000-4000-8000-000000000000" } }), "This project no longer exists");

    auto project = library::create_project(library(), "screen", "First take", "ready");
    auto heard = std::make_shared<std::promise<core::Json>>();
    m_app.app().events().listen("project-renamed", [heard](const core::Json& payload) { heard->set_value(payload); });
    auto renamed = json("rename_project", { { "id", project.id }, { "title", "  Second take " } });
    EXPECT_EQ(renamed["title"], "Second take");
    EXPECT_EQ(heard->get_future().get(), (core::Json { { "projectId", project.id }, { "title", "Second take" } }));
    EXPECT_EQ(error("rename_project", { { "id", project.id }, { "title", "   " } }), "Enter a title");
    EXPECT_EQ(json("get_project", { { "id", project.id } })["title"], "Second take");
    ASSERT_EQ(json("list_projects").size(), 1u);

    EXPECT_EQ(json("get_caption_track", { { "id", project.id } }), nullptr);
    core::Json track { { "cues", core::Json::array({ { { "startMs", 0 }, { "endMs", 900 }, { "text", "Hello" } } }) } };
    json("save_caption_track", { { "id", project.id }, { "track", track } });
    EXPECT_EQ(json("get_caption_track", { { "id", project.id } })["cues"][0]["text"], "Hello");
    json("save_caption_track", { { "id", project.id }, { "track", nullptr } });
    EXPECT_EQ(json("get_caption_track", { { "id", project.id } }), nullptr);

    auto response = call("write_project_file", framework::Payload(core::Json::object()));
    EXPECT_EQ(std::get<framework::InvokeError>(response).message, "Missing x-project-id");
    EXPECT_EQ(json("delete_project", { { "id", project.id } }), nullptr);
    EXPECT_EQ(json("list_projects"), core::Json::array());
}

TEST_F(CommandBodiesInTheApp, AnswersTheShellStates)
{
    EXPECT_EQ(json("take_desktop_link"), nullptr);
    m_app.app().state().try_get<PendingDesktopLink>()->put(DesktopLink { "edit", "abc_1", std::nullopt });
    EXPECT_EQ(json("take_desktop_link"), (core::Json { { "action", "edit" }, { "videoId", "abc_1" }, { "server", nullptr } }));
    EXPECT_EQ(json("take_desktop_link"), nullptr);

    auto shortcuts = json("get_shortcuts");
    EXPECT_TRUE(shortcuts["settings"].is_object());
    EXPECT_TRUE(shortcuts.contains("errors"));
    EXPECT_EQ(error("save_shortcuts", { { "settings", { { "enabled", "yes" } } } }),
        "invalid args `settings` for command `save_shortcuts`: invalid value: not a shortcut settings record");
    EXPECT_FALSE(fs::exists(m_home / "config" / "com.tovrenic.desktop" / "shortcuts.json"));

    auto status = json("update_status");
    EXPECT_EQ(status["currentVersion"], "0.1.1");
    EXPECT_EQ(json("screen_permission"), true);
    EXPECT_EQ(json("request_screen_permission"), true);
    EXPECT_TRUE(json("list_microphones").is_array());
}

TEST_F(CommandBodiesInTheApp, ListsDisplaysAndWindowsOnTheBlockingPool)
{
    auto displays = json("list_displays");
    ASSERT_TRUE(displays.is_array());
    EXPECT_FALSE(displays.empty());
    auto windows = json("list_windows");
    EXPECT_TRUE(windows.is_array());
    EXPECT_TRUE(fs::is_directory(m_app.app().state().try_get<WindowPreviewsDir>()->path));
}

}
