/*
 * Runs the same capture and listing calls against simulated devices, chosen by setting
 * TOVRENIC_PLATFORM to "sim". Each test describes its devices in a SimAudioScript, installs it
 * with set_audio_script and then starts captures, lists microphones or checks consent. The script
 * is global, so it must be installed before the call it is meant for, and the fixture resets it
 * around each test. Timing and thread tests also look at the names of the live threads of the
 * process.
 */
#include "audio_test_support.h"

#include "core/app_error.h"
#include "platform/audio_capture.h"
#include "platform/microphone_list.h"
#include "platform/sim/audio_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::platform;
using namespace std::chrono_literals;
using platform::testing::capture_for;
using platform::testing::left_channel_frequency;
using platform::testing::ScopedEnv;
using platform::testing::start_error;

namespace {

class SimAudio : public ::testing::Test {
protected:
    // Resetting on both sides keeps a script from leaking in from an earlier test or out to a
    // later one. The default script is not empty: tests below use its first microphone and its
    // system audio unchanged.
    void SetUp() override { sim::set_audio_script({}); }
    void TearDown() override { sim::set_audio_script({}); }

    ScopedEnv m_platform { "TOVRENIC_PLATFORM", "sim" };
};

sim::SimMicrophone microphone(std::string id, std::string name, bool is_default, double frequency_hz)
{
    return { { std::move(id), std::move(name), is_default }, sim::SimAudioDevice::sine(frequency_hz) };
}

}

TEST_F(SimAudio, EachSourceDeliversItsOwnSignal)
{
    // The default microphone is listed second and each signal has its own frequency, so simply
    // taking the first entry would be caught: it would give 300 Hz where 440 Hz is expected.
    sim::SimAudioScript script;
    script.microphones = { microphone("usb", "USB microphone", false, 300.0),
        microphone("built-in", "Built-in microphone", true, 440.0) };
    sim::set_audio_script(script);

    struct Case {
        AudioSource source;
        double frequency_hz;
    };
    for (auto& [source, frequency_hz] : { Case { AudioSource::microphone(), 440.0 },
             Case { AudioSource::microphone("usb"), 300.0 }, Case { AudioSource::system_audio(), 1000.0 } }) {
        auto values = capture_for(source, 200ms);
        // Guards the measurement, since capture_for returns an empty vector when nothing was
        // started.
        ASSERT_GT(values.size(), 9'600u) << source.microphone_id;
        // The 5% windows are 285 to 315, 418 to 462 and 950 to 1050 Hz. They do not overlap, so a
        // pass also proves that the right device was captured.
        EXPECT_NEAR(left_channel_frequency(values), frequency_hz, frequency_hz * 0.05) << source.microphone_id;
    }
}

TEST_F(SimAudio, MissingDevicesGiveNoCaptureAndNoError)
{
    sim::SimAudioScript script;
    // The only microphone is not the default, so asking for the default must find nothing and not
    // fall back to it.
    script.microphones = { microphone("usb", "USB microphone", false, 300.0) };
    script.system_audio.reset();
    sim::set_audio_script(script);

    EXPECT_FALSE(start_audio_capture(AudioSource::microphone(), std::make_shared<AudioQueue>()));
    EXPECT_FALSE(start_audio_capture(AudioSource::system_audio(), std::make_shared<AudioQueue>()));
}

TEST_F(SimAudio, FailuresReachTheStarterUnchanged)
{
    sim::SimAudioScript script;
    script.system_audio->failure = "Could not start audio capture: Access denied";
    sim::set_audio_script(script);

    EXPECT_EQ(start_error(AudioSource::system_audio()), "Could not start audio capture: Access denied");
    // Unlike a missing default device, which gives an empty result, an id that was asked for by
    // name and is not there is an error.
    EXPECT_EQ(start_error(AudioSource::microphone("gone")), "That microphone is unavailable: No such entity");
}

TEST_F(SimAudio, ASlowDeviceTimesOutAndItsLateThreadNeverCaptures)
{
    sim::SimAudioScript script;
    // The device opens after 500 ms while the starter waits only 100 ms, so the open is still
    // running when the call gives up.
    script.microphones.front().device.open_delay = 500ms;
    sim::set_audio_script(script);

    auto queue = std::make_shared<AudioQueue>();
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            try {
                start_audio_capture(AudioSource::microphone(), queue, 100ms);
            } catch (const core::AppError& error) {
                EXPECT_STREQ(error.what(), kAudioOpenTimedOut);
                // EXPECT_THROW checks only the type, so the text is compared here and the error is
                // thrown on for the macro to see.
                throw;
            }
        },
        core::AppError);
    // Below the 500 ms delay, which proves that the starter did not wait for the device to open.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 450ms);

    // By now about 800 ms have passed since the start, so the delayed open is over and its thread
    // has had time to end without queueing anything.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(queued_audio_values(*queue), 0u);
    auto names = platform::testing::thread_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "wasapi-capture"), 0);
}

