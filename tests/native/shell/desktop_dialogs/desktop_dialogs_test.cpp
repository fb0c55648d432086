/*
 * Drives the real GTK file chooser from both sides. A second thread blocks in pick_file, as a
 * command would, while the test thread runs the main loop, finds the dialog by its title, inspects
 * it and answers it. The loop has to be run by hand between these steps: without it the dialog
 * neither appears nor loads its folder. The fixture holds the host, the dialogs made from it and
 * the future with the answer.
 */
#include "framework/facilities/file_dialogs.h"
#include "framework/hosts/desktop/desktop_host.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

using namespace tovrenic;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Answer = std::optional<fs::path>;

namespace {

// Runs the main loop until `done` or `limit` has passed; answers `done`.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // The iteration does not block, so the deadline is checked even when no event comes; the
        // 10 ms pause is taken only when nothing was pending.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10'000);
    }
    // Asked once more, so a condition met by the last iteration still counts.
    return done();
}

// Finds the chooser by exact title among windows that are mapped, so one that exists but is not
// yet on screen, or is already hidden, gives null.
GtkFileChooser* shown_dialog(const std::string& title)
{
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        const char* shown = gtk_window_get_title(window);
        if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) && shown && title == shown)
            found = GTK_FILE_CHOOSER(window);
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return found;
}

bool filter_shows(GtkFileFilter* filter, const char* name)
{
    GtkFileFilterInfo info {};
    // Tells the filter which field of the info is filled in. The match is made on the display
    // name, and no file of that name has to exist.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

// The chooser names its folder once it has started loading it, a moment after it is shown.
std::string current_folder(GtkFileChooser* chooser)
{
    std::string text;
    run_main_loop_until([&] {
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        // The folder is null until the chooser has begun loading; an empty text keeps the loop
        // going.
        text = folder ? folder : "";
        g_free(folder);
        return !text.empty();
    });
    return text;
}

class DesktopDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        m_folder = fs::temp_directory_path() / ("tovrenic-dialogs-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        try {
            // A host that cannot start turns into a skip with its reason. TearDown still runs
            // then, with m_dialogs and m_host empty.
            m_host = std::make_unique<framework::DesktopHost>(
                framework::DesktopHostOptions { (m_folder / "webkit").string() });
        } catch (const std::exception& error) {
            GTEST_SKIP() << error.what();
        }
        m_dialogs = m_host->make_file_dialogs();
    }

    void TearDown() override
    {
        // The dialogs go before the host that made them.
        m_dialogs.reset();
        m_host.reset();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Asks for a file on another thread, as a command does, and waits for the dialog to show.
    GtkFileChooser* open(const framework::FileDialogOptions& options)
    {
        // The async policy forces a real thread: a deferred call would start only in get(), so the
        // polling in respond() would never see it ready. The options are copied because the thread
        // may outlast the caller's reference.
        m_answer = std::async(std::launch::async, [this, options] { return m_dialogs->pick_file(options); });
        GtkFileChooser* dialog = nullptr;
        run_main_loop_until([&] { return (dialog = shown_dialog(options.title)) != nullptr; });
        return dialog;
    }

    // Answers the dialog and runs the loop until the asking thread has its answer.
    Answer respond(GtkFileChooser* dialog, GtkResponseType response)
    {
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        // A wait of zero only polls, so the main loop keeps running while the other thread picks
        // up its answer.
        run_main_loop_until([&] { return m_answer.wait_for(0s) == std::future_status::ready; });
        return m_answer.get();
    }

    fs::path m_folder;
    std::unique_ptr<framework::DesktopHost> m_host;
    std::unique_ptr<framework::FileDialogs> m_dialogs;
    // It comes from std::async, so destroying it waits for the asking thread; a pick_file that
    // never returned would hang the test there.
    std::future<Answer> m_answer;
};

TEST_F(DesktopDialogs, ShowsVideosOfEveryLetterCaseInTheStartFolder)
{
    framework::FileDialogOptions options { "Choose a video to import", m_folder, {},
        { { "Video", { "mp4", "mov", "m4v", "webm" } } }, {} };
    auto* dialog = open(options);
    ASSERT_TRUE(dialog) << "no dialog was shown";
    GtkFileFilter* filter = gtk_file_chooser_get_filter(dialog);
    ASSERT_TRUE(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Video");
    for (const char* name : { "clip.mp4", "Clip.MP4", "talk.MOV", "phone.M4v", "screen.WebM" })
        EXPECT_TRUE(filter_shows(filter, name)) << name;
    // The extension must be the last part and follow a dot: "clip.mp4.part" ends otherwise, and
    // "mp4" is a bare name.
    for (const char* name : { "notes.txt", "clip.mp4.part", "clip.mkv", "mp4" })
        EXPECT_FALSE(filter_shows(filter, name)) << name;
    EXPECT_EQ(current_folder(dialog), m_folder.string());
    EXPECT_EQ(respond(dialog, GTK_RESPONSE_CANCEL), std::nullopt);
}

TEST_F(DesktopDialogs, ADialogStillOpenWhenTheDialogsGoIsClosedAsCancelled)
{
    framework::FileDialogOptions options { "Choose a file", m_folder, {}, {}, {} };
    ASSERT_TRUE(open(options)) << "no dialog was shown";
    // Neither this call nor the wait below runs the main loop, so the asking thread must be
    // released by the reset itself. Only the window's disappearance is given loop time,
    // afterwards.
    m_dialogs.reset();
    ASSERT_EQ(m_answer.wait_for(60s), std::future_status::ready) << "the asking thread still waits";
    EXPECT_EQ(m_answer.get(), std::nullopt);
    EXPECT_TRUE(run_main_loop_until([&] { return shown_dialog(options.title) == nullptr; }))
        << "the dialog is still shown";
}

}
