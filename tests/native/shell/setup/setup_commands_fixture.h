/*
 * Starts the assembled program for a test and turns a command into a blocking call. call() sends
 * the arguments with a window label and returns the raw response; reply() makes one text of it, so
 * that a test can compare successes and errors alike. The wait has no time limit, so a command
 * that is not answered blocks the test.
 */
#pragma once

#include "../framework/test_support.h"
#include "app_fixture.h"

#include "shell/command_table.h"
#include "shell/setup.h"

#include <future>
#include <memory>
#include <string>

namespace tovrenic::shell::testing {

// The program as start-up assembles it (setup, dispatcher, permission set) with its loop on a
// thread of its own; calls arrive as a window's page sends them.
class SetupCommands : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
        // Shared by the two closures below, which live as long as the running program and so
        // outlast this function.
        auto dispatcher = std::make_shared<Dispatcher>(make_dispatcher());
        m_app = std::make_unique<framework::test_support::RunningApp>(
            config::generate_context(),
            [dispatcher](framework::Invoke& invoke) { return dispatcher->dispatch(invoke); },
            [dispatcher](std::string_view name) { return dispatcher->knows(name); },
            [](framework::Application& app) { setup_app(app, { "tovrenic" }); });
    }
    void TearDown() override
    {
        // The program ends before the variable and the base fixture's set-up are taken away from
        // under it.
        m_app.reset();
        ::unsetenv("TOVRENIC_PLATFORM");
        AppTest::TearDown();
    }

    framework::InvokeResponse call(const std::string& command, core::Json args, const std::string& label = "main")
    {
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = framework::Payload(std::move(args));
        call.window_label = label;
        call.invoke_key = m_app->app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app->app().handle_call(std::move(call));
        return promise->get_future().get();
    }

    std::string reply(
        const std::string& command, core::Json args = core::Json::object(), const std::string& label = "main")
    {
        // Errors get the prefix "error: ", JSON is written compactly, and a binary answer becomes
        // the word bytes without its content.
        auto response = call(command, std::move(args), label);
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return "error: " + failure->message;
        if (auto* value = std::get_if<core::Json>(&response))
            return core::to_compact_json(*value);
        return "bytes";
    }

    framework::WindowInfo window(const std::string& label)
    {
        // An unknown label gives a default WindowInfo, so a missing window shows up as a failed
        // comparison.
        return m_app->app().windows().get(label).value_or(framework::WindowInfo {});
    }

    std::unique_ptr<framework::test_support::RunningApp> m_app;
};

}