TEST_F(SimAudio, EverySourceRunsOnANamedThreadUntilStopped)
{
    auto microphone_queue = std::make_shared<AudioQueue>();
    auto system_queue = std::make_shared<AudioQueue>();
    auto microphone = start_audio_capture(AudioSource::microphone(), microphone_queue);
    auto system = start_audio_capture(AudioSource::system_audio(), system_queue);
    ASSERT_TRUE(microphone && system);

    auto names = platform::testing::thread_names();
    // Read without any wait, so a capture thread must carry its name by the time
    // start_audio_capture returns. Linux keeps 15 characters of a thread name; this one has 14 and
    // is compared in full.
    EXPECT_EQ(std::count(names.begin(), names.end(), "wasapi-capture"), 2);

    stop_audio_capture(*microphone);
    stop_audio_capture(*system);
    // Helper threads the sound library started from a capture thread carry its name and end a
    // moment after it was joined.
    for (int i = 0; i < 100; ++i) {
        names = platform::testing::thread_names();
        if (std::count(names.begin(), names.end(), "wasapi-capture") == 0)
            break;
        // Gives the helper threads up to 100 times 20 ms, about two seconds, before the check
        // below fails.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "wasapi-capture"), 0);
    // A count that stays the same for 50 ms shows that nothing pushes into the queue after the
    // stop.
    auto kept = queued_audio_values(*microphone_queue);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(queued_audio_values(*microphone_queue), kept);
}

TEST_F(SimAudio, MicrophoneConsentBlocksOnlyWhenDenied)
{
    EXPECT_NO_THROW(check_microphone_consent());

    sim::SimAudioScript script;
    script.microphone_access_denied = true;
    sim::set_audio_script(script);
    try {
        check_microphone_consent();
        // Reached only when nothing was thrown; without it a missing check would pass unnoticed.
        FAIL() << "consent was not checked";
    } catch (const core::AppError& error) {
        EXPECT_STREQ(error.what(), kMicrophoneBlocked);
    }
}

TEST_F(SimAudio, ListMicrophonesRepliesTheEntriesInOrder)
{
    sim::SimAudioScript script;
    // Unsorted ids, a repeated name, a default in the middle and an empty name: sorting, merging,
    // moving the default to the front or dropping the nameless entry would each change the reply.
    script.microphones = { microphone("b", "Headset", false, 300.0), microphone("a", "Headset", true, 440.0),
        microphone("c", "", false, 500.0) };
    sim::set_audio_script(script);

    EXPECT_EQ(core::to_compact_json(list_microphones()),
        R"([{"id":"b","name":"Headset","isDefault":false},{"id":"a","name":"Headset","isDefault":true},)"
        R"({"id":"c","name":"","isDefault":false}])");

    script.microphones.clear();
    sim::set_audio_script(script);
    EXPECT_EQ(core::to_compact_json(list_microphones()), "[]");
}
