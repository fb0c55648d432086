/*
 * Calls real command bodies in a running app and checks their replies along with the effects they
 * leave behind. The first test follows one project from creation through renaming, captions and
 * deletion, so its steps depend on their order. The others read shell state such as a pending
 * link, shortcuts and update status, and list displays and windows. Where a command has no way to
 * set up a case, the test reaches into the library or the app state directly.
 */
#include "bodies_fixture.h"

#include "shell/deep_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;
namespace fs = std::filesystem;

namespace {

TEST_F(CommandBodiesInTheApp, ServesTheLibraryUnderTheVideosFolder)
{
    EXPECT_EQ(json("library_dir"), (m_home / "Videos" / "Tovrenic").string());
    EXPECT_EQ(json("list_projects"), core::Json::array());
    // Two failures are kept apart: text that is not shaped like a project id is "Unknown project",
    // while a well-formed id with no project behind it "no longer exists".
    EXPECT_EQ(error("get_project", { { "id", "nope" } }), "Unknown project");
    EXPECT_EQ(error("get_project", { { "id", "00000000-0000-4000-8000-000000000000" } }), "This project no longer exists");

    // Created through the library rather than a command, so the test has a known id to pass on.
    auto project = library::create_project(library(), "screen", "First take", "ready");
    auto heard = std::make_shared<std::promise<core::Json>>();
    // Listening starts before the rename so the event cannot be missed. The promise takes one
    // value, which fits because only one rename below succeeds.
    m_app.app().events().listen("project-renamed", [heard](const core::Json& payload) { heard->set_value(payload); });
    // The title is trimmed before it is stored, so both the reply and the event carry "Second
    // take" without the outer spaces.
    auto renamed = json("rename_project", { { "id", project.id }, { "title", "  Second take " } });
    EXPECT_EQ(renamed["title"], "Second take");
    EXPECT_EQ(heard->get_future().get(), (core::Json { { "projectId", project.id }, { "title", "Second take" } }));
    // Three spaces trim to nothing and are refused, and the next read shows that the earlier title
    // survived.
    EXPECT_EQ(error("rename_project", { { "id", project.id }, { "title", "   " } }), "Enter a title");
    EXPECT_EQ(json("get_project", { { "id", project.id } })["title"], "Second take");
    ASSERT_EQ(json("list_projects").size(), 1u);

    EXPECT_EQ(json("get_caption_track", { { "id", project.id } }), nullptr);
    core::Json track { { "cues", core::Json::array({ { { "startMs", 0 }, { "endMs", 900 }, { "text", "Hello" } } }) } };
    json("save_caption_track", { { "id", project.id }, { "track", track } });
    EXPECT_EQ(json("get_caption_track", { { "id", project.id } })["cues"][0]["text"], "Hello");
    // Saving a null track clears the captions, so the next read gives null again, as it did before
    // any were saved.
    json("save_caption_track", { { "id", project.id }, { "track", nullptr } });
    EXPECT_EQ(json("get_caption_track", { { "id", project.id } }), nullptr);

    // The call carries no headers, and that is reported first, although the JSON object is not a
    // file body either.
    auto response = call("write_project_file", framework::Payload(core::Json::object()));
    EXPECT_EQ(std::get<framework::InvokeError>(response).message, "Missing x-project-id");
    EXPECT_EQ(json("delete_project", { { "id", project.id } }), nullptr);
    EXPECT_EQ(json("list_projects"), core::Json::array());
}

TEST_F(CommandBodiesInTheApp, AnswersTheShellStates)
{
    // Taking the link also removes it: null while nothing waits, the link once after put(), then
    // null again. The absent server appears as an explicit null key.
    EXPECT_EQ(json("take_desktop_link"), nullptr);
    m_app.app().state().try_get<PendingDesktopLink>()->put(DesktopLink { "edit", "abc_1", std::nullopt });
    EXPECT_EQ(json("take_desktop_link"), (core::Json { { "action", "edit" }, { "videoId", "abc_1" }, { "server", nullptr } }));
    EXPECT_EQ(json("take_desktop_link"), nullptr);

    auto shortcuts = json("get_shortcuts");
    EXPECT_TRUE(shortcuts["settings"].is_object());
    EXPECT_TRUE(shortcuts.contains("errors"));
    // A string where a boolean belongs makes the whole record invalid. The check after it shows
    // that the refused save left no shortcuts file on disk.
    EXPECT_EQ(error("save_shortcuts", { { "settings", { { "enabled", "yes" } } } }),
        "invalid args `settings` for command `save_shortcuts`: invalid value: not a shortcut settings record");
    EXPECT_FALSE(fs::exists(m_home / "config" / "com.tovrenic.desktop" / "shortcuts.json"));

    auto status = json("update_status");
    EXPECT_EQ(status["currentVersion"], "0.1.1");
    EXPECT_EQ(json("screen_permission"), true);
    EXPECT_EQ(json("request_screen_permission"), true);
    EXPECT_TRUE(json("list_microphones").is_array());
}

// Needs a session with at least one display. The window list may be empty, so only its type is
// checked.
TEST_F(CommandBodiesInTheApp, ListsDisplaysAndWindowsOnTheBlockingPool)
{
    auto displays = json("list_displays");
    ASSERT_TRUE(displays.is_array());
    EXPECT_FALSE(displays.empty());
    auto windows = json("list_windows");
    EXPECT_TRUE(windows.is_array());
    // The preview folder named in the app state must exist by the time list_windows has replied.
    EXPECT_TRUE(fs::is_directory(m_app.app().state().try_get<WindowPreviewsDir>()->path));
}

}
