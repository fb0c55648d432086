#pragma once

// The desktop host's shared state, for its own files only (it names GTK and WebKit types).

#include "framework/hosts/desktop/desktop_host.h"
#include "framework/windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::framework {

class Application;
class AssetServer;
class TestControl;

// One GTK window and its web view.
struct NativeWindow {
    DesktopHost::State* host { nullptr };
    WindowInfo applied;
    bool resizable { true };
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    WebKitUserContentManager* content { nullptr };
    // Events the current page listens to; emptied when another page is committed.
    std::set<std::string> listening;
    // The origins whose pages get the bridge scripts added so far.
    std::set<std::string> bridged_origins;
    // The geometries asked of the window system and not reported back yet, after the geometry the
    // window had before the first of them. A window manager answers an ask in steps (openbox moves
    // the window, then resizes it): until the last ask is reported, a report whose place and size
    // are each one of these is a step on the way and older news. Any other report is the window
    // manager's own answer or the user's doing, and ends the wait.
    std::vector<GdkRectangle> asked;
    // A report that came before the window manager showed the window's frame waits for that: the
    // checks made so far, and whether one is due.
    int placed_checks { 0 };
    bool placed_check_due { false };
    // The last button press on the window, kept for a move the page starts from it; `held` until
    // that button is released.
    struct Press {
        guint button { 0 };
        double root_x { 0 };
        double root_y { 0 };
        guint32 time { 0 };
        bool held { false };
    };
    Press last_press;
    // The window stands out of the window manager's hands (override-redirect), so the host itself
    // moves it after the pointer while the page's move lasts: the timer that follows the pointer.
    bool self_placed { false };
    guint move_follow { 0 };
    // The web view is shown once its page has started loading, or after kFirstShowLimit without
    // that; the window shows its background until then. WebKit's paint of a view whose web process
    // is up but has not painted yet blocks the main thread for half a second, and with it the page's
    // own start.
    bool view_pending { false };
    guint view_fallback { 0 };
};

struct DesktopHost::State {
    DesktopHostOptions options;
    std::thread::id main_thread;
    GMainLoop* loop { nullptr };
    int exit_code { 0 };
    bool quit_requested { false };
    Application* app { nullptr };
    WebKitWebContext* context { nullptr };
    // For windows that keep their website data apart; made when the first such window opens.
    WebKitWebContext* separate_context { nullptr };
    std::filesystem::path data_folder;
    // Where WebKit's caches go: what can be fetched or made again.
    std::filesystem::path cache_folder;
    // By instance: a window that is being replaced under the same label lives on until its
    // queued destroy runs.
    std::map<uint64_t, std::unique_ptr<NativeWindow>> windows;
    std::map<std::string, uint64_t> current;
    std::unique_ptr<TestControl> control;
    // The asset scope's files for the program's own page, over loopback HTTP.
    std::unique_ptr<AssetServer> assets;
    // File dialogs being shown; while there is one, no window of the program is kept above others,
    // so none covers the dialog.
    int open_dialogs { 0 };
    // The display server's time of the latest global shortcut press; 0 before the first.
    guint32 shortcut_time { 0 };

    // Work posted to the main thread and not run yet. Once the loop has ended nothing runs it: what
    // is queued then, or posted later, is dropped at once, so that a thread waiting on it hears so
    // instead of waiting for ever (a thread that the program's end joins, for one). Each queued
    // piece shares the list, which so outlives the host if GLib keeps the piece longer.
    struct Posted;
    struct PostedList {
        std::mutex mutex;
        bool loop_ended { false };
        std::set<Posted*> waiting;
    };
    struct Posted {
        std::shared_ptr<PostedList> list;
        std::function<void()> work;
    };
    std::shared_ptr<PostedList> posted { std::make_shared<PostedList>() };

    bool on_main() const { return std::this_thread::get_id() == main_thread; }
    void post(std::function<void()> work);
    // On the main thread once the loop has returned.
    void drop_posted_work();
    NativeWindow* find(const std::string& label);
    NativeWindow* find(uint64_t instance);

    // Runs work on the main thread and answers its result; on the main thread it runs at once.
    template<typename F> auto on_main_wait(F&& work) -> decltype(work())
    {
        return run_on_main_and_wait(
            on_main(), [this](std::function<void()> queued) { post(std::move(queued)); }, std::forward<F>(work));
    }
};

// Counts a file dialog shown (true) or gone (false), on the main thread. The first one takes every
// always-on-top window of the program off the top; the last one puts them back.
void note_dialog_shown(DesktopHost::State& state, bool shown);

// Keeps the time of an action of the person's that GTK did not see (a global shortcut press), on the
// main thread: a window shown or focused after it is presented with it, so the window manager lets it
// take the keyboard from the program the person was in.
void note_user_time(DesktopHost::State& state, guint32 time);

// The window a GTK window or web view belongs to; null once it is being destroyed.
NativeWindow* native_window_of(gpointer object);

// The X11 window behind a realised GTK window; 0 before it is realised.
uint64_t x11_window_id(NativeWindow& window);

// Serves the test-only control address (DesktopHostOptions::test_control).
class TestControl {
public:
    explicit TestControl(DesktopHost::State& state);
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    // "control: http://127.0.0.1:<port>/control/<secret>/"
    std::string control_line() const;

    struct Server;

private:
    std::unique_ptr<Server> m_server;
    std::thread m_thread;
};

}
