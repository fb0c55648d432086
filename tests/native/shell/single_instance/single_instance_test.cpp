// The one running copy against what another program of the same user can do to it: take its name
// on the bus first, stop the first copy, hold the library without the name, start while the first
// copy quits; and the desktop's own calls on the name, made with gdbus as a launcher makes them.
#include "private_session_bus.h"
#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::shell;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Set only for the child process. Its presence makes the OneCopy tests skip, and its value, stop
// or quit, picks what FirstCopy.Runs does.
constexpr const char* kChildMode = "TOVRENIC_INSTANCE_CHILD";

// The short waits keep refused starts quick: 1000 ms for an answer and 300 ms for the library.
// Only two action names are known, which is why format-disk is turned down further below.
SingleInstance::Options options_for(const std::string& name, const fs::path& library)
{
    SingleInstance::Options options;
    options.name = name;
    options.library = library;
    options.arguments = { "tovrenic" };
    options.knows_action = [](std::string_view action) { return action == "open-library" || action == "quit"; };
    options.answer_wait = std::chrono::milliseconds(1000);
    options.library_wait = std::chrono::milliseconds(300);
    return options;
}

// Another process, whose standard output is read line by line.
class Child {
public:
    explicit Child(const std::string& command)
        : m_pipe(::popen(command.c_str(), "r"))
    {
    }
    // The kill comes before pclose, which waits for the process to end and would hang on one that
    // is stopped or runs on. Without a pid set, the destructor waits for the process to end by
    // itself.
    ~Child()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    // The next line that starts with `prefix`; empty at the end of the output.
    std::string line_starting(const std::string& prefix)
    {
        // Lines without the prefix are dropped for good, such as the GoogleTest output a child
        // prints first. The read blocks until a line arrives or the output ends.
        char buffer[1024];
        while (m_pipe && std::fgets(buffer, sizeof buffer, m_pipe)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (line.starts_with(prefix))
                return line;
        }
        return {};
    }
    void set_pid(int pid) { m_pid = pid; }
    // Ends it; what it wrote since the last line read.
    std::string stop()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        // Forgotten, so that the destructor does not signal a number the system may have given to
        // another process by then.
        m_pid = 0;
        return rest();
    }
    // Everything it writes until it ends.
    std::string rest()
    {
        // Blocks until the output is closed, so it suits only a process that ends by itself or has
        // been killed.
        std::string all;
        char buffer[1024];
        while (m_pipe && std::fgets(buffer, sizeof buffer, m_pipe))
            all += buffer;
        return all;
    }

private:
    // Owned by this object and closed once, in the destructor, so a Child must not be copied.
    // first_copy() returns one as a temporary, which is built directly in the caller's variable.
    FILE* m_pipe;
    // Zero means there is no process to kill; the checks for a positive value matter because kill
    // with pid 0 would signal the test program's own process group.
    int m_pid { 0 };
};

