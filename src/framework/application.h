#pragma once

#include "framework/app_context.h"
#include "framework/asset_scope.h"
#include "framework/content_policy.h"
#include "framework/events.h"
#include "framework/facilities/facility.h"
#include "framework/host.h"
#include "framework/invoke.h"
#include "framework/state_registry.h"
#include "framework/windows.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::framework {

enum class RunEventKind {
    Ready,
    ExitRequested,
    Exit,
};

struct RunEvent {
    RunEventKind kind;
    int exit_code { 0 };
};

// Answers true when it took the call (it then replies, and may move from the record),
// false for an unknown name without replying.
using CommandHandler = std::function<bool(Invoke&)>;
// Whether the handler knows a command name (exact, byte for byte).
using CommandLookup = std::function<bool(std::string_view name)>;
// Runs once on the main thread when the loop is ready; a throw ends start-up.
using SetupHook = std::function<void(Application&)>;
using RunEventHandler = std::function<void(Application&, const RunEvent&)>;
// Answers false to keep the window open.
using CloseRequestHandler = std::function<bool(Application&, const std::string& label)>;

// One call as a host received it, before any check.
struct Call {
    std::string command;
    Payload payload;
    Headers headers;
    std::string window_label;
    CallOrigin origin;
    std::optional<std::string> invoke_key;
    ReplyChannel::Sink reply;
};

class Application {
public:
    Application(AppContext context, std::string invoke_key, std::unique_ptr<Host> host,
        std::vector<std::unique_ptr<Facility>> facilities, SetupHook setup, CommandHandler handler,
        CommandLookup knows);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppContext& context() const { return m_context; }
    const std::string& invoke_key() const { return m_invoke_key; }
    Host& host() { return *m_host; }
    MainLoop& loop() { return *m_host; }
    Windows& windows() { return *m_windows; }
    EventBus& events() { return *m_events; }
    StateRegistry& state() { return m_state; }
    AssetScope& asset_scope() { return m_asset_scope; }
    PermissionSet& permissions() { return m_context.permissions; }
    ContentPolicy& content_policy() { return m_content_policy; }

    template<typename T>
    T* facility() const
    {
        for (const auto& facility : m_facilities) {
            if (auto* found = dynamic_cast<T*>(facility.get()))
                return found;
        }
        return nullptr;
    }
    std::vector<std::string> facility_names() const;

    // Runs the host's loop until exit; answers the exit status.
    int run(RunEventHandler on_event = {});
    void exit(int code);
    // Ends the loop; the caller of run() then starts the program anew (see restart_requested).
    void restart();
    bool restart_requested() const { return m_restart_requested; }
    // The window asked to close (the user, or its page): the close handler may keep it.
    void request_close(const std::string& label);
    void on_close_requested(const std::string& label, CloseRequestHandler handler);

    // For hosts: checks the invoke key, the name and the permission set, then runs the call on
    // the main thread.
    void handle_call(Call call);
    // For hosts: the loop is running; runs the setup hook once. False when setup failed
    // (its text is on standard error and the loop is ending).
    bool loop_ready();
    // Whether a page of this window and origin gets the bridge at all.
    bool page_gets_bridge(const std::string& window_label, const CallOrigin& origin) const;

private:
    void run_on_main(Invoke invoke);
    void run_framework_operation(const Invoke& invoke);
    std::string page_event_name(const Invoke& invoke) const;
    void send_run_event(RunEventKind kind, int exit_code = 0);

    AppContext m_context;
    std::string m_invoke_key;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<Windows> m_windows;
    std::unique_ptr<EventBus> m_events;
    StateRegistry m_state;
    AssetScope m_asset_scope;
    ContentPolicy m_content_policy;
    std::vector<std::unique_ptr<Facility>> m_facilities;
    SetupHook m_setup;
    CommandHandler m_handler;
    CommandLookup m_knows;
    RunEventHandler m_on_event;
    bool m_setup_ran { false };
    std::atomic<bool> m_restart_requested { false };
    std::mutex m_close_mutex;
    std::map<std::string, CloseRequestHandler> m_close_handlers;
};

// Assembles an application: facilities in the order they are registered, the setup hook,
// the command handler. Makes the invoke key when constructed.
class ApplicationBuilder {
public:
    explicit ApplicationBuilder(AppContext context);

    AppContext& context() { return m_context; }
    const std::string& invoke_key() const { return m_invoke_key; }
    ApplicationBuilder& facility(std::unique_ptr<Facility> facility);
    ApplicationBuilder& setup(SetupHook hook);
    // Names the handler does not know are answered "Command <name> not found" before the
    // permission check; known names must pass it.
    ApplicationBuilder& invoke_handler(CommandHandler handler, CommandLookup knows);
    // Creates the configured windows; throws AppError with the host's message.
    std::unique_ptr<Application> build(std::unique_ptr<Host> host);

private:
    AppContext m_context;
    std::string m_invoke_key;
    std::vector<std::unique_ptr<Facility>> m_facilities;
    SetupHook m_setup;
    CommandHandler m_handler;
    CommandLookup m_knows;
};

std::string not_found_text(std::string_view command);

}
