/*
 * Checks audio capture and the microphone list against a live PulseAudio server found through
 * PULSE_SERVER. Captured sound is identified by its frequency, failures by their exact text. Tests
 * that need a microphone to appear or vanish load it through pactl, and the test that needs a
 * server without microphones spawns one and points PULSE_SERVER at it. That variable is state
 * shared by the whole process, so it is changed only through a ScopedEnv that puts it back.
 */
#include "audio_test_support.h"

#include "core/app_error.h"
#include "platform/audio_capture.h"
#include "platform/microphone_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::platform;
using namespace std::chrono_literals;
using platform::testing::capture_for;
using platform::testing::left_channel_frequency;
using platform::testing::left_channel_peak;
using platform::testing::ScopedEnv;
using platform::testing::start_error;

namespace {

// The test services run a private server with the sine source "tovrenic-mic" (440 Hz, the default
// source) and the sink "tovrenic-speakers" (the default sink) with a 1 kHz sine playing into it.
class PulseAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests below can rely on
        // the variable being set.
        if (!std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test services' sound server (./dev test)";
    }

    // Null unsets the variable. As a member it is built before SetUp and destroyed after the test,
    // so an inherited value such as "sim" cannot redirect these tests.
    ScopedEnv m_platform { "TOVRENIC_PLATFORM", nullptr };
};

// Returns what the command printed to standard output, without trailing white space. The exit
// status is not looked at: a command that fails or cannot be started shows up as empty output.
std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        ::pclose(pipe);
    }
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold.
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back())))
        output.pop_back();
    return output;
}

// A sine source of this test's own, so that removing it disturbs no other test.
class TestSource {
public:
    // The process id in the name keeps test processes that run at the same time on one server
    // apart; the tag separates sources within one process.
    explicit TestSource(const std::string& tag, int frequency_hz = 300)
        : m_name("tovrenic-test-" + tag + "-" + std::to_string(::getpid()))
    {
        // On success pactl prints the index of the new module, which remove() needs to unload
        // exactly this one. On failure standard output is empty, and loaded() reports false.
        m_module = run("pactl load-module module-sine-source source_name=" + m_name
            + " frequency=" + std::to_string(frequency_hz));
    }
    ~TestSource() { remove(); }

    void remove()
    {
        if (!m_module.empty())
            run("pactl unload-module " + m_module);
        // Forgetting the index makes a second call harmless, so the destructor does nothing after
        // a test has removed the source itself.
        m_module.clear();
    }

    const std::string& name() const { return m_name; }
    bool loaded() const { return !m_module.empty(); }

private:
    std::string m_name;
    std::string m_module;
};

// A sound server of the test's own, with only the devices it is given.
class PrivateServer {
public:
    // Starts the server and waits until its socket exists. The folder depends only on the process
    // id, so two of these must not live at the same time: they would share one socket path.
    explicit PrivateServer(std::vector<std::string> modules)
        : m_folder(std::filesystem::temp_directory_path() / ("tovrenic-pulse-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_folder);
        auto socket = (m_folder / "native").string();
        // With -n the default startup script is not loaded, so the modules passed with -L are the
        // only ones. The idle time of -1 keeps the server alive without clients, and no pid file
        // means no clash with another running server.
        std::vector<std::string> arguments { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no" };
        // The socket comes last, so a client that finds it finds every device too.
        modules.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + socket);
        for (auto& module : modules) {
            arguments.push_back("-L");
            arguments.push_back(module);
        }
        // Pointers are taken only once the arguments are complete, since a later push_back could
        // reallocate the vector and leave them dangling.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        auto home = "HOME=" + m_folder.string(), runtime = "XDG_RUNTIME_DIR=" + m_folder.string();
        // The child gets just these two variables, so the PULSE_SERVER of the test run does not
        // reach it.
        std::vector<char*> envp { home.data(), runtime.data(), nullptr };
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A pid of 0 marks a failed start: the wait below ends at once and the destructor sends no
        // signal. That check is vital, as kill with pid 0 would signal the whole process group of
        // the test.
        if (::posix_spawnp(&m_pid, "pulseaudio", &quiet, nullptr, argv.data(), envp.data()) != 0)
            m_pid = 0;
        ::posix_spawn_file_actions_destroy(&quiet);
        m_server = "unix:" + socket;
        // Waits at most 200 times 10 ms, about two seconds. Running out of time is not reported
        // here, so callers must check running().
        for (int attempt = 0; m_pid && attempt < 200 && !std::filesystem::exists(socket); ++attempt)
            std::this_thread::sleep_for(10ms);
    }

    ~PrivateServer()
    {
        // Waiting for the exit reaps the child and makes sure the server is done with the folder
        // before it is deleted.
        if (m_pid) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove_all(m_folder);
    }

    bool running() const { return m_pid && std::filesystem::exists(m_folder / "native"); }
    const std::string& address() const { return m_server; }

private:
    std::filesystem::path m_folder;
    std::string m_server;
    pid_t m_pid { 0 };
};

// A tenth of a second, left out of frequency measurements so that the start of a stream does not
// distort them.
constexpr size_t kSettleFrames = kAudioSampleRate / 10;

}