// The tests share one private bus and are kept apart by a bus name and a library folder of their
// own. Starting with the same pair of values, in this process or in a child, is what makes two
// copies rivals.
class OneCopy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_bus = new test_support::PrivateSessionBus();
        // Processes started through popen inherit this address, so gdbus, the squatter and the
        // child copy meet on the private bus and not on the user's own.
        if (s_bus->running())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override
    {
        if (std::getenv(kChildMode))
            GTEST_SKIP();
        if (!s_bus->running())
            GTEST_SKIP() << "no dbus-daemon to run a session bus";
        auto test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Each part of a bus name may hold only letters, digits, underscores and hyphens, so test
        // names have to keep to those. The test_ prefix also keeps the part from starting with a
        // digit.
        m_name = "com.tovrenic.desktop.test_" + std::to_string(::getpid()) + "_" + test;
        m_library = fs::temp_directory_path() / ("tovrenic-one-copy-" + std::to_string(::getpid()) + "-" + test);
        fs::create_directories(m_library);
    }
    void TearDown() override
    {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(m_library, ignored);
    }

    // This test program once more, as a first copy doing `mode` on the name and the library.
    Child first_copy(const std::string& mode)
    {
        // The link is resolved here because /proc/self/exe read inside the shell would name the
        // shell. exec then puts the test program in the shell's place, and 2>&1 brings its error
        // output into the same pipe.
        return Child(std::string(kChildMode) + "=" + mode + " TOVRENIC_INSTANCE_NAME=" + m_name
            + " TOVRENIC_INSTANCE_LIBRARY='" + m_library.string()
            + "' exec '" + fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=FirstCopy.Runs 2>&1");
    }

    // Waits for the gdbus process to finish and turns its exit status into the prefix "ok: " or
    // "refused: ". Error text is merged into the output, so a refusal can be compared word for
    // word.
    static std::string gdbus(const std::string& name, const std::string& call)
    {
        auto command = "gdbus call --session --dest " + name + " --object-path " + instance_object_path(name)
            + " --method " + call + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string all;
        char buffer[1024];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            all += buffer;
        // A pipe that could not be opened gives -1, which does not read as a normal exit and so
        // counts as refused.
        int status = pipe ? ::pclose(pipe) : -1;
        return (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok: " : "refused: ") + all;
    }

    static test_support::PrivateSessionBus* s_bus;
    std::string m_name;
    fs::path m_library;
};

test_support::PrivateSessionBus* OneCopy::s_bus = nullptr;

TEST_F(OneCopy, ANameTakenByAnotherProgramIsNotHandedTheStartAndTheLibraryStillHasOneCopy)
{
    Child squatter(std::string("exec ") + TOVRENIC_BUS_SQUATTER + " " + m_name);
    // Waiting for this line makes sure the name is taken before the first start. For "owned 4321",
    // dropping six characters leaves the process id 4321.
    auto owned = squatter.line_starting("owned ");
    ASSERT_FALSE(owned.empty());
    squatter.set_pid(std::stoi(owned.substr(6)));

    testing::internal::CaptureStderr();
    auto first = SingleInstance::start(options_for(m_name, m_library));
    auto said = testing::internal::GetCapturedStderr();
    // Losing the name does not stop the start, because the library is still free.
    EXPECT_EQ(first->role(), SingleInstance::Role::Primary);
    EXPECT_NE(said.find("another program (process "), std::string::npos) << said;
    EXPECT_NE(said.find("tovrenic_bus_squatter) holds the name " + m_name + " on the session bus; Tovrenic starts "
                        "without it"),
        std::string::npos)
        << said;

    // A second start meets the same squatter, and the first copy's hold on the library.
    testing::internal::CaptureStderr();
    // The first copy has to stay alive here: it is its hold on the library, not the squatter, that
    // refuses this start.
    auto second = SingleInstance::start(options_for(m_name, m_library));
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(second->role(), SingleInstance::Role::Refused);
    EXPECT_NE(said.find("another copy of Tovrenic works on the library " + m_library.string()), std::string::npos)
        << said;

    // The squatter was never handed a command line.
    EXPECT_EQ(squatter.stop().find("handed:"), std::string::npos);
}

TEST_F(OneCopy, AStoppedFirstCopyIsSaidNotToAnswerWithinSecondsAndNoSecondCopyRuns)
{
    auto child = first_copy("stop");
    auto ready = child.line_starting("first copy: ");
    ASSERT_FALSE(ready.empty());
    // A stopped process does not end by itself, so the pid is needed for the destructor to kill
    // it. The prefix has 12 characters, the same count the message check below cuts off.
    child.set_pid(std::stoi(ready.substr(std::string("first copy: ").size())));

    auto began = Clock::now();
    testing::internal::CaptureStderr();
    auto later = SingleInstance::start(options_for(m_name, m_library));
    auto said = testing::internal::GetCapturedStderr();
    // The two waits in the options add up to 1.3 seconds, which leaves ample room on a slow
    // machine.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(later->role(), SingleInstance::Role::Refused);
    EXPECT_NE(said.find("the running copy of Tovrenic (process " + ready.substr(12) + ") does not answer"),
        std::string::npos)
        << said;
}

TEST_F(OneCopy, AStartWhileTheFirstCopyQuitsWaitsForItToEndAndThenRuns)
{
    auto child = first_copy("quit");
    // The child prints this only after its call to quitting(), so the start below meets a copy
    // that is already on its way out.
    ASSERT_FALSE(child.line_starting("first copy quitting").empty());

    testing::internal::CaptureStderr();
    auto later = SingleInstance::start(options_for(m_name, m_library));
    auto said = testing::internal::GetCapturedStderr();
    // The child lives on for 1500 ms, longer than either wait in the options, and this start must
    // still outlast it and become the primary.
    EXPECT_EQ(later->role(), SingleInstance::Role::Primary);
    EXPECT_NE(said.find("the running copy of Tovrenic is quitting; this start waits for it to end."), std::string::npos)
        << said;
    // The first copy was handed nothing.
    EXPECT_EQ(child.rest().find("handed:"), std::string::npos);
}

TEST_F(OneCopy, TheNameAnswersTheDesktopsApplicationCalls)
{
    auto copy = SingleInstance::start(options_for(m_name, m_library));
    ASSERT_EQ(copy->role(), SingleInstance::Role::Primary);
    // The test thread is blocked inside gdbus() while a call is answered, so the handlers run on
    // another thread and share this list with it.
    std::mutex mutex;
    std::vector<std::string> heard;
    copy->serve(
        [&](std::vector<std::string> arguments) {
            std::string line = "open";
            for (auto& one : arguments)
                line += " " + one;
            std::lock_guard lock(mutex);
            heard.push_back(line);
        },
        [&](std::string action) {
            std::lock_guard lock(mutex);
            heard.push_back("action " + action);
        });

    struct Call {
        std::string call;
        std::string answer;
    };
    for (const auto& one : std::vector<Call> {
             { "org.freedesktop.Application.Activate {}", "ok: ()\n" },
             { "org.freedesktop.Application.Open \"['tovrenic://edit/abc_123']\" {}", "ok: ()\n" },
             { "org.freedesktop.Application.ActivateAction open-library [] {}", "ok: ()\n" },
             { "org.freedesktop.Application.ActivateAction format-disk [] {}",
                 "refused: Error: GDBus.Error:org.freedesktop.DBus.Error.NotSupported: Tovrenic has no action named "
                 "\"format-disk\".\n" },
             { "org.freedesktop.Application.Open \"['file:///etc/passwd']\" {}",
                 "refused: Error: GDBus.Error:org.freedesktop.DBus.Error.NotSupported: Tovrenic opens only tovrenic:// "
                 "addresses, not file:///etc/passwd.\n" },
         })
        EXPECT_EQ(gdbus(m_name, one.call), one.answer) << one.call;
    {
        std::lock_guard lock(mutex);
        // Activate arrives as a start with the program name alone, and Open adds the address after
        // it. The two refused calls leave no trace.
        EXPECT_EQ(heard, (std::vector<std::string> { "open tovrenic", "open tovrenic tovrenic://edit/abc_123",
                             "action open-library" }));
    }

    copy->quitting();
    EXPECT_NE(gdbus(m_name, "org.freedesktop.Application.Activate {}").find("Tovrenic is quitting"), std::string::npos);
}

// A copy the bus started for its own name in another home answers on both names: the bus's call on
// the one, later starts in that home on the other.
TEST_F(OneCopy, ACopyWithASecondNameAnswersOnBoth)
{
    auto options = options_for(m_name, m_library);
    options.also_name = m_name + "_bus";
    auto copy = SingleInstance::start(options);
    ASSERT_EQ(copy->role(), SingleInstance::Role::Primary);
    std::mutex mutex;
    std::vector<std::string> heard;
    copy->serve(
        [&](std::vector<std::string> arguments) {
            std::lock_guard lock(mutex);
            // The address is the last argument, after the program name.
            heard.push_back(arguments.back());
        },
        [](std::string) {});
    EXPECT_EQ(gdbus(options.also_name, "org.freedesktop.Application.Open \"['tovrenic://edit/abc_123']\" {}"), "ok: ()\n");
    EXPECT_EQ(gdbus(m_name, "org.freedesktop.Application.Open \"['tovrenic://edit/def_456']\" {}"), "ok: ()\n");
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::string> { "tovrenic://edit/abc_123", "tovrenic://edit/def_456" }));
}

