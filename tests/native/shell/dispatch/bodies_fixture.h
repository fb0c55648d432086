/*
 * Runs shell commands inside a started app whose home, config, data and videos folders all lie in
 * a throwaway directory. The home is prepared first, then the dispatcher, then the app, and the
 * app's setup step fills the state that command bodies use. Each request takes one path: json() or
 * error() wraps the arguments, call() hands them to the app and blocks for the reply, and the
 * wrapper picks out the kind of reply the test wants.
 */
#pragma once

#include "../../framework/test_support.h"

#include "config/app_context.h"
#include "library/library.h"
#include "shell/command_table.h"
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace tovrenic::shell::testing {

namespace fs = std::filesystem;

/* The process id keeps parallel test processes apart. Tests in the same process share the path, so
   the old folder is removed first and nothing carries over. */
inline fs::path fresh_home()
{
    auto home = fs::temp_directory_path() / ("tovrenic-bodies-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_VIDEOS_DIR", (home / "Videos").c_str(), 1);
    return home;
}

class CommandBodiesInTheApp : public ::testing::Test {
protected:
    /* Member order matters: fresh_home() must set the environment variables before
       generate_context() and setup_app() run, so m_home is declared first. */
    CommandBodiesInTheApp()
        : m_home(fresh_home())
        , m_dispatcher(std::make_shared<Dispatcher>(make_dispatcher()))
        , m_app(config::generate_context(), [d = m_dispatcher](framework::Invoke& invoke) { return d->dispatch(invoke); },
              [d = m_dispatcher](std::string_view name) { return d->knows(name); },
              [](framework::Application& app) { setup_app(app, {}); })
    {
    }

    ~CommandBodiesInTheApp() override { fs::remove_all(m_home); }

    framework::InvokeResponse call(const std::string& command, framework::Payload payload = {}, std::string label = "main")
    {
        /* The reply callback shares ownership of the promise, so it stays valid whichever thread
           answers. */
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = std::move(payload);
        call.window_label = std::move(label);
        /* The key is taken from the running app itself, so the call carries the one this instance
           holds. */
        call.invoke_key = m_app.app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app.app().handle_call(std::move(call));
        return promise->get_future().get();
    }

    core::Json json(const std::string& command, core::Json args = core::Json::object())
    {
        auto response = call(command, framework::Payload(std::move(args)));
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            ADD_FAILURE() << command << ": " << failure->message;
        /* A failed command gives null here, which a comparison with nullptr would accept; the
           ADD_FAILURE above still fails the test. A bytes reply also gives null, without a
           failure. */
        auto* value = std::get_if<core::Json>(&response);
        return value ? *value : core::Json();
    }

    std::string error(const std::string& command, core::Json args = core::Json::object())
    {
        auto response = call(command, framework::Payload(std::move(args)));
        auto* failure = std::get_if<framework::InvokeError>(&response);
        /* The marker lets a comparison with an expected message fail readably when the command
           succeeds. */
        return failure ? failure->message : "(no error)";
    }

    library::Library& library() { return *m_app.app().state().try_get<library::Library>(); }

    fs::path m_home;
    std::shared_ptr<Dispatcher> m_dispatcher;
    framework::test_support::RunningApp m_app;
};

}
