#include "audio_test_support.h"

#include "core/app_error.h"
#include "platform/audio_capture.h"
#include "platform/microphone_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::platform;
using namespace std::chrono_literals;
using platform::testing::capture_for;
using platform::testing::left_channel_frequency;
using platform::testing::left_channel_peak;
using platform::testing::ScopedEnv;

namespace {

// The test services run a private server with the sine source "tovrenic-mic" (440 Hz, the default
// source) and the sink "tovrenic-speakers" (the default sink) with a 1 kHz sine playing into it.
class PulseAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test services' sound server (./dev test)";
    }

    ScopedEnv m_platform { "TOVRENIC_PLATFORM", nullptr };
};

std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back())))
        output.pop_back();
    return output;
}

// A sine source of this test's own, so that removing it disturbs no other test.
class TestSource {
public:
    explicit TestSource(const std::string& tag, int frequency_hz = 300)
        : m_name("tovrenic-test-" + tag + "-" + std::to_string(::getpid()))
    {
        m_module = run("pactl load-module module-sine-source source_name=" + m_name
            + " frequency=" + std::to_string(frequency_hz));
    }
    ~TestSource() { remove(); }

    void remove()
    {
        if (!m_module.empty())
            run("pactl unload-module " + m_module);
        m_module.clear();
    }

    const std::string& name() const { return m_name; }
    bool loaded() const { return !m_module.empty(); }

private:
    std::string m_name;
    std::string m_module;
};

std::string start_error(const AudioSource& source)
{
    try {
        start_audio_capture(source, std::make_shared<AudioQueue>());
    } catch (const core::AppError& error) {
        return error.what();
    }
    return "(no error)";
}

constexpr size_t kSettleFrames = kAudioSampleRate / 10;

}

TEST_F(PulseAudio, TheDefaultMicrophoneDeliversItsSine)
{
    for (auto& id : { std::string(), std::string("tovrenic-mic") }) {
        auto values = capture_for(AudioSource::microphone(id), 400ms);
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
    for (auto& entry : entries) {
        EXPECT_EQ(entry.id.find(".monitor"), std::string::npos) << entry.id;
        EXPECT_EQ(entry.is_default, entry.id == "tovrenic-mic") << entry.id;
    }
}

TEST_F(PulseAudio, MicrophonesWithTheSameNameAreBothListed)
{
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
    ScopedEnv dead_server("PULSE_SERVER", "unix:/nonexistent/tovrenic/pulse.sock");
    EXPECT_EQ(start_error(AudioSource::microphone()), "The sound server is not available: Connection refused");
    EXPECT_EQ(start_error(AudioSource::system_audio()), "The sound server is not available: Connection refused");
    EXPECT_EQ(core::to_compact_json(list_microphones()), "[]");
}
