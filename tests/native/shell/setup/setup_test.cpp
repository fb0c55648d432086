/*
 * Runs the start-up routine against prepared folders and checks what it leaves behind: registered
 * states, windows, shortcuts, repaired projects and set-aside settings files. Most tests write
 * files first, start the program through run_setup() and look at its states from inside the
 * callback, then at the disk once the run is over. Tests that need start-up to fail, or the loop
 * to go on, call run_app() directly. The last test uses the registered states to check when the
 * program counts as busy.
 */
#include "app_fixture.h"

#include "agent/local_mcp_state.h"
#include "core/http_client.h"
#include "library/exports.h"
#include "library/library.h"
#include "recording/keystroke_settings.h"
#include "recording/recorder.h"
#include "screenshots/scroll_session.h"
#include "shell/capture_prefs.h"
#include "shell/deep_link.h"
#include "shell/setup.h"
#include "shell/shortcuts.h"
#include "shell/updater.h"
#include "shell/windows.h"
#include "transcription/transcriber.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

constexpr const char* kImportingId = "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c41";
constexpr const char* kRecordingId = "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c42";

// The smallest project file these tests need. The id and status are pasted in without escaping, so
// they must not contain quotes or backslashes.
std::string project_text(const std::string& id, const std::string& status)
{
    return R"({"schema":"tovrenic.desktop.project","version":1,"id":")" + id
        + R"(","title":"Take","createdAt":1000,"updatedAt":2000,"mode":"screen","status":")" + status + R"("})";
}

class Setup : public SimAppTest {
protected:
    // The callback runs right after setup_app() on the same application, so it sees the state
    // start-up leaves behind. Without arguments of its own, a test starts the program with just
    // its name.
    void run_setup(
        const std::function<void(framework::Application&)>& after, std::vector<std::string> arguments = { "tovrenic" })
    {
        run_app([&](framework::Application& app) {
            setup_app(app, arguments);
            after(app);
        });
    }
};

TEST_F(Setup, MakesTheLibraryFoldersOpensThemToThePageAndRegistersTheStates)
{
    // Leftovers in three folders, which start-up has to remove; the checks after the run look for
    // the folders themselves, not only the files.
    write_text(library_root() / ".window-previews" / "old.png", "x");
    write_text(local_data() / "window-previews" / "old.png", "x");
    write_text(local_data() / "screenshots" / "old.png", "x");
    run_setup([&](framework::Application& app) {
        auto library = app.state().try_get<library::Library>();
        ASSERT_TRUE(library);
        EXPECT_EQ(library->root(), library_root());
        auto scope = app.asset_scope().directories();
        // The scope holds resolved paths, so the expected ones are resolved too. canonical()
        // throws for a folder that does not exist, so this also shows that start-up made them.
        for (const auto& folder : { library_root(), cache() / "window-previews", library_root() / "Screenshots" })
            EXPECT_NE(std::find(scope.begin(), scope.end(), fs::canonical(folder)), scope.end()) << folder;
        EXPECT_EQ(app.state().try_get<WindowPreviewsDir>()->path, cache() / "window-previews");
        EXPECT_EQ(app.state().try_get<ScreenshotDir>()->path, library_root() / "Screenshots");
        EXPECT_EQ(app.state().try_get<CapturePrefsStore>()->path(), settings() / "capture-prefs.json");
        EXPECT_EQ(app.state().try_get<recording::KeystrokeSettingsState>()->path(), settings() / "keystrokes.json");
        EXPECT_TRUE(app.state().try_get<library::ExportState>());
        EXPECT_TRUE(app.state().try_get<PendingDesktopLink>());
        EXPECT_TRUE(app.state().try_get<Shortcuts>());
        auto held = app.facility<framework::VirtualGlobalShortcuts>()->registered();
        EXPECT_NE(std::find(held.begin(), held.end(), "Ctrl+Shift+Digit2"), held.end());
        // Counts the shortcuts held with the default settings; a new default shortcut changes this
        // number.
        EXPECT_EQ(held.size(), 9u);
        EXPECT_TRUE(app.state().try_get<Updates>());
        auto bar = app.windows().get("recorder");
        ASSERT_TRUE(bar);
        EXPECT_TRUE(bar->visible);
        EXPECT_EQ(bar->width, 392);
        EXPECT_EQ(bar->height, 368);
    });
    EXPECT_TRUE(fs::is_directory(library_root() / "Screenshots"));
    EXPECT_TRUE(fs::is_directory(cache() / "window-previews"));
    EXPECT_FALSE(fs::exists(local_data() / "window-previews"));
    EXPECT_FALSE(fs::exists(library_root() / ".window-previews"));
    EXPECT_FALSE(fs::exists(local_data() / "screenshots"));
}

