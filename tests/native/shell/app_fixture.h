/*
 * Gives shell tests a home folder of their own and a way to run the application inside it. SetUp
 * creates the folder and points the environment at it, the path helpers name places below it, and
 * run_app builds the application on a browser host and runs it to its end. Files that the
 * application should find at start-up must be written before run_app. A derived fixture that
 * overrides SetUp or TearDown has to call the base version too.
 */
#pragma once

#include "read_text.h"
#include "config/app_context.h"
#include "core/app_error.h"
#include "error_of.h"
#include "framework/application.h"
#include "framework/hosts/browser/browser_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tovrenic::shell::testing {

namespace fs = std::filesystem;

using test_support::read_text;

// Creates missing parent folders and replaces earlier content. The stream is a temporary, so the
// file is closed before the function returns.
inline void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

using test_support::error_of;

// A fresh HOME with its XDG folders per test, and the program's framework on the browser host.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        // Names of parameterised tests contain slashes, which would make nested folders:
        // "Actions/ShortcutPresses" becomes "Actions-ShortcutPresses".
        for (auto& c : name) {
            if (c == '/')
                c = '-';
        }
        // The process id keeps test programs that run at the same time apart, and the test name
        // separates the tests within one.
        m_folder = fs::temp_directory_path() / ("tovrenic-shell-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_folder);
        m_home = m_folder / "home";
        fs::create_directories(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / ".local" / "share").c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", (m_home / "Videos").c_str(), 1);
    }

    void TearDown() override
    {
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not fail the test.
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    fs::path settings() const { return m_home / ".config" / "com.tovrenic.desktop"; }
    fs::path local_data() const { return m_home / ".local" / "share" / "com.tovrenic.desktop"; }
    fs::path cache() const { return m_home / ".cache" / "com.tovrenic.desktop"; }
    fs::path library_root() const { return m_home / "Videos" / "Tovrenic"; }

    // Runs `body` on the main thread once the loop is ready; the loop ends after the work the
    // body queued, unless `ends_itself`, when the body (or what it starts) calls exit.
    int run_app(const std::function<void(framework::Application&)>& body, bool ends_itself = false)
    {
        auto host
            = std::make_unique<framework::BrowserHost>(framework::BrowserHostOptions { 0, [](const std::string&) {} });
        // Kept before ownership moves into build, so the body can still reach the host while the
        // application runs.
        m_host = host.get();
        framework::ApplicationBuilder builder(config::generate_context());
        builder.facility(
            host->make_global_shortcuts([](framework::Application&, const std::string&, framework::ShortcutState) {}));
        std::string failure;
        builder.setup([&](framework::Application& app) {
            try {
                body(app);
            } catch (const std::exception& error) {
                // The message is kept and reported after the loop has ended. A failure also forces
                // the exit below, even with ends_itself, because a body that threw may never have
                // arranged its own.
                failure = error.what();
            }
            if (!ends_itself || !failure.empty())
                app.loop().post([&app] { app.exit(0); });
        });
        auto app = builder.build(std::move(host));
        int code = app->run();
        EXPECT_EQ(failure, "");
        m_host = nullptr;
        return code;
    }

    fs::path m_folder;
    fs::path m_home;
    // Not owned, and null outside run_app.
    framework::BrowserHost* m_host { nullptr };
};

// As AppTest, on the scripted platform.
class SimAppTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
    }
    void TearDown() override
    {
        ::unsetenv("TOVRENIC_PLATFORM");
        // The variable is cleared first, so later tests in the same process do not inherit the
        // scripted platform.
        AppTest::TearDown();
    }
};

}
