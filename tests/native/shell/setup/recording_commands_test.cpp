/*
 * Drives recordings through the command interface, from the start to a stop, a discard or a
 * capture failure, and compares the replies with the mask windows and the project files on disk.
 * Each command is waited for, so a check right after it sees its outcome. The fixture puts the
 * simulated platform in place before the program starts and clears the simulation's shared state
 * after it has gone. Tests use json_reply() to read fields of a successful answer and reply() to
 * compare whole texts, errors included.
 */
#include "setup_commands_fixture.h"

#include "library/library.h"
#include "platform/sim/audio_sim.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_media.h"
#include "sim_recording_platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;
using namespace std::chrono_literals;

namespace {

// The recording commands as the recorder bar sends them, against the scripted desktop, frames,
// sound and writer.
class RecordingCommands : public SetupCommands {
protected:
    void SetUp() override
    {
        // Has to come first, because the base set-up starts the program.
        test_support::use_sim_recording_platform();
        SetupCommands::SetUp();
    }

    void TearDown() override
    {
        // The program goes first, so that nothing is still capturing when the script and the media
        // are cleared. Both are reached through free functions and outlive the program, so without
        // the reset the next test would inherit them, such as the failing script set further down.
        SetupCommands::TearDown();
        platform::sim::set_capture_script({});
        platform::sim::sim_media().reset();
    }

    // A small area of the primary display keeps the frames small.
    static core::Json area_options()
    {
        return { { "source",
                     { { "kind", "area" }, { "displayId", 1u }, { "x", 100 }, { "y", 100 }, { "width", 64 },
                         { "height", 48 } } },
            { "microphone", false }, { "title", "Stand-up" } };
    }

    core::Json json_reply(const std::string& command, core::Json args = core::Json::object())
    {
        // An error marks the test as failed but does not end it, and the caller gets a null value.
        // An answer made of bytes also gives null, without a failure. Check is_object() first
        // where the test should stop there.
        auto response = call(command, std::move(args));
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            ADD_FAILURE() << command << ": " << failure->message;
        auto* value = std::get_if<core::Json>(&response);
        return value ? *value : core::Json();
    }

    std::vector<std::string> mask_labels()
    {
        std::vector<std::string> labels;
        for (const auto& info : m_app->app().windows().list()) {
            if (info.label.starts_with("recording-mask-"))
                labels.push_back(info.label);
        }
        return labels;
    }

    core::Json stored_project(const std::string& id)
    {
        // Reads the file and not a reply, so a test can tell that a status was really written to
        // disk.
        return core::Json::parse(read_text(library_root() / (id + ".tovrenic") / "project.json"));
    }

    size_t project_folders()
    {
        size_t count = 0;
        // Adds one for each entry with the project extension, so the Screenshots folder beside the
        // projects does not count. The library folder has to exist, or the iterator throws.
        for (const auto& entry : fs::directory_iterator(library_root()))
            count += entry.path().extension() == ".tovrenic";
        return count;
    }
};

TEST_F(RecordingCommands, StartPauseResumeStopEndsWithAReadyProject)
{
    EXPECT_EQ(reply("recording_state"), "null");
    auto started = json_reply("start_recording", { { "options", area_options() } });
    // json_reply() gives null after a failure, so this stops the test before fields are read from
    // it.
    ASSERT_TRUE(started.is_object());
    auto id = started.at("id").get<std::string>();
    EXPECT_EQ(started.at("status"), "recording");
    EXPECT_EQ(started.at("title"), "Stand-up");
    EXPECT_EQ(stored_project(id).at("status"), "recording");
    EXPECT_EQ(mask_labels().size(), 2u) << "the area's display gets a mask with a hole, the other a full one";

    // The second start is refused while the first recording goes on, and the folder count shows
    // that it left no project behind.
    EXPECT_EQ(reply("start_recording", { { "options", area_options() } }), "error: A recording is already running");
    EXPECT_EQ(project_folders(), 1u);

    std::this_thread::sleep_for(200ms);
    auto paused = json_reply("pause_recording");
    EXPECT_EQ(paused.at("projectId"), id);
    EXPECT_EQ(paused.at("paused"), true);
    std::this_thread::sleep_for(300ms);
    // The clock is read 300 ms after the pause. If paused time counted, this value would be about
    // 300 higher than the one in the reply to the pause.
    EXPECT_EQ(json_reply("recording_state").at("elapsedMs"), paused.at("elapsedMs")) << "paused time is not counted";
    EXPECT_EQ(json_reply("resume_recording").at("paused"), false);
    std::this_thread::sleep_for(200ms);

    auto stopped = json_reply("stop_recording");
    EXPECT_EQ(stopped.at("id"), id);
    EXPECT_EQ(stopped.at("status"), "ready");
    // The area asked for was 64 by 48, and the finished video has the same size.
    EXPECT_EQ(stopped.at("width"), 64);
    EXPECT_EQ(stopped.at("height"), 48);
    // One pause and one resume make one range.
    EXPECT_EQ(stopped.at("pausedRanges").size(), 1u);
    auto stored = stored_project(id);
    EXPECT_EQ(stored.at("status"), "ready");
    // Sleeps can take longer than asked, so the length is only compared with zero.
    EXPECT_GT(stored.at("durationMs").get<uint64_t>(), 0u);
    EXPECT_TRUE(mask_labels().empty());
    EXPECT_EQ(reply("recording_state"), "null");
    EXPECT_EQ(reply("stop_recording"), "error: Nothing is recording");
    EXPECT_EQ(reply("pause_recording"), "error: Nothing is recording");
}

TEST_F(RecordingCommands, UnreadableOptionsNameTheCommandAndCreateNothing)
{
    struct Case {
        core::Json args;
        const char* error;
    };
    // The three cases go one level deeper each time: the key is missing, its value is no map, and
    // a field inside the map has the wrong type.
    for (const auto& [args, error] : std::vector<Case> {
             { core::Json::object(),
                 "invalid args `options` for command `start_recording`: command start_recording missing required "
                 "key options" },
             { { { "options", "display" } },
                 "invalid args `options` for command `start_recording`: invalid type: string \"display\", expected "
                 "a map" },
             { { { "options", { { "microphone", "yes" } } } },
                 "invalid args `options` for command `start_recording`: invalid type for field `microphone`: "
                 "expected a boolean" },
         }) {
        // The arguments are passed by value, so args still holds them for the message.
        EXPECT_EQ(reply("start_recording", args), std::string("error: ") + error) << args.dump();
    }
    // Decoding fails before a project folder is made, so there is nothing to clean up.
    EXPECT_EQ(project_folders(), 0u);
    EXPECT_EQ(reply("recording_state"), "null");
}

TEST_F(RecordingCommands, DiscardRemovesTheProjectAndFreesTheRecorder)
{
    auto id = json_reply("start_recording", { { "options", area_options() } }).at("id").get<std::string>();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reply("discard_recording"), "null");
    EXPECT_FALSE(fs::exists(library_root() / (id + ".tovrenic")));
    EXPECT_TRUE(mask_labels().empty());
    EXPECT_EQ(reply("recording_state"), "null");
    // A new start succeeds only if the discard gave the recorder back; otherwise it would be
    // refused as already running.
    auto next = json_reply("start_recording", { { "options", area_options() } });
    EXPECT_EQ(next.at("status"), "recording");
    EXPECT_EQ(json_reply("stop_recording").at("status"), "ready");
}

