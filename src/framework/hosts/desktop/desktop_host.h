#pragma once

#include "framework/host.h"

#include <memory>
#include <string>

namespace tovrenic::framework {

struct DesktopHostOptions {
    // Where the shared web context keeps its storage (local storage, cookies) and its caches;
    // empty means "<local application-data folder>/<identifier>/webkit" for the storage and
    // "<cache folder>/<identifier>/webkit" for the caches.
    std::string data_folder;
    // Test runs only: serve a control address on 127.0.0.1 that lists the windows and runs
    // script in them, and print it as the first line of standard output.
    bool test_control { false };
    // End the loop as an exit when the process gets SIGINT or SIGTERM, so the web processes
    // are let go of in order.
    bool exit_on_signals { false };
};

// Real windows: one GTK window with one WebKitGTK web view per label, all sharing one web
// context. The page, its assets and calls travel on the "tovrenic" URI scheme, local files over
// loopback HTTP (AssetServer); remote pages that the permission set names call through a script
// message handler.
class DesktopHost : public Host {
public:
    // Throws AppError when there is no display to open windows on.
    explicit DesktopHost(DesktopHostOptions options = {});
    ~DesktopHost() override;

    std::string_view name() const override { return "desktop"; }

    void post(std::function<void()> work) override;
    bool on_main_thread() const override;
    void quit(int exit_code) override;

    void create(const WindowAttributes& attributes, WindowInfo& info) override;
    void update(const WindowInfo& info) override;
    void destroy(const WindowInfo& info) override;
    void evaluate_script(const WindowInfo& info, const std::string& script) override;
    void clear_website_data(const WindowInfo& info) override;
    bool holds_own_website_data() const override;
    LogicalRect screen_area() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    void begin_move(const std::string& label) override;

    void deliver(const std::string& window_label, const std::string& event, const core::Json& payload,
        const std::optional<std::string>& target) override;

    std::unique_ptr<Clipboard> make_clipboard() override;
    std::unique_ptr<FileDialogs> make_file_dialogs() override;
    std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GlobalShortcuts::Handler handler) override;
    std::unique_ptr<Tray> make_tray(Tray::PickHandler on_pick) override;
    std::unique_ptr<FileDrag> make_file_drag() override;

    void attach(Application& app) override;
    int run_loop() override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The origin the program's own page is served from.
inline constexpr std::string_view kDesktopOrigin = "tovrenic://localhost";

}
