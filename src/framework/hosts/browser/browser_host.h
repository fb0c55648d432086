#pragma once

#include "framework/host.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tovrenic::framework {

struct BrowserHostOptions {
    // 0 picks a free port.
    int port { 0 };
    // Receives the control line ("control: http://127.0.0.1:<port>/control/<secret>/") when the
    // loop starts; by default it is the first line on standard output.
    std::function<void(const std::string&)> announce;
    // End the loop as an exit when the process gets SIGINT or SIGTERM (for the program, not tests).
    bool exit_on_signals { false };
    // When set, a second line follows the control line: "<label>: <page address of that window>",
    // which a person can open in a browser.
    std::string announced_window {};
};

// Serves the program's pages, calls and events over HTTP on 127.0.0.1 to a browser that a
// driver points at each window's page. Its HTTP server percent-decodes every header value once,
// so a driver sends "%" in a header value as "%25" (the bridge does). Besides the fixed contract,
// `POST <control>windows/<label>/close` asks a window to close the way its close button would. Windows are virtual: their geometry and visibility are
// recorded and announced on the control stream.
class BrowserHost : public Host {
public:
    explicit BrowserHost(BrowserHostOptions options = {});
    ~BrowserHost() override;

    std::string_view name() const override { return "browser"; }

    void post(std::function<void()> work) override;
    bool on_main_thread() const override;
    void quit(int exit_code) override;

    void create(const WindowAttributes& attributes, WindowInfo& info) override;
    void update(const WindowInfo& info) override;
    void destroy(const WindowInfo& info) override;

    void deliver(const std::string& window_label, const std::string& event, const core::Json& payload,
        const std::optional<std::string>& target) override;
    // A page of the window holds its event stream open.
    bool reaches(const std::string& window_label) const override;

    std::unique_ptr<Clipboard> make_clipboard() override;
    std::unique_ptr<FileDialogs> make_file_dialogs() override;
    std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GlobalShortcuts::Handler handler) override;

    void attach(Application& app) override;
    int run_loop() override;

    int port() const { return m_port; }
    std::string origin() const;
    std::string control_url() const;
    // The page address of an open window, with its fragment; empty when it is not open.
    std::string page_url(const std::string& label) const;

    struct Server;

private:
    void stop();

    BrowserHostOptions m_options;
    std::thread::id m_main_thread;
    std::unique_ptr<Server> m_server;
    std::thread m_server_thread;
    int m_port { 0 };
    std::atomic<bool> m_quit { false };
    std::atomic<int> m_exit_code { 0 };
};

}