TEST_F(OneCopy, ASecondNameTakenByAnotherProgramIsSaidAndTheCopyRunsOnItsOwnName)
{
    auto options = options_for(m_name, m_library);
    options.also_name = m_name + "_bus";
    // Only the second name is taken, so the copy still gets its own name and goes on answering
    // there, unlike in the first test.
    Child squatter(std::string("exec ") + TOVRENIC_BUS_SQUATTER + " " + options.also_name);
    auto owned = squatter.line_starting("owned ");
    ASSERT_FALSE(owned.empty());
    squatter.set_pid(std::stoi(owned.substr(6)));

    testing::internal::CaptureStderr();
    auto copy = SingleInstance::start(options);
    auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(copy->role(), SingleInstance::Role::Primary);
    EXPECT_NE(said.find("the name " + options.also_name + " the session bus started this copy for is not free"),
        std::string::npos)
        << said;
    EXPECT_EQ(gdbus(m_name, "org.freedesktop.Application.Activate {}"), "ok: ()\n");
    EXPECT_EQ(squatter.stop().find("handed:"), std::string::npos);
}

// Run as another process by the tests above: a first copy that stops itself, or that begins to quit
// at once and ends a second later.
TEST(FirstCopy, Runs)
{
    const char* mode = std::getenv(kChildMode);
    if (!mode)
        GTEST_SKIP() << "only run as another process by the tests above";
    auto copy = SingleInstance::start(options_for(std::getenv("TOVRENIC_INSTANCE_NAME"), std::getenv("TOVRENIC_INSTANCE_LIBRARY")));
    // Ending before any expected line is printed gives the waiting test an empty line, which fails
    // its assertion.
    if (copy->role() != SingleInstance::Role::Primary)
        std::_Exit(3);
    // Output into a pipe is held back until flushed, so the handler flushes at once; the tests
    // above look for this word.
    copy->serve([](std::vector<std::string>) { std::printf("handed: start\n"); std::fflush(stdout); }, [](std::string) {});
    if (std::string(mode) == "stop") {
        // Must be printed and flushed before the stop signal, after which this process can write
        // nothing.
        std::printf("first copy: %d\n", int(::getpid()));
        std::fflush(stdout);
        ::raise(SIGSTOP);
        std::_Exit(0);
    }
    // Called before the line is printed, because the waiting test takes that line as proof that
    // quitting has begun.
    copy->quitting();
    std::printf("first copy quitting\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // _Exit neither flushes streams nor runs destructors, so buffered output has to go out here.
    std::fflush(nullptr);
    std::_Exit(0);
}

}
