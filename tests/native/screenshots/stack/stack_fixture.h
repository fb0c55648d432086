/*
 * Gives the stack tests a temporary home, a scripted desktop and the whole program running on
 * them. StackApp builds the application on a thread of its own and runs its loop there, while the
 * test's thread sends commands and blocks for each reply. Tests therefore touch the application
 * from a second thread, which is why EventLog guards its payloads with a mutex and on_main hands
 * work to the loop. An EventLog refers to the application it listens to, so it has to be gone
 * before restart or TearDown destroys that application.
 */
#pragma once

#include "app_fixture.h"
#include "config/app_context.h"
#include "framework/application.h"
#include "framework/facilities/file_drag.h"
#include "framework/hosts/browser/browser_host.h"
#include "platform/sim/sim_desktop.h"
#include "screenshots/capture_stack.h"
#include "shell/command_table.h"
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace tovrenic::screenshots::testing {

namespace fs = std::filesystem;

using shell::testing::read_text;
using shell::testing::write_text;
// A fresh home with its XDG folders per test, removed afterwards; m_folder holds it.
using TempFolderTest = shell::testing::AppTest;

// Two scripted displays side by side: 1920 x 1080 primary (id 1) and 2560 x 1440 pixels at scale
// 1.5 (id 2, logical 1280..2987 x 0..960), the pointer on the second.
inline platform::SimDesktop two_displays(
    std::optional<platform::PixelPoint> cursor = platform::PixelPoint { 4000, 500 })
{
    platform::SimDesktop desktop;
    desktop.displays.push_back({ 1, "A", { 0, 0, 1920, 1080 }, 1.0, true });
    // The pixel rectangle is left, top, right, bottom, so the width is 4480 - 1920 = 2560. Divided
    // by 1.5, the edges 1920 and 4480 become the logical 1280 and 2987.
    desktop.displays.push_back({ 2, "B", { 1920, 0, 4480, 1440 }, 1.5, false });
    desktop.cursor = cursor;
    return desktop;
}

// The whole program's start-up on the browser host and the scripted platform, its loop on a
// thread of its own; commands go through the real dispatcher as a window would send them.
class StackApp {
public:
    StackApp()
    {
        // Shared because both callbacks given to invoke_handler keep a copy, which holds the
        // dispatcher alive after this constructor has returned.
        auto dispatcher = std::make_shared<shell::Dispatcher>(shell::make_dispatcher());
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([&, dispatcher] {
            try {
                auto host = std::make_unique<framework::BrowserHost>(
                    framework::BrowserHostOptions { 0, [](const std::string&) {} });
                framework::ApplicationBuilder builder(config::generate_context());
                // The host is asked for its clipboard and file drag while it is still owned here;
                // build takes it over below, so these calls have to come first.
                builder.facility(host->make_clipboard()).facility(host->make_file_drag());
                builder.setup([](framework::Application& app) { shell::setup_app(app, {}); });
                builder.invoke_handler([dispatcher](framework::Invoke& invoke) { return dispatcher->dispatch(invoke); },
                    [dispatcher](std::string_view name) { return dispatcher->knows(name); });
                m_app = builder.build(std::move(host));
                // Signalled from a posted task and not straight after build, so the constructor
                // goes on only once the loop is really running tasks.
                m_app->host().post([&] { ready.set_value(); });
            } catch (...) {
                ready.set_exception(std::current_exception());
                return;
            }
            m_app->run();
        });
        started.get();
    }

    ~StackApp()
    {
        // The loop has to be told to end before the join, which would otherwise wait forever. The
        // application itself is destroyed after this body, when its thread has finished.
        m_app->exit(0);
        m_thread.join();
    }

    framework::Application& app() { return *m_app; }
    CaptureStack& stack() { return *m_app->state().try_get<CaptureStack>(); }

    framework::InvokeResponse call(const std::string& command, core::Json args, const std::string& label)
    {
        // A promise cannot be copied, so the reply callback holds it through a shared pointer,
        // which also keeps it alive however late the reply comes.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = framework::Payload(std::move(args));
        call.window_label = label;
        call.invoke_key = m_app->invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app->handle_call(std::move(call));
        // Waits without a time limit, so a command that never replies hangs the test.
        return promise->get_future().get();
    }

    // Runs the work on the main thread and waits for it.
    template<typename F> auto on_main(F&& work) -> decltype(work())
    {
        return framework::run_on_main_and_wait(
            false, [this](std::function<void()> queued) { m_app->loop().post(std::move(queued)); },
            std::forward<F>(work));
    }

private:
    std::thread m_thread;
    // Assigned on the program's thread; the constructor's wait makes sure that the tests read it
    // only afterwards.
    std::unique_ptr<framework::Application> m_app;
};

// Every payload one event brought to its target, in order.
class EventLog {
public:
    EventLog(framework::Application& app, const std::string& event, std::optional<std::string> target)
        : m_app(app)
    {
        m_id = app.events().listen(
            event,
            [this](const core::Json& payload) {
                std::lock_guard lock(m_mutex);
                m_payloads.push_back(payload);
            },
            std::move(target));
    }
    ~EventLog() { m_app.events().unlisten(m_id); }

    // Returns a copy, so what a test compares does not change when another event arrives.
    std::vector<core::Json> payloads()
    {
        std::lock_guard lock(m_mutex);
        return m_payloads;
    }

private:
    framework::Application& m_app;
    framework::EventBus::ListenerId m_id { 0 };
    std::mutex m_mutex;
    std::vector<core::Json> m_payloads;
};

// A fresh home, the scripted two-display desktop and the program started on them.
class StackAppTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        // The home, the platform variable and the desktop all have to be in place before start()
        // launches the program on them.
        TempFolderTest::SetUp();
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
        platform::set_sim_desktop(two_displays());
        start();
    }

    void TearDown() override
    {
        // The program's thread has to be finished before the variable and the home are taken away
        // from under it.
        m_app.reset();
        ::unsetenv("TOVRENIC_PLATFORM");
        TempFolderTest::TearDown();
    }

    void start() { m_app = std::make_unique<StackApp>(); }
    void restart()
    {
        // The old program is destroyed first, because assigning a new one directly would start it
        // while the old one still ran. Home and desktop stay, so the second run finds the files
        // the first one saved.
        m_app.reset();
        start();
    }

    fs::path settings_folder() const { return settings(); }
    fs::path screenshots_folder() const { return library_root() / "Screenshots"; }

    // Stack commands come from the stack window, the others from main.
    core::Json json(
        const std::string& command, core::Json args = core::Json::object(), const std::string& label = "capture-stack")
    {
        // An error is recorded as a test failure but does not stop the test: the caller goes on
        // with a null value.
        auto response = m_app->call(command, std::move(args), label);
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            ADD_FAILURE() << command << ": " << failure->message;
        auto* value = std::get_if<core::Json>(&response);
        return value ? *value : core::Json();
    }

    std::string error(
        const std::string& command, core::Json args = core::Json::object(), const std::string& label = "capture-stack")
    {
        auto response = m_app->call(command, std::move(args), label);
        auto* failure = std::get_if<framework::InvokeError>(&response);
        // A command that succeeds by mistake yields this text, so a comparison with the expected
        // message fails readably.
        return failure ? failure->message : "(no error)";
    }

    // Empty when no window with this label exists, which is how the tests see that the stack has
    // closed.
    std::optional<framework::WindowInfo> stack_window() { return m_app->app().windows().get("capture-stack"); }

    std::unique_ptr<StackApp> m_app;
};

}
