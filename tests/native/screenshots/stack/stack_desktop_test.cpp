/*
 * Runs the program's real start-up on an X server and checks what other programs would see: the
 * window's frame on screen and a file dragged out of a card. The application occupies the main
 * thread, so each test body runs on a second thread, posts work to the loop where it must happen
 * on the main thread, and polls for results. Results are stored in variables outside the run and
 * checked mostly after it, once the second thread has been joined. Without a display, a monitor or
 * a working host the tests are skipped.
 */
#include "stack_fixture.h"

#include "framework/hosts/desktop/desktop_host.h"
#include "keyboard_lock.h"
#include "platform/png_image.h"
#include "platform/window.h"
#include "screenshots/capture_drag.h"
#include "screenshots/capture_stack_commands.h"
#include "screenshots/capture_stack_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;
using namespace std::chrono_literals;

namespace {

// Waits up to ten seconds for the X server to show a window of that title, and answers its frame
// once `settled` accepts it.
std::optional<platform::PixelRect> frame_of(
    const std::string& title, const std::function<bool(const platform::PixelRect&)>& settled = {})
{
    // The frame is kept across rounds, so when time runs out the last one seen is returned even if
    // `settled` never accepted it. The caller's comparison then shows where the window really was;
    // an empty result means that no such window was ever found.
    std::optional<platform::PixelRect> frame;
    // A long bound: a busy machine may take many seconds to map and place a window.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto id : platform::enum_top_level_windows()) {
            if (platform::window_title(id) == title)
                frame = platform::window_frame_bounds(id);
        }
        if (frame && (!settled || settled(*frame)))
            return frame;
        std::this_thread::sleep_for(50ms);
    }
    return frame;
}

bool xdotool(const std::string& arguments)
{
    // A nonzero exit status, such as the one the shell gives when the tool is not installed,
    // counts as failure.
    return std::system(("xdotool " + arguments).c_str()) == 0;
}

platform::PixelRect expected_frame(const platform::MonitorRecord& monitor, StackCorner corner)
{
    // Uses the program's own layout functions, so the tests check that the real window ends up
    // where the layout says, not the layout's numbers. The placement holds a size while a frame
    // holds edges, hence the sums.
    auto rect = stack_window_rect(platform::display_logical_bounds(monitor.id), corner, false, std::nullopt);
    auto pixels = stack_pixel_placement(rect, monitor.scale);
    return { pixels.x, pixels.y, pixels.x + int32_t(pixels.width), pixels.y + int32_t(pixels.height) };
}

// The real program's start-up on the desktop host and the test X server.
class StackOnTheDesktop : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ::unsetenv("TOVRENIC_PLATFORM");
        // A skip in SetUp returns at once and keeps the test body from running, so the bodies may
        // rely on a monitor and a host being there.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X server";
        m_monitors = platform::enumerate_monitors();
        if (m_monitors.empty())
            GTEST_SKIP() << "the X server has no monitor";
        try {
            m_host = std::make_unique<framework::DesktopHost>(
                framework::DesktopHostOptions { (m_folder / "webkit").string() });
        } catch (const core::AppError& error) {
            GTEST_SKIP() << error.what();
        }
    }

    // Runs start-up, then `before` on the main thread and `test` on a thread of its own; the
    // program ends when `test` returns.
    void run(const std::function<void(framework::Application&)>& before,
        const std::function<void(framework::Application&)>& test)
    {
        framework::ApplicationBuilder builder(config::generate_context());
        // The file drag has to be made before build() takes the host over. After that m_host is
        // empty, so a test can call run only once.
        builder.facility(m_host->make_file_drag());
        std::thread tester;
        builder.setup([&](framework::Application& app) {
            shell::setup_app(app, { "tovrenic" });
            before(app);
            // The thread starts only after start-up and `before` are done, so `test` finds a
            // complete application. A failed ASSERT inside `test` leaves just that function; the
            // exit below is still posted and the loop ends.
            tester = std::thread([&] {
                test(app);
                app.loop().post([&app] { app.exit(0); });
            });
        });
        auto app = builder.build(std::move(m_host));
        app->run();
        // Joining makes plain variables written by `test` readable afterwards without a lock, and
        // the captured references stay valid until then.
        tester.join();
    }

    ScreenshotCard screenshot(const std::string& name)
    {
        auto path = library_root() / "Screenshots" / name;
        platform::RgbaImage image { 8, 8, std::vector<uint8_t>(8 * 8 * 4, 180) };
        write_text(path, platform::encode_png(image));
        return { path, 8, 8 };
    }

    std::vector<platform::MonitorRecord> m_monitors;
    std::unique_ptr<framework::DesktopHost> m_host;
};