TEST_F(Setup, SettlesImportsAndRecordingsTheLastRunLeftUnfinished)
{
    // Two projects from an earlier run, one stopped in the middle of an import and one in the
    // middle of a recording. Start-up marks both as failed, each with its own explanation.
    write_text(library_root() / (std::string(kImportingId) + ".tovrenic") / "project.json",
        project_text(kImportingId, "importing"));
    auto recording = library_root() / (std::string(kRecordingId) + ".tovrenic");
    write_text(recording / "project.json", project_text(kRecordingId, "recording"));
    // The video file is there but empty, so the recording holds nothing that could be kept.
    write_text(recording / "screen.mp4", "");
    // The callback does nothing: start-up alone has to settle the projects.
    run_setup([](framework::Application&) {});
    auto imported
        = core::Json::parse(read_text(library_root() / (std::string(kImportingId) + ".tovrenic") / "project.json"));
    EXPECT_EQ(imported["status"], "failed");
    EXPECT_EQ(imported["failure"], "Tovrenic closed before this import finished. Import the video again.");
    auto recorded = core::Json::parse(read_text(recording / "project.json"));
    EXPECT_EQ(recorded["status"], "failed");
    EXPECT_EQ(recorded["failure"], "The app closed before this recording was saved.");
}

// Each settings file with texts that are JSON but that its reader replaces with the defaults.
const std::vector<std::pair<std::string, std::vector<std::string>>> kWrongSettingsFiles = {
    { "keystrokes.json", { "[]", R"({"capture": 2})", R"({"style": {"size": "huge"}})" } },
    { "settings.json", { R"(["https://web.example"])", R"({"webUrl": 1, "convexUrl": "https://db.example"})" } },
    { "tenants.json", { "[]", R"({"user_k17abc": 5})" } },
    { "shortcuts.json", { R"("on")", R"({"enabled": "yes"})", "[[1]]" } },
    { "capture-prefs.json", { "[]", R"({"storage": {"folder": 1}})" } },
    { "sop-capture.json", { "[]", R"({"captureTyping": "no"})", "null" } },
    { "transcription.json",
        { "[]", R"({"model": 5, "autoTranscribe": true})", R"({"model": "huge-v9", "autoTranscribe": true})" } },
    { "local-mcp.json", { "[]", R"({"enabled": "yes"})", R"({"enabled": true, "port": 80})" } },
    { "recent-captures.json", { "{}", R"([{"id": 5}])" } },
    { "capture-stack.json", { "[]", R"({"autoDismissSeconds": "5"})" } },
    { "capture-stack-state.json", { "7", R"({"collapsed": 1})" } },
    { "screen-sharing.json", { "[]", R"({"displays": []})" } },
};

TEST_F(Setup, KeepsASettingsFileItsReaderWouldReplaceWithTheDefaultsAsDamagedAndTheNextSaveLeavesIt)
{
    // Each round writes the text at its index for each file that has one. Three is the length of
    // the longest list, so rounds 0 and 1 cover all twelve files and round 2 the five with a third
    // text. A fourth text would not be tried unless this bound grows with it.
    for (size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::map<std::string, std::string> written;
        for (const auto& [file, texts] : kWrongSettingsFiles) {
            if (round < texts.size()) {
                write_text(settings() / file, texts[round]);
                // Remembers what this round wrote, so that files without a text at this index are
                // not expected to have a copy.
                written[file] = texts[round];
            }
        }
        ::testing::internal::CaptureStderr();
        // These saves write three of the files anew while the copies already exist, which shows
        // that saving does not touch a copy.
        run_setup([](framework::Application& app) {
            recording::save_keystroke_settings(
                *app.state().try_get<recording::KeystrokeSettingsState>(), { recording::CaptureMode::All, {} });
            app.state().try_get<transcription::Transcriber>()->save_settings({ "base", false });
            agent::save_local_mcp_settings(*app.state().try_get<agent::LocalMcpState>(), { false, 47900 });
        });
        auto errors = ::testing::internal::GetCapturedStderr();
        // The copy has to hold the original text unchanged, and the error output has to name it so
        // that a user can find it.
        for (const auto& [file, text] : written) {
            EXPECT_EQ(read_text(settings() / (file + ".damaged")), text) << file;
            EXPECT_NE(errors.find(file + ".damaged"), std::string::npos) << file;
        }
        // What the saves wrote reads at the next start, and the copies stay as they were.
        run_setup([](framework::Application& app) {
            // A second start reads the saved values: capture of all keys, no automatic
            // transcription, and port 47900.
            EXPECT_EQ(app.state().try_get<recording::KeystrokeSettingsState>()->current().capture,
                recording::CaptureMode::All);
            EXPECT_FALSE(app.state().try_get<transcription::Transcriber>()->snapshot_settings().auto_transcribe);
            EXPECT_EQ(agent::read_local_mcp_settings(*app.state().try_get<agent::LocalMcpState>()).port, 47900);
        });
        for (const auto& [file, text] : written)
            EXPECT_EQ(read_text(settings() / (file + ".damaged")), text) << file;
        // Empties the folder, so that a copy from this round cannot satisfy the checks of the next
        // one.
        fs::remove_all(settings());
    }
}

TEST_F(Setup, LeavesSettingsFilesThatReadInPlace)
{
    // The counterpart of the table above, with forms that are accepted although they look unusual:
    // settings.json may be a list of two addresses, while the list of one above counts as damaged,
    // and shortcuts.json may be an empty list.
    const std::map<std::string, std::string> kept = {
        { "keystrokes.json", R"({"capture": "all"})" },
        { "settings.json", R"(["https://web.example", "https://db.example"])" },
        { "tenants.json", "{}" },
        { "shortcuts.json", "[]" },
        { "capture-prefs.json", "{}" },
        { "sop-capture.json", R"({"captureTyping": false})" },
        { "transcription.json", R"({"model": "base", "autoTranscribe": false})" },
        { "local-mcp.json", R"({"enabled": false, "port": 47900})" },
        { "recent-captures.json", "[]" },
        { "capture-stack.json", "{}" },
        { "capture-stack-state.json", R"({"collapsed": true})" },
        { "screen-sharing.json", R"({"displays": {}})" },
    };
    for (const auto& [file, text] : kept)
        write_text(settings() / file, text);
    run_setup([](framework::Application&) {});
    for (const auto& [file, text] : kept) {
        // Compared as text, so start-up may not even rewrite a good file in another layout.
        EXPECT_EQ(read_text(settings() / file), text) << file;
        EXPECT_FALSE(fs::exists(settings() / (file + ".damaged"))) << file;
    }
}

TEST_F(Setup, PutsTheLibraryUnderTheVideosFolderOfUserDirsElseUnderHome)
{
    ::unsetenv("XDG_VIDEOS_DIR");
    // Neither the variable nor the user-dirs file exists yet, so the library goes straight under
    // the home folder.
    EXPECT_EQ(library_root_folder(), m_home / "Tovrenic");
    write_text(
        m_home / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    // $HOME in the file is replaced by the home folder, which gives Filme/Tovrenic below it.
    EXPECT_EQ(library_root_folder(), m_home / "Filme" / "Tovrenic");
    ::setenv("XDG_VIDEOS_DIR", (m_folder / "elsewhere").c_str(), 1);
    // The file still names Filme, so this shows that the variable goes before it.
    EXPECT_EQ(library_root_folder(), m_folder / "elsewhere" / "Tovrenic");
}

TEST_F(Setup, ALibraryFolderThatCannotBeMadeEndsStartUp)
{
    // A plain file stands where the videos folder should be, so no folder can be made below it.
    write_text(m_folder / "plain-file", "x");
    ::setenv("XDG_VIDEOS_DIR", (m_folder / "plain-file").c_str(), 1);
    run_app([&](framework::Application& app) {
        // The error is caught inside the callback, so that the application can still be inspected
        // afterwards.
        auto text = error_of([&] { setup_app(app, { "tovrenic" }); });
        EXPECT_TRUE(text.starts_with("File error: Could not create " + (m_folder / "plain-file" / "Tovrenic").string()))
            << text;
        // Start-up stopped before it registered the library or opened the recorder bar, so no
        // half-built program is shown.
        EXPECT_FALSE(app.state().try_get<library::Library>());
        EXPECT_FALSE(app.windows().exists("recorder"));
    });
}

TEST_F(Setup, TakesTheDeepLinkFromTheCommandLineAndShowsTheLibraryWindow)
{
    run_setup(
        [](framework::Application& app) {
            // The last part of the address becomes the video id, and the link waits in this state
            // until it is taken.
            auto link = app.state().try_get<PendingDesktopLink>()->take();
            ASSERT_TRUE(link);
            EXPECT_EQ(link->video_id, "abc_123");
            EXPECT_TRUE(app.windows().get("main")->visible);
        },
        { "tovrenic", "tovrenic://edit/abc_123" });
}

TEST_F(Setup, ClosingTheMainWindowHidesItThroughTheHostsControlAddress)
{
    std::thread driver;
    run_app(
        [&](framework::Application& app) {
            setup_app(app, { "tovrenic" });
            show_main_window(app);
            auto control = m_host->control_url();
            // The request blocks until it is answered, so it is sent from a thread of its own and
            // the loop stays free to handle the close. The address is copied into the closure
            // because the local variable ends with the callback.
            driver = std::thread([&app, control] {
                auto response = core::HttpClient().post(control + "windows/main/close", "");
                EXPECT_EQ(response.status, 200);
                // Posted so that the window is read on the loop's thread, after the answer to the
                // close has come. The exit ends the loop, which lets run_app() return.
                app.loop().post([&app] {
                    auto main = app.windows().get("main");
                    EXPECT_TRUE(main && !main->visible);
                    app.exit(0);
                });
            });
        },
        true);
    // A thread that is still joinable when it is destroyed ends the whole process, so it is joined
    // once the loop is over.
    driver.join();
}

TEST_F(Setup, ClosingTheMainWindowDuringAnExportRaisesItAndTellsItsPage)
{
    run_setup([](framework::Application& app) {
        int heard = 0;
        app.events().listen(
            "export-close-requested", [&](const core::Json&) { ++heard; }, "main");
        app.windows().show("main");
        // Minimised on purpose, so that the checks below can tell a raised window from one that
        // was left alone.
        app.windows().minimize("main");
        // While an export is busy, a close request brings the window forward and tells its page
        // instead of hiding it.
        app.state().try_get<library::ExportState>()->set_busy(true);
        app.request_close("main");
        auto main = app.windows().get("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->visible);
        EXPECT_FALSE(main->minimized);
        EXPECT_TRUE(main->focused);
        EXPECT_EQ(heard, 1);
        // With the export over, the same request hides the window, and the count stays at 1
        // because no second event is sent.
        app.state().try_get<library::ExportState>()->set_busy(false);
        app.request_close("main");
        EXPECT_FALSE(app.windows().get("main")->visible);
        EXPECT_EQ(heard, 1);
    });
}

}

// The busy predicates read the state objects that setup registers: each capture or a busy export
// keeps the program busy, and nothing does once they have ended.
TEST_F(Setup, TheProgramIsBusyWhileACaptureOrAnExportRuns)
{
    run_setup([](framework::Application& app) {
        EXPECT_FALSE(capture_busy(app));
        EXPECT_FALSE(app_is_busy(app));
        auto recorder = app.state().try_get<recording::Recorder>();
        auto scrolling = app.state().try_get<screenshots::ScrollCaptures>();
        auto exports = app.state().try_get<library::ExportState>();
        ASSERT_TRUE(recorder && scrolling && exports);
        struct Case {
            const char* what;
            std::function<void()> start;
            std::function<void()> stop;
            bool capture;
        };
        // Each case holds a way to start and to end one activity, and whether it counts as a
        // capture. The export does not: it makes app_is_busy() true while capture_busy() stays
        // false.
        for (const auto& [what, start, stop, capture] : std::vector<Case> {
                 { "recording",
                     [&] {
                         // The place is reserved before the session is stored, in the order a real
                         // start uses. A failed assertion here leaves only this closure, not the
                         // test.
                         ASSERT_TRUE(recorder->reserve_start());
                         recorder->store(recording::RecordingSession {});
                     },
                     [&] { recorder->take(); }, true },
                 { "scrolling capture",
                     [&] {
                         // An otherwise empty session with two flags of its own is enough, since
                         // being busy depends on a session being stored and not on its content.
                         scrolling->store({ std::nullopt, std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<std::atomic<bool>>(false), {}, std::nullopt });
                     },
                     [&] { scrolling->take_scroll_session(); }, true },
                 { "export", [&] { exports->set_busy(true); }, [&] { exports->set_busy(false); }, false },
             }) {
            SCOPED_TRACE(what);
            start();
            EXPECT_EQ(capture_busy(app), capture);
            EXPECT_TRUE(app_is_busy(app));
            stop();
            // Checked after each case, so that the next one starts from an idle program and its
            // result comes from its own activity.
            EXPECT_FALSE(capture_busy(app));
            EXPECT_FALSE(app_is_busy(app));
        }
    });
}