TEST_F(PulseAudio, TheDefaultMicrophoneDeliversItsSine)
{
    // The empty id selects the default source, which is the same sine, so both rounds expect 440
    // Hz.
    for (auto& id : { std::string(), std::string("tovrenic-mic") }) {
        auto values = capture_for(AudioSource::microphone(id), 400ms);
        // Leaves more than another tenth of a second to measure after the skipped part, and also
        // stops here when capture_for returned nothing.
        ASSERT_GT(values.size(), 2 * kSettleFrames * kAudioChannels) << id;
        EXPECT_NEAR(left_channel_frequency(values, kSettleFrames), 440.0, 440.0 * 0.03) << id;
        EXPECT_GT(left_channel_peak(values), 0.01f) << id;
    }
}

TEST_F(PulseAudio, SystemAudioHearsWhatTheDefaultSinkPlays)
{
    auto values = capture_for(AudioSource::system_audio(), 400ms);
    ASSERT_GT(values.size(), 2 * kSettleFrames * kAudioChannels);
    EXPECT_NEAR(left_channel_frequency(values, kSettleFrames), 1000.0, 1000.0 * 0.03);
}

TEST_F(PulseAudio, UnknownOrMonitorIdsAreUnavailableMicrophones)
{
    EXPECT_EQ(
        start_error(AudioSource::microphone("no-such-microphone")), "That microphone is unavailable: No such entity");
    // The monitor does exist, because its sink does, so it has to be refused for what it is and
    // not as an unknown name.
    EXPECT_EQ(start_error(AudioSource::microphone("tovrenic-speakers.monitor")),
        "That microphone is unavailable: Not a microphone");
}

TEST_F(PulseAudio, ListShowsTheSineSourceAsDefaultAndNoMonitors)
{
    auto entries = microphone_entries();
    auto mic = std::find_if(entries.begin(), entries.end(), [](auto& entry) { return entry.id == "tovrenic-mic"; });
    ASSERT_NE(mic, entries.end());
    EXPECT_TRUE(mic->is_default);
    EXPECT_EQ(mic->name, "Sine source at 440 Hz");
    // Other tests' sources may be listed too, so the loop checks only what holds for them as well:
    // no monitor, and the default flag on exactly the one id.
    for (auto& entry : entries) {
        EXPECT_EQ(entry.id.find(".monitor"), std::string::npos) << entry.id;
        EXPECT_EQ(entry.is_default, entry.id == "tovrenic-mic") << entry.id;
    }
}

TEST_F(PulseAudio, MicrophonesWithTheSameNameAreBothListed)
{
    // The server describes a sine source by its frequency, so equal frequencies give equal names
    // while the ids differ.
    TestSource first("twin-a", 310), second("twin-b", 310);
    ASSERT_TRUE(first.loaded() && second.loaded());

    int twins = 0;
    for (auto& entry : microphone_entries()) {
        if (entry.id == first.name() || entry.id == second.name()) {
            EXPECT_EQ(entry.name, "Sine source at 310 Hz");
            ++twins;
        }
    }
    EXPECT_EQ(twins, 2);
}

TEST_F(PulseAudio, ALostMicrophoneGoesQuietAndStillStops)
{
    TestSource source("lost");
    ASSERT_TRUE(source.loaded());
    auto queue = std::make_shared<AudioQueue>();
    auto capture = start_audio_capture(AudioSource::microphone(source.name()), queue);
    ASSERT_TRUE(capture);
    std::this_thread::sleep_for(150ms);
    ASSERT_GT(queued_audio_values(*queue), 0u);

    source.remove();
    // Lets packets already on their way arrive before the count is taken. After that an unchanged
    // count shows that neither silence nor sound from another source is added.
    std::this_thread::sleep_for(100ms);
    auto after_loss = queued_audio_values(*queue);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(queued_audio_values(*queue), after_loss);

    auto stopping = std::chrono::steady_clock::now();
    stop_audio_capture(*capture);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
}

TEST_F(PulseAudio, WithoutAServerCaptureFailsClearlyAndTheListIsEmpty)
{
    // Set after SetUp has made its skip decision, and undone at the end of the test so that later
    // tests find the shared server again.
    ScopedEnv dead_server("PULSE_SERVER", "unix:/nonexistent/tovrenic/pulse.sock");
    EXPECT_EQ(start_error(AudioSource::microphone()), "The sound server is not available: Connection refused");
    EXPECT_EQ(start_error(AudioSource::system_audio()), "The sound server is not available: Connection refused");
    EXPECT_EQ(core::to_compact_json(list_microphones()), "[]");
}

TEST_F(PulseAudio, AComputerWithoutMicrophonesCapturesNoneAndListsNone)
{
    struct Case {
        std::vector<std::string> modules;
        bool has_output;
    };
    // The first server has no devices at all; the second has one output, and with it a monitor
    // that must not pass for a microphone.
    for (auto& [modules, has_output] :
        { Case { {}, false }, Case { { "module-null-sink sink_name=only-output" }, true } }) {
        PrivateServer server(modules);
        ASSERT_TRUE(server.running());
        // Declared after the server, so it is destroyed first and the old address is back before
        // the server stops.
        ScopedEnv private_server("PULSE_SERVER", server.address().c_str());

        // The default source of a server without microphones is an output's monitor.
        EXPECT_FALSE(start_audio_capture(AudioSource::microphone(), std::make_shared<AudioQueue>()));
        EXPECT_EQ(core::to_compact_json(list_microphones()), "[]");
        auto system = start_audio_capture(AudioSource::system_audio(), std::make_shared<AudioQueue>());
        EXPECT_EQ(system.has_value(), has_output);
    }
}
