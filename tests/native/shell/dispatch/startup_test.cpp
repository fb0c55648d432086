/*
 * Drives start() through its whole life: building the configuration, running setup, ending the
 * loop, draining commands and restarting. Each case fills StartOptions with a quiet host and small
 * callbacks, then checks the exit code, the error output or what setup saw. Cases that hold a
 * command running do so in a forked child, and the parent judges by the exit status. The restart
 * case also passes a marker file path through the environment to the program started anew. One
 * last case checks the updater's settings on its own.
 */
#include "shell/startup.h"

#include "config/app_context.h"
#include "core/app_error.h"
#include "framework/facilities/url_opener.h"
#include "framework/hosts/browser/browser_host.h"
#include "shell/command_tasks.h"
#include "shell/update_settings.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

// The host gets a callback that ignores the string passed to it.
std::unique_ptr<framework::Host> quiet_host()
{
    return std::make_unique<framework::BrowserHost>(framework::BrowserHostOptions { 0, [](const std::string&) { } });
}

TEST(Startup, BuildsTheConfigurationOnAnEightMebibyteStack)
{
    size_t stack = 0;
    // The size is written through a reference to a local variable, so the function must finish the
    // callback before it returns.
    run_on_large_stack([&] {
        pthread_attr_t attributes;
        // Asks about the thread that is running the callback, not the one that started it; the
        // attributes it fills must be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, AConfigurationFailureExitsWith101)
{
    StartOptions options;
    options.make_host = quiet_host;
    // The exception must not leave start(): it becomes exit code 101 and one line on the error
    // output, with a prefix in front of its text.
    options.generate_context = []() -> framework::AppContext { throw core::AppError("broken pattern"); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(std::move(options)), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "tovrenic: the generated configuration failed during creation: broken pattern\n");
}

TEST(Startup, ASetupFailureEndsStartUpWithItsText)
{
    StartOptions options;
    options.make_host = quiet_host;
    options.generate_context = config::generate_context;
    // Unlike a configuration failure, this text is printed with no prefix and has its own exit
    // code.
    options.setup = [](framework::Application&) { throw core::AppError("Could not find your Videos folder"); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(std::move(options)), kExitSetupFailed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not find your Videos folder\n");
}

TEST(Startup, RegistersFacilitiesInOrderAndRunsSetupWithTheMainWindowHidden)
{
    StartOptions options;
    options.make_host = quiet_host;
    options.generate_context = config::generate_context;
    std::vector<std::string> facilities;
    std::optional<framework::WindowInfo> main;
    // Setup copies out what it sees, since the application is only at hand inside the callback. It
    // also asks for exit, so that start() returns.
    options.setup = [&](framework::Application& app) {
        facilities = app.facility_names();
        main = app.windows().get("main");
        app.exit(0);
    };
    EXPECT_EQ(start(std::move(options)), 0);
    // Compared as a list, so a changed order fails as well as a missing name.
    EXPECT_EQ(facilities, (std::vector<std::string> { "opener", "clipboard", "dialog", "global-shortcut", "tray", "file-drag" }));
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(main->width, 1440);
    EXPECT_EQ(main->height, 900);
    EXPECT_EQ(main->title, "Tovrenic");
}

// Set in the environment of a program started anew by the restart case below.
constexpr const char* kRestartMark = "TOVRENIC_TEST_RESTART_MARK";

// The program's command tasks are counted once per process, so each case runs start() in a child
// of its own and answers the child's exit status. In the child a command task is held running,
// blocked on a latch, when the loop ends; with `release_after_loop` the latch opens once the
// program drains its commands, else never.
int run_with_a_command_held(bool restart, std::vector<std::string> arguments, bool release_after_loop)
{
    // Writes out pending output before the fork; the child inherits a copy of the buffers and
    // could otherwise print it again.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        StartOptions options;
        options.make_host = quiet_host;
        options.generate_context = config::generate_context;
        options.arguments = std::move(arguments);
        std::promise<void> latch;
        auto opened = latch.get_future().share();
        // Atomic because the command's thread sets it and the thread that called start() reads it.
        std::atomic<bool> command_ended = false;
        std::thread command;
        options.setup = [&](framework::Application& app) {
            if (!command_tasks().enter())
                ::_exit(90);
            // The latch's future is copied into the thread, while the flag is used by reference
            // and so must outlive it.
            command = std::thread([&, opened] {
                opened.wait();
                // Set before leave(), because leaving may let start() return, and the check after
                // it reads this flag.
                command_ended = true;
                command_tasks().leave();
            });
            if (restart)
                app.restart();
            else
                app.exit(0);
        };
        std::thread opener;
        if (release_after_loop) {
            // Opens the latch once the program has stopped admitting commands: it is draining.
            opener = std::thread([&] {
                // Each successful enter() is undone at once, or the probe itself would count as a
                // running command and keep the drain waiting. A refusal is the sign that draining
                // has begun.
                while (command_tasks().enter()) {
                    command_tasks().leave();
                    std::this_thread::yield();
                }
                latch.set_value();
            });
        }
        int code = start(std::move(options));
        // start() returns only after the held command ended.
        if (!command_ended)
            ::_exit(91);
        // Reached only if the command ended, which requires the opened latch, so the opener thread
        // exists here.
        opener.join();
        command.join();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, for example 134 for signal 6,
    // so it cannot pass for a normal 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Startup, QuittingWaitsForACommandStillRunningAndThenEndsNormally)
{
    EXPECT_EQ(run_with_a_command_held(false, {}, true), 0);
}

TEST(Startup, ARestartAskedWhileACommandNeverEndsStillStartsTheProgramAnew)
{
    // The process id keeps runs that go on at the same time from sharing a mark.
    auto mark = std::filesystem::temp_directory_path() / ("tovrenic-restart-" + std::to_string(::getpid()));
    // Removes a mark left under the same name, which would make the check below pass without a
    // restart.
    std::filesystem::remove(mark);
    ::setenv(kRestartMark, mark.c_str(), 1);
    // The filter makes the program started anew run just the test that leaves the mark. The latch
    // never opens here, so a start() that returned would give 91 instead of 0.
    int code = run_with_a_command_held(
        true, { "tovrenic", "--gtest_filter=RestartedProgram.LeavesItsMark" }, false);
    ::unsetenv(kRestartMark);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the program quit instead of starting anew";
    std::filesystem::remove(mark);
}

// What the restart case's program does when it starts anew: it leaves the mark.
TEST(RestartedProgram, LeavesItsMark)
{
    const char* mark = std::getenv(kRestartMark);
    if (!mark)
        GTEST_SKIP() << "runs only as a restarted program";
    // The temporary stream closes at the end of the statement, so the mark exists before the test
    // ends.
    std::ofstream(mark) << "started anew\n";
}

TEST(UpdateSettings, TheFacilitySectionNamesTheManifestAndKey)
{
    auto settings = updater_facility_settings("https://u.example/m.json", "KEY");
    // The single address is wrapped in a list, and the last two entries are fixed rather than
    // taken from the arguments. Comparing the text also pins the order of the keys.
    EXPECT_EQ(core::to_compact_json(settings),
        R"({"endpoints":["https://u.example/m.json"],"pubkey":"KEY","requireSignedVersion":true,"windows":{"installMode":"passive"}})");
}

}