TEST_F(StackOnTheDesktop, TheStackShowsInTheChosenCornerOfTheCapturesDisplayAndFollowsTheSetting)
{
    test_support::KeyboardLock input;
    // Takes the last monitor, so that with several monitors the stack has to follow the capture's
    // display and not simply open on the first one.
    const auto& monitor = m_monitors.back();
    std::optional<platform::PixelRect> right;
    std::optional<platform::PixelRect> left;
    run([](framework::Application&) {},
        [&](framework::Application& app) {
            push_screenshot_card(app, screenshot("corner.png"), monitor.id);
            right = frame_of("Captures");
            framework::run_on_main_and_wait(
                false, [&](std::function<void()> work) { app.loop().post(std::move(work)); },
                [&] {
                    save_capture_stack_settings(app, capture_stack_of(app), { StackCorner::BottomLeft, 0 });
                });
            // The window already exists in the right corner, so waiting for the title alone would
            // return the old frame. The wait ends when the frame equals the wanted one.
            auto wanted = expected_frame(monitor, StackCorner::BottomLeft);
            left = frame_of("Captures", [&](const platform::PixelRect& frame) { return frame == wanted; });
        });
    ASSERT_TRUE(right) << "no window titled Captures";
    EXPECT_EQ(*right, expected_frame(monitor, StackCorner::BottomRight));
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, expected_frame(monitor, StackCorner::BottomLeft));
}

// Another program's window that takes dropped files, as a file manager's folder would.
struct DropTarget {
    GtkWidget* window { nullptr };
    std::mutex mutex;
    std::vector<std::string> uris;
    GdkDragAction action { GdkDragAction(0) };
    std::atomic<bool> dropped { false };

    // GTK calls this as a plain C function, so it is static and gets its object through the user
    // pointer. `dropped` is set last, after the lock is released; whoever sees it true finds the
    // addresses and the action filled in.
    static void received(
        GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer user)
    {
        auto* target = static_cast<DropTarget*>(user);
        {
            std::lock_guard lock(target->mutex);
            // Gives null when the data holds no URIs; otherwise the list ends with a null entry
            // and belongs to the caller, who must free it.
            if (gchar** list = gtk_selection_data_get_uris(data)) {
                for (auto** uri = list; *uri; ++uri)
                    target->uris.push_back(*uri);
                g_strfreev(list);
            }
            target->action = gdk_drag_context_get_selected_action(context);
        }
        // Reports success to the drag's source without asking it to delete the data, which the
        // third argument would do for a move.
        gtk_drag_finish(context, TRUE, FALSE, time);
        target->dropped = true;
    }

    void open(int x, int y)
    {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "Drop here");
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
        gtk_window_move(GTK_WINDOW(window), x, y);
        // Both copy and move are accepted, so a copy in the result is not forced by the target.
        // With the default handling GTK answers motion and drop and fetches the data itself, which
        // leaves only the received signal to handle.
        gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        gtk_drag_dest_add_uri_targets(window);
        g_signal_connect(window, "drag-data-received", G_CALLBACK(received), this);
        gtk_widget_show_all(window);
    }
};

TEST_F(StackOnTheDesktop, ACardsFileIsDroppedOnAnotherWindowAsACopyOfItsUri)
{
    test_support::KeyboardLock input;
    const auto& monitor = m_monitors.front();
    auto shot = screenshot("dragged.png");
    // Must outlive the run, because the signal handler holds its address.
    DropTarget target;
    bool replied = false;
    run([&](framework::Application&) { target.open(monitor.left + 100, monitor.top + 100); },
        [&](framework::Application& app) {
            push_screenshot_card(app, shot, monitor.id);
            auto stack = frame_of("Captures");
            auto drop = frame_of("Drop here");
            ASSERT_TRUE(stack && drop);
            auto id = capture_stack_of(app).lock()->cards.back().capture.id;
            int sx = (stack->left + stack->right) / 2;
            int sy = (stack->top + stack->bottom) / 2;
            int tx = (drop->left + drop->right) / 2;
            int ty = (drop->top + drop->bottom) / 2;
            // The button goes down over the card first, so that the drag starts while it is held.
            ASSERT_TRUE(xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 1"));
            framework::run_on_main_and_wait(
                false, [&](std::function<void()> work) { app.loop().post(std::move(work)); },
                [&] { drag_capture(app, capture_stack_of(app), "capture-stack", id); });
            // Reached before the pointer moves, so drag_capture must return without waiting for
            // the drop.
            replied = true;
            // Let the main thread start the drag before the pointer travels.
            framework::run_on_main_and_wait(
                false, [&](std::function<void()> work) { app.loop().post(std::move(work)); }, [] {});
            // The pointer travels in ten short steps so that the windows see motion on the way.
            // Dividing last makes step 10 land exactly on the target: from 1000 to 400, step 1
            // gives 940 and step 10 gives 400.
            for (int step = 1; step <= 10; ++step) {
                int x = sx + (tx - sx) * step / 10;
                int y = sy + (ty - sy) * step / 10;
                xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
                std::this_thread::sleep_for(50ms);
            }
            xdotool("mouseup 1");
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!target.dropped && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
        });
    EXPECT_TRUE(replied);
    ASSERT_TRUE(target.dropped) << "nothing was dropped on the other window";
    std::lock_guard lock(target.mutex);
    // The URI is newly allocated and has to be freed with g_free.
    gchar* uri = g_filename_to_uri(shot.path.c_str(), nullptr, nullptr);
    EXPECT_EQ(target.uris, std::vector<std::string> { uri });
    g_free(uri);
    EXPECT_EQ(target.action, GDK_ACTION_COPY);
    // The drop was a copy, so the screenshot must still be in its place.
    EXPECT_TRUE(fs::exists(shot.path));
}

}
