#pragma once

#include "app_fixture.h"

#include "config/app_context.h"
#include "framework/facilities/global_shortcuts.h"
#include "framework/facilities/tray.h"
#include "shell/setup.h"
#include "shell/startup.h"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::shell::testing {

// The program as start-up assembles it (facilities with their handlers, dispatcher, setup) on the
// browser host, its loop on a thread of its own as the main thread. `setup` replaces the setup step.
class Program {
public:
    struct Options {
        std::function<std::unique_ptr<framework::Host>()> make_host;
        std::function<void(framework::Application&)> setup;
    };

    explicit Program(Options options = {})
    {
        if (!options.make_host) {
            options.make_host = [] {
                return std::make_unique<framework::BrowserHost>(
                    framework::BrowserHostOptions { 0, [](const std::string&) {} });
            };
        }
        if (!options.setup)
            options.setup = [](framework::Application& app) { setup_app(app, { "tovrenic" }); };
        auto ready = std::make_shared<std::promise<void>>();
        auto started = ready->get_future();
        m_thread = std::thread([this, options = std::move(options), ready] {
            StartOptions start_options;
            start_options.make_host = options.make_host;
            start_options.generate_context = config::generate_context;
            start_options.setup = [this, setup = options.setup, ready](framework::Application& app) {
                try {
                    setup(app);
                } catch (...) {
                    ready->set_exception(std::current_exception());
                    throw;
                }
                m_app = &app;
                ready->set_value();
            };
            m_exit_code = start(std::move(start_options));
        });
        try {
            started.get();
        } catch (...) {
            m_thread.join();
            throw;
        }
    }

    ~Program() { stop(); }

    framework::Application& app() { return *m_app; }
    framework::VirtualGlobalShortcuts& shortcuts() { return *m_app->facility<framework::VirtualGlobalShortcuts>(); }
    framework::RecordingTray& tray() { return *m_app->facility<framework::RecordingTray>(); }

    // Runs `work` on the main thread after what is queued there, and waits for it.
    void on_main(const std::function<void()>& work)
    {
        std::promise<void> done;
        m_app->loop().post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Waits until the main thread has done what is queued there now.
    void settle()
    {
        on_main([] {});
    }

    void press(const std::string& accelerator)
    {
        shortcuts().press(accelerator);
        settle();
    }
    void pick(const std::string& id)
    {
        tray().pick(id);
        settle();
    }

    // A page's call from the window `label`: the reply as compact JSON, or "error: " and the text.
    std::string reply(const std::string& command, core::Json args, const std::string& label = "main")
    {
        std::promise<framework::InvokeResponse> answered;
        framework::Call call;
        call.command = command;
        call.payload = framework::Payload(std::move(args));
        call.window_label = label;
        call.invoke_key = m_app->invoke_key();
        call.reply = [&](framework::InvokeResponse response) { answered.set_value(std::move(response)); };
        m_app->handle_call(std::move(call));
        auto response = answered.get_future().get();
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return "error: " + failure->message;
        return core::to_compact_json(std::get<core::Json>(response));
    }

    bool visible(const std::string& label) const
    {
        auto info = m_app->windows().get(label);
        return info && info->visible;
    }

    // Ends the program unless it has ended itself, and answers its exit status.
    int stop()
    {
        if (m_thread.joinable()) {
            if (m_app && !m_exited)
                m_app->loop().post([app = m_app] { app->exit(0); });
            m_thread.join();
        }
        return m_exit_code;
    }
    // Waits for the program to end by itself.
    int wait_for_exit()
    {
        m_exited = true;
        return stop();
    }

private:
    std::thread m_thread;
    framework::Application* m_app { nullptr };
    bool m_exited { false };
    int m_exit_code { -1 };
};

// The events a window hears, each as its name, a space and its compact payload, in order.
class Heard {
public:
    Heard(framework::Application& app, const std::string& label, const std::vector<std::string>& events)
    {
        for (const auto& event : events) {
            app.events().listen(
                event,
                [log = m_log, event](const core::Json& payload) {
                    std::lock_guard lock(log->mutex);
                    log->heard.push_back(event + " " + core::to_compact_json(payload));
                },
                label);
        }
    }

    std::vector<std::string> take()
    {
        std::lock_guard lock(m_log->mutex);
        return std::exchange(m_log->heard, {});
    }

private:
    struct Log {
        std::mutex mutex;
        std::vector<std::string> heard;
    };
    // Shared with the listeners, which live as long as the program.
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
};

using ProgramTest = SimAppTest;

}