TEST_F(RecordingCommands, ACaptureThatStartsFailingIsToldToTheRecorderBar)
{
    platform::sim::SimCaptureScript failing;
    failing.fail_after_frames = 5;
    // Set before the start, so that the recording begins normally and its capture fails after five
    // frames.
    platform::sim::set_capture_script(failing);
    std::mutex mutex;
    std::condition_variable told;
    std::optional<core::Json> notice;
    // The program's loop has a thread of its own, so the notice is handed over under the mutex.
    auto listening = m_app->app().events().listen(
        std::string(kCaptureProblemEvent),
        [&](const core::Json& payload) {
            std::lock_guard lock(mutex);
            notice = payload;
            told.notify_all();
        },
        "recorder");

    auto id = json_reply("start_recording", { { "options", area_options() } }).at("id").get<std::string>();
    {
        std::unique_lock lock(mutex);
        // The predicate covers a notice that came before the wait began. After five seconds the
        // wait gives up, and the assertion below reports it.
        told.wait_for(lock, 5s, [&] { return notice.has_value(); });
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->at("projectId"), id);
        EXPECT_TRUE(notice->at("message").get<std::string>().starts_with("Screen capture stopped: ")) << *notice;
    }
    m_app->app().events().unlisten(listening);
    json_reply("stop_recording");
}

TEST_F(RecordingCommands, KeystrokeSettingsAreKeptInTheirFileAndTheNextRecordingLogsKeys)
{
    EXPECT_EQ(reply("keystroke_settings"),
        R"({"settings":{"capture":"off","style":{"theme":"dark","size":"medium","position":"bottom"}},"permission":true})");
    // The save sends only the capture mode; the reply shows the style filled in with the defaults.
    EXPECT_EQ(reply("save_keystroke_settings", { { "settings", { { "capture", "shortcuts" } } } }),
        R"({"settings":{"capture":"shortcuts","style":{"theme":"dark","size":"medium","position":"bottom"}},"permission":true})");
    EXPECT_NE(read_text(settings() / "keystrokes.json").find(R"("capture": "shortcuts")"), std::string::npos);
    EXPECT_EQ(reply("save_keystroke_settings", { { "settings", { { "capture", "loud" } } } }),
        "error: invalid args `settings` for command `save_keystroke_settings`: unknown variant `loud`, expected one "
        "of `off`, `shortcuts`, `all`");
    EXPECT_EQ(reply("save_keystroke_settings"),
        "error: invalid args `settings` for command `save_keystroke_settings`: command save_keystroke_settings "
        "missing required key settings");
    // Neither of the two refused saves above changed what was stored.
    EXPECT_EQ(json_reply("keystroke_settings").at("settings").at("capture"), "shortcuts");

    // Pressed keys are kept by the simulation, outside the program, so leftovers are cleared
    // before the recording starts.
    platform::sim::clear_pressed_keys();
    platform::sim::set_focused_field(platform::FocusedField::NotPassword);
    auto id = json_reply("start_recording", { { "options", area_options() } }).at("id").get<std::string>();
    // The first key goes down alone; the second carries the Ctrl flag, which makes it a shortcut,
    // the kind of key the saved setting logs.
    platform::sim::press_key({ 37, 0xffe3, true, 0, std::nullopt, std::nullopt });
    platform::sim::press_key({ 39, 's', true, platform::kKeyCtrl, "\x13", "s" });
    // Waits up to 500 times 10 ms, five seconds, until the simulated key presses have been taken
    // up. Stopping earlier could end the recording before they are logged.
    for (int i = 0; i < 500 && platform::sim::pending_key_transitions() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    auto stopped = json_reply("stop_recording");
    EXPECT_EQ(stopped.at("files").at("keys"), "keys.json");
    auto keys = core::Json::parse(read_text(library_root() / (id + ".tovrenic") / "keys.json"));
    EXPECT_EQ(keys.at("capture"), "shortcuts");
}

}
