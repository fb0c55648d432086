/*
 * Checks the tray of a running program: its icon and picture, the rows and accelerators of its
 * menu, and what picking a row does. Picks are judged by the events that main and the recorder bar
 * hear, by the visible windows and by the exit status. The commands that let a window read the
 * rows, pick one or quit are checked against the same behaviour. The menu is rebuilt on the
 * program's own thread after a change, so tests call settle before they read it again.
 */
#include "program_fixture.h"

#include "core/channel.h"
#include "platform/png_image.h"
#include "shell/capture_services.h"
#include "shell/tray.h"
#include "shell/updater.h"

#include <chrono>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;
using namespace std::chrono_literals;

namespace {

// Searches the top level only, not the children of submenus, and returns null when no row has the
// id. The pointer leads into the given vector, so keep the menu in a variable for as long as the
// row is used.
const framework::TrayMenuItem* row(const std::vector<framework::TrayMenuItem>& menu, const std::string& id)
{
    for (const auto& item : menu) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

TEST_F(ProgramTest, SetupPutsUpTheIconWithTheLoadedShortcutsInItsMenu)
{
    // Written before the program starts, because start-up is what must delete this leftover; the
    // check follows below.
    write_text(local_data() / "tray-icon.png", "the picture an older build left");
    Program program;
    auto fallback = cache() / "icons";
    EXPECT_EQ(program.tray().icon(),
        (std::vector<std::string> { "tovrenic", "Tovrenic", "tovrenic-tray", std::string(kTrayIconDescription),
            fallback.string() }));
    // The picture on disk must match the built-in one byte for byte.
    EXPECT_EQ(read_text(fallback / "tovrenic-tray.png"), std::string(tray_icon_png()));
    EXPECT_FALSE(fs::exists(local_data() / "tray-icon.png"));

    auto menu = program.tray().menu();
    // With no upload target set there is no "Uploads go to" row, so open-recorder comes first. The
    // test with a target named Acme counts 22 rows and finds that row in front.
    ASSERT_EQ(menu.size(), 20u);
    EXPECT_EQ(menu.front().id, "open-recorder");
    EXPECT_EQ(menu.front().accelerator, "CmdOrCtrl+Shift+Digit2");
    // The row shows the default keys in the menu's own spelling: Ctrl+Alt+Shift+Digit7 becomes
    // Alt+CmdOrCtrl+Shift+Digit7.
    EXPECT_EQ(row(menu, "capture-text")->accelerator, "Alt+CmdOrCtrl+Shift+Digit7");
    EXPECT_EQ(row(menu, "quit")->accelerator, "CmdOrCtrl+KeyQ");
    // Without captures the submenu is still listed, but disabled and empty.
    auto* recent = row(menu, "recent-captures");
    EXPECT_FALSE(recent->enabled);
    EXPECT_TRUE(recent->children.empty());
    EXPECT_TRUE(program.app().state().try_get<UploadTargetLabel>());
}

TEST(TrayIconPicture, IsADarkFrameWithADotOnATransparentSquare)
{
    auto image = platform::decode_png(tray_icon_png());
    ASSERT_TRUE(image);
    // The size is asserted first because the two lookups below use a fixed row length of 44.
    ASSERT_EQ(image->width, 44u);
    ASSERT_EQ(image->height, 44u);
    // Pixels are stored row by row with four bytes each, alpha last. For x 22 and y 9 the index is
    // (9 * 44 + 22) * 4 + 3 = 1675.
    auto alpha = [&](uint32_t x, uint32_t y) { return image->pixels[(y * 44 + x) * 4 + 3]; };
    auto red = [&](uint32_t x, uint32_t y) { return image->pixels[(y * 44 + x) * 4]; };
    EXPECT_EQ(alpha(0, 0), 0) << "corner";
    EXPECT_EQ(alpha(22, 22), 255) << "the dot";
    EXPECT_EQ(red(22, 22), 0);
    EXPECT_EQ(alpha(22, 9), 255) << "the frame's top edge";
    // In the same column as the frame's edge at y 9 and the dot at y 22, so full transparency here
    // shows that the two do not touch.
    EXPECT_EQ(alpha(22, 14), 0) << "between the frame and the dot";
}

// One row to pick, by its id, and everything expected to follow.
struct PickCase {
    const char* name;
    const char* id;
    bool bar_shown;
    // "open-settings" heard by main and by the recorder bar; "recorder-shown" and
    // "global-shortcut" heard by the bar.
    std::vector<std::string> main_hears;
    std::vector<std::string> bar_hears;
    bool bar_shown_after;
    bool main_shown_after;
};

// Lets GoogleTest name the case in failure messages.
void PrintTo(const PickCase& value, std::ostream* out)
{
    *out << value.name;
}

class TrayPicks : public ProgramTest, public ::testing::WithParamInterface<PickCase> { };

TEST_P(TrayPicks, DoTheirRowsAction)
{
    const auto& pick = GetParam();
    Program program;
    // Main is not shown by the test and starts hidden, so main_shown_after is true only where the
    // pick itself opened it. The bar starts shown and is hidden on request.
    program.on_main([&] {
        if (!pick.bar_shown)
            program.app().windows().hide("recorder");
    });
    // Both windows are listened to for open-settings, so a settings event that also reached the
    // bar would fail the case.
    Heard main(program.app(), "main", { "open-settings" });
    Heard bar(program.app(), "recorder", { "open-settings", "recorder-shown", "global-shortcut" });

    program.pick(pick.id);

    EXPECT_EQ(main.take(), pick.main_hears);
    EXPECT_EQ(bar.take(), pick.bar_hears);
    EXPECT_EQ(program.visible("recorder"), pick.bar_shown_after);
    EXPECT_EQ(program.visible("main"), pick.main_shown_after);
}

// Rows for a mode, such as record-gif, send recorder-shown alone, while record-screen and
// capture-window go on to run the shortcut action and add a global-shortcut event with immediate
// false. Ids are matched with their case: "Quit" is no row, whereas "quit" would end the program.
// The names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Rows, TrayPicks,
    ::testing::Values(PickCase { "SettingsOpensTheGeneralSectionInMainAlone", "settings", false,
                          { R"(open-settings {"section":"general"})" }, {}, false, true },
        PickCase { "OpenLibraryShowsMain", "open-library", false, {}, {}, false, true },
        PickCase { "AllInOneShowsTheBarAndHidesMain", "open-recorder", false, {}, { R"(recorder-shown {"mode":null})" },
            true, false },
        PickCase { "AllInOneNeverHidesAShownBar", "open-recorder", true, {}, { R"(recorder-shown {"mode":null})" },
            true, false },
        PickCase { "RecordGifShowsTheBarInTheGifMode", "record-gif", false, {}, { R"(recorder-shown {"mode":"gif"})" },
            true, false },
        PickCase { "RecordInStudioModeShowsTheBarInTheStudioMode", "record-studio", false, {},
            { R"(recorder-shown {"mode":"studio"})" }, true, false },
        PickCase { "RecordScreenRunsTheRecordShortcut", "record-screen", false, {},
            { R"(recorder-shown {"mode":"record"})", R"(global-shortcut {"action":"record","immediate":false})" }, true,
            false },
        PickCase { "CaptureWindowRunsItsShortcut", "capture-window", false, {},
            { R"(recorder-shown {"mode":"screenshot"})",
                R"(global-shortcut {"action":"capture-window","immediate":false})" },
            true, false },
        PickCase { "TheUploadsRowDoesNothing", "uploads-to", false, {}, {}, false, false },
        PickCase { "AnUnknownRowDoesNothing", "Quit", false, {}, {}, false, false }),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, QuitEndsTheProgramWithStatusZero)
{
    Program program;
    // This pick ends the program, so nothing is asked of it afterwards except its exit status.
    program.tray().pick("quit");
    EXPECT_EQ(program.wait_for_exit(), 0);
}

// The main window offers the tray's menu where the desktop shows no icon: it reads the rows the
// tray shows, and its picks do what the tray's do.
TEST_F(ProgramTest, TheMainWindowReadsTheTraysRowsAndPicksThemAsTheTrayDoes)
{
    Program program;
    auto status = core::Json::parse(program.reply("tray_status", core::Json::object()));
    EXPECT_EQ(status["shown"], true);
    // Asserted, since the checks below take the last row and walk through the others.
    ASSERT_EQ(status["menu"].size(), program.tray().menu().size());
    const auto& quit = status["menu"].back();
    // Compared as text, so the order of the keys and the absence of further ones are checked as
    // well as the values.
    EXPECT_EQ(core::to_compact_json(quit),
        R"({"kind":"item","id":"quit","label":"Quit Tovrenic","accelerator":"CmdOrCtrl+KeyQ","enabled":true,"children":[]})");
    // The position of the submenu is not fixed here: one row with this id, kind and disabled state
    // is enough.
    bool recent_listed = false;
    for (const auto& row : status["menu"])
        recent_listed = recent_listed || (row["id"] == "recent-captures" && row["kind"] == "submenu" && row["enabled"] == false);
    EXPECT_TRUE(recent_listed);

    Heard main(program.app(), "main", { "open-settings" });
    EXPECT_EQ(program.reply("pick_tray_row", { { "id", "settings" } }), "null");
    // The reply only says that the pick was accepted; settling lets the event reach main before it
    // is read.
    program.settle();
    EXPECT_EQ(main.take(), (std::vector<std::string> { R"(open-settings {"section":"general"})" }));
    // The last argument names the window that sends the command. A reverse search from position 0
    // can match only at the start, so this tests that the reply begins with "error: ".
    EXPECT_EQ(program.reply("tray_status", core::Json::object(), "recorder").rfind("error: ", 0), 0u)
        << "only the main window reads the tray";
}

// Ctrl+Q in any of the program's windows quits as the tray's Quit does.
TEST_F(ProgramTest, QuitFromAWindowEndsTheProgramWithStatusZero)
{
    Program program;
    // Sent from the recorder bar on purpose: unlike tray_status, quitting is not reserved for
    // main.
    EXPECT_EQ(program.reply("quit_app", core::Json::object(), "recorder"), "null");
    EXPECT_EQ(program.wait_for_exit(), 0);
}

TEST_F(ProgramTest, CheckForUpdatesOpensTheAboutSectionAndStartsACheck)
{
    // Shared with the check, which may still be running on a worker when the test ends.
    auto phases = std::make_shared<core::Channel<std::string>>();
    // The empty first member leaves the choice of host to the fixture. The second is the setup,
    // which has to call setup_app itself once its own updater is in the state.
    Program program(
        { {}, [phases](framework::Application& app) {
             // Registered first, so setup keeps it: a manifest address nothing answers.
             UpdatesHooks hooks;
             // Passes on the phase of every status the updater sends, or an empty string when a
             // status has none.
             hooks.emit_to_all
                 = [phases](const std::string&, const core::Json& status) { phases->send(status.value("phase", "")); };
             // Never busy and with a fixed clock, so the check does not depend on the state of the
             // program or the time of day.
             hooks.app_is_busy = [] { return false; };
             hooks.now = [] { return int64_t { 1000 }; };
             app.state().manage(std::make_shared<Updates>(
                 loopback_test_updater_settings("http://127.0.0.1:9/latest.json", "key"), "0.1.0", std::move(hooks)));
             setup_app(app, { "tovrenic" });
         } });
    Heard main(program.app(), "main", { "open-settings" });
    program.pick("check-updates");
    EXPECT_EQ(main.take(), std::vector<std::string> { R"(open-settings {"section":"about"})" });
    EXPECT_TRUE(program.visible("main"));
    // The first phase sent is the one that counts. Whatever the check reports later stays unread
    // in the channel.
    EXPECT_EQ(phases->receive_for(20s), "checking");
}

TEST_F(ProgramTest, SavedShortcutsShowTheirAcceleratorsInTheMenu)
{
    Program program;
    // The three cases of saving: toggleRecorder gets new keys, captureText is cleared by null, and
    // the capture-area keys are not mentioned and so keep their default.
    auto saved = program.reply(
        "save_shortcuts", { { "settings", { { "toggleRecorder", "Ctrl+Alt+KeyR" }, { "captureText", nullptr } } } });
    ASSERT_FALSE(saved.starts_with("error")) << saved;
    // The menu must be read after this, since a menu taken earlier is a copy with the old
    // accelerators.
    program.settle();
    auto menu = program.tray().menu();
    EXPECT_EQ(row(menu, "open-recorder")->accelerator, "Ctrl+Alt+KeyR");
    EXPECT_EQ(row(menu, "capture-text")->accelerator, std::nullopt);
    EXPECT_EQ(row(menu, "capture-area")->accelerator, "Alt+CmdOrCtrl+Shift+Digit4");
}

TEST_F(ProgramTest, ANewRecentCaptureRebuildsTheMenuAndPickingItReopensItsCard)
{
    auto reopened = std::make_shared<core::Channel<std::string>>();
    Program program;
    program.on_main([&] {
        ScreenshotServices services;
        // The change event carries an empty object, so the rebuilt menu can get its entries only
        // by asking this function.
        services.recent_captures_snapshot = [](framework::Application&) {
            return std::vector<RecentCaptureEntry> {
                { "c1", RecentCaptureKind::Screenshot, "/shots/a.png", "Tovrenic Screenshot 2025-03-04 at 10.11.12" },
            };
        };
        services.reopen_capture_card
            = [reopened](framework::Application&, const std::string& id) { reopened->send(id); };
        // Start-up registered the real services; the test stands in for them.
        *program.app().state().try_get<ScreenshotServices>() = std::move(services);
        program.app().state().try_get<UploadTargetLabel>()->set_text("Acme");
    });

    // Sent from a thread that is not the main thread, as the capture stack's workers do.
    program.app().events().emit("recent-captures-changed", core::Json::object());
    // Waits until the main thread has handled the event and rebuilt the menu.
    program.settle();

    auto menu = program.tray().menu();
    ASSERT_EQ(menu.size(), 22u);
    EXPECT_EQ(menu[0].label, "Uploads go to: Acme");
    EXPECT_FALSE(menu[0].enabled);
    auto* recent = row(menu, "recent-captures");
    EXPECT_TRUE(recent->enabled);
    ASSERT_EQ(recent->children.size(), 1u);
    // A child's id is the prefix "recent-capture:" followed by the capture's own id, which a pick
    // hands back to reopen_capture_card.
    EXPECT_EQ(recent->children[0].id, "recent-capture:c1");
    // The label is the kind, a middle dot and the rest of the name: "Tovrenic Screenshot " is
    // dropped from the front, and the date and time remain.
    EXPECT_EQ(recent->children[0].label, "Screenshot \u00B7 2025-03-04 at 10.11.12");

    program.pick("recent-capture:c1");
    program.pick("recent-capture:");
    // No time is allowed for waiting, so the pick must have run its action by the time pick
    // returned.
    EXPECT_EQ(reopened->receive_for(0s), "c1");
    EXPECT_EQ(reopened->receive_for(0s), "");
}

}
