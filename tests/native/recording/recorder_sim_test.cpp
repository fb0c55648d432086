/*
 * Drives the recording calls against a simulated capture, media writer and desktop, and checks
 * what a user or a later reader of the project would see. A case usually scripts the simulation
 * first, builds a Recorder with short timeouts, calls start_recording, then ends with
 * stop_recording or discard_recording. Results are read from the returned JSON, the stored
 * project, the count of project folders and a snapshot of what the sim writer was handed. The
 * order matters: scripts and desktop windows are set before the start they are meant to affect.
 * Hooks report from inside a running recording, so the cases that use them wait or lock where
 * needed.
 */
#include "recording_fixture.h"

#include "recording/own_windows.h"
#include "recording/recording_status.h"
#include "recording/start_recording.h"
#include "recording/stop_recording.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::fixture;
using namespace std::chrono_literals;
using platform::sim::SimCaptureScript;

namespace {

// The id also names the project's folder, id plus ".tovrenic" under root(), and is the key that
// project() takes.
std::string started_id(const core::Json& summary)
{
    return summary.at("id").get<std::string>();
}

// Video frames the sim writer was handed for the file it opened last.
size_t video_frames_written()
{
    // The snapshot must stay in a local variable, because samples below is a reference into it.
    auto script = platform::sim::sim_media().snapshot();
    // No file has been opened yet, and back() on an empty vector is undefined, so this counts as
    // zero frames.
    if (script.files.empty())
        return 0;
    const auto& samples = script.files.back().samples;
    return size_t(std::count_if(samples.begin(), samples.end(), [](const auto& sample) { return sample.video; }));
}

// Polls until `done`; the bound only ends a test that went wrong, a busy machine may take seconds.
bool eventually(const std::function<bool()>& done)
{
    // The steady clock keeps the bound right even if the system time is changed while the test
    // runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Records about 300 ms, pauses for about 400 ms, records 300 ms more, then sorts the written
// samples by whether they fall inside the pause. Video inside must be black and sound inside must
// be zero bytes, while video outside must carry the picture.
TEST_F(SimRecordingTest, StartPauseResumeStopRecordsThePauseAsBlackAndSilence)
{
    Recorder recorder(quick_timeouts());
    auto options = area_options();
    options.system_audio = true;
    // The spaces must come back unchanged. Only a title made up of nothing but blanks is replaced,
    // as the next case shows.
    options.title = "  Demo  ";
    auto summary = start_recording(library(), recorder, options);
    auto id = started_id(summary);
    EXPECT_EQ(summary.at("status"), "recording");
    EXPECT_EQ(summary.at("title"), "  Demo  ");
    EXPECT_EQ(summary.at("mode"), "screen");
    // Passes when the key is missing or null, and fails when it holds a value.
    EXPECT_FALSE(summary.contains("clickHighlights") && !summary.at("clickHighlights").is_null());
    EXPECT_TRUE(recorder.recording());

    std::this_thread::sleep_for(300ms);
    using Clock = std::chrono::steady_clock;
    // The clock is read on both sides of the pause and resume calls, because the moments the
    // recorder notes lie somewhere within them. The inner span is then the shortest pause possible
    // and the outer span the longest.
    auto before_pause = Clock::now();
    auto paused = pause_recording(recorder);
    auto after_pause = Clock::now();
    EXPECT_EQ(paused.at("paused"), true);
    std::this_thread::sleep_for(400ms);
    // The 400 ms since the first pause must not show in elapsedMs, so the recording's time stands
    // still while it is paused.
    EXPECT_EQ(pause_recording(recorder).at("elapsedMs").get<uint64_t>(), paused.at("elapsedMs").get<uint64_t>() + 0)
        << "a second pause changes nothing";
    auto before_resume = Clock::now();
    EXPECT_EQ(resume_recording(recorder).at("paused"), false);
    auto after_resume = Clock::now();
    std::this_thread::sleep_for(300ms);
    auto reply = stop_recording(library(), recorder);

    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(reply.at("status"), "ready");
    EXPECT_EQ(reply.at("width"), 64);
    EXPECT_EQ(reply.at("height"), 48);
    EXPECT_EQ(reply.at("files").at("screen"), "screen.mp4");
    EXPECT_EQ(reply.at("files").at("cursor"), "cursor.json");
    ASSERT_EQ(reply.at("pausedRanges").size(), 1u);
    auto range = reply.at("pausedRanges").at(0);
    auto pause_start = range.at(0).get<uint64_t>();
    auto pause_end = range.at(1).get<uint64_t>();
    // From the first pause to the resume, to the whole millisecond.
    auto whole_ms = [](Clock::duration span) {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    };
    // The 2 ms allow for rounding at each end: 10.9 and 20.1 cut to 10 and 20 give 10, though the
    // span of 9.2 cuts to 9. The 2 is added on the left because these are unsigned numbers, and
    // taking it from a span below 2 would wrap around.
    EXPECT_GE(pause_end - pause_start + 2, whole_ms(before_resume - after_pause));
    EXPECT_LE(pause_end - pause_start, whole_ms(after_resume - before_pause) + 2);
    EXPECT_EQ(project(id).status, "ready");

    auto file = platform::sim::sim_media().snapshot().files.at(0);
    EXPECT_TRUE(file.options.fragmented);
    EXPECT_TRUE(file.finished);
    // Has to be an ASSERT, since the next line reads through file.video.
    ASSERT_TRUE(file.video);
    EXPECT_EQ(file.video->fps, 60u);
    EXPECT_TRUE(file.audio);
    size_t black_inside = 0;
    size_t inside = 0;
    size_t coloured_outside = 0;
    // One whole black frame: 64 x 48 pixels at 4 bytes each, 12,288 zero bytes, with the fourth
    // byte of each pixel zero too.
    std::vector<uint8_t> black(64 * 48 * 4, 0);
    for (const auto& sample : file.samples) {
        // Sample times count in units of 100 ns, so 10,000 make a millisecond: 3,200,000 is 320
        // ms.
        int64_t ms = sample.time / 10'000;
        // Samples within 20 ms of either edge belong to neither group, as a frame at 60 per second
        // lasts nearly 17 ms and may fall on either side. For a pause from 300 to 700, inside
        // means 321 to 679, and outside means up to 279 or from 721.
        bool in_pause = ms > int64_t(pause_start) + 20 && ms + 20 < int64_t(pause_end);
        bool out_of_pause = ms + 20 < int64_t(pause_start) || ms > int64_t(pause_end) + 20;
        if (sample.video && in_pause) {
            ++inside;
            black_inside += sample.bytes == black;
        }
        // The size is compared first, so byte 2 is read only from a full frame. The value 0x90
        // there cannot occur in the black frame.
        if (sample.video && out_of_pause)
            coloured_outside += sample.bytes.size() == black.size() && sample.bytes[2] == 0x90;
        // Sound written while paused; the first tick after the resume (late on a busy machine) writes
        // from the last paused tick on.
        bool written_while_paused = sample.time + sample.duration + 10'000 < int64_t(pause_end) * 10'000;
        // Only sound that ends more than 1 ms before the resume is checked. With the resume at 700
        // ms, a sample at 670 lasting 10 ms is checked, but one lasting 40 ms reaches 710 and is
        // passed over.
        if (!sample.video && in_pause && written_while_paused) {
            EXPECT_EQ(sample.bytes, std::vector<uint8_t>(sample.bytes.size(), 0)) << "silence at " << ms << " ms";
        }
    }
    // Without this bound the next check would pass on nothing at all, 0 black frames out of 0. A
    // 400 ms pause at 60 frames a second gives about 24, fewer after the margins, so 10 leaves
    // room for a slow machine.
    EXPECT_GT(inside, 10u);
    EXPECT_EQ(black_inside, inside);
    EXPECT_GT(coloured_outside, 20u);
    EXPECT_TRUE(std::filesystem::exists(root() / (id + ".tovrenic") / "cursor.json"));
}

// A quick recording overrides the camera option: the same options give "screen" with quick on and
// "screen_camera" with it off.
TEST_F(SimRecordingTest, QuickRecordingsHaveNoCameraAndNoClickHighlights)
{
    Recorder recorder(quick_timeouts());
    auto options = area_options();
    options.quick = true;
    options.camera = true;
    options.title = "   ";
    auto summary = start_recording(library(), recorder, options);
    EXPECT_EQ(summary.at("mode"), "screen");
    EXPECT_EQ(summary.at("clickHighlights"), false);
    EXPECT_EQ(summary.at("title"), "Screen recording");
    // The first recording has to be gone before the next start, which would otherwise be refused
    // as a second one.
    discard_recording(library(), recorder);

    options.quick = false;
    summary = start_recording(library(), recorder, options);
    EXPECT_EQ(summary.at("mode"), "screen_camera");
    discard_recording(library(), recorder);
}

// A stopped recording's file is rewritten as one plain file; a discarded one, about to be deleted,
// is not.
TEST_F(SimRecordingTest, OnlyAStoppedRecordingIsRewritten)
{
    Recorder recorder(quick_timeouts());
    start_recording(library(), recorder, area_options());
    stop_recording(library(), recorder);
    start_recording(library(), recorder, area_options());
    discard_recording(library(), recorder);
    auto files = platform::sim::sim_media().snapshot().files;
    // The files are in the order they were opened, so index 0 is the stopped recording and index 1
    // the discarded one. The size is asserted before either is indexed.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].rewritten) << "the stopped recording";
    EXPECT_FALSE(files[1].rewritten) << "the discarded recording";
}

// The refusal has to come without a new project folder: the count stays at the one project of the
// running recording, which can still be discarded normally.
TEST_F(SimRecordingTest, ASecondStartIsRefusedAndCreatesNothing)
{
    Recorder recorder(quick_timeouts());
    start_recording(library(), recorder, area_options());
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, area_options()); }), "A recording is already running");
    EXPECT_EQ(project_count(), 1u);
    discard_recording(library(), recorder);
}

TEST_F(SimRecordingTest, TwoStartsInFlightNeverBothRecord)
{
    platform::sim::SimCaptureScript slow;
    // The delay keeps the first start unfinished while the second arrives, so the refusal must
    // already hold during a start and not just once a recording runs.
    slow.start_delay = 300ms;
    platform::sim::set_capture_script(slow);
    Recorder recorder(quick_timeouts());
    std::string errors[2];
    std::thread starts[2];
    for (int i = 0; i < 2; ++i)
        starts[i] = std::thread([&, i] { errors[i] = error_of([&] { start_recording(library(), recorder, area_options()); }); });
    // Each thread writes its own slot of errors, and the joins make both slots complete before
    // they are read.
    for (auto& start : starts)
        start.join();
    // An empty text means that start raised no error, so exactly one of the two must have
    // succeeded.
    EXPECT_EQ(int(errors[0].empty()) + int(errors[1].empty()), 1);
    // Either start may win. As one text is empty, the two joined together equal the loser's
    // message in both cases.
    EXPECT_EQ(errors[0] + errors[1], "A recording is already running");
    EXPECT_EQ(project_count(), 1u);
    stop_recording(library(), recorder);
}

// A start that fails while waiting for its first picture must undo everything it set up: the
// project folder, the session and the running capture.
TEST_F(SimRecordingTest, NoPictureWithinTheWaitFailsAndRemovesTheProject)
{
    SimCaptureScript script;
    script.deliver_frames = false;
    platform::sim::set_capture_script(script);
    Recorder recorder(quick_timeouts());
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, area_options()); }),
        "The desktop did not deliver any picture to record");
    EXPECT_EQ(project_count(), 0u);
    EXPECT_FALSE(recorder.recording());
    EXPECT_FALSE(platform::sim::last_capture().running) << "the capture is stopped";
}

TEST_F(SimRecordingTest, ACaptureThatCannotReadTheScreenFailsTheStartWithoutWaitingOut)
{
    SimCaptureScript script;
    // So many errors that no good picture arrives during the test.
    script.errors_before_first_frame = 1'000'000;
    platform::sim::set_capture_script(script);
    // Waiting out the first picture would take longer than the suite may run.
    auto timeouts = quick_timeouts();
    // Both limits are raised to an hour, so neither timeout can end the start; only the capture's
    // own error can, and its reason must be in the message.
    timeouts.first_frame = std::chrono::hours(1);
    timeouts.ready = std::chrono::hours(1);
    Recorder recorder(timeouts);
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, area_options()); }),
        "Screen capture could not read the screen: The display server refused the picture");
    EXPECT_EQ(project_count(), 0u);
    EXPECT_FALSE(recorder.recording());
    EXPECT_FALSE(platform::sim::last_capture().running) << "the capture is stopped";
}

// The notices a running recording sends its bar, waited for by text.
struct ToldNotices {
    // Guards told, which the hook appends to while the test's thread waits or reads. Hold it as
    // well when reading told directly while the recorder still exists.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> told;

    // The hook keeps a pointer to this object, so the object must outlive the Recorder. The cases
    // declare it before the Recorder, which is therefore destroyed first.
    RecorderHooks hooks()
    {
        RecorderHooks hooks;
        hooks.capture_problem = [this](const std::string& id, const std::string& text) {
            {
                // The inner block releases the lock before the notify, so a woken waiter does not
                // run straight into a held mutex.
                std::lock_guard lock(mutex);
                told.emplace_back(id, text);
            }
            changed.notify_all();
        };
        return hooks;
    }

    // Matches the beginning of a notice's text. The condition is tested before the first wait, so
    // a notice told earlier is found too; after 30 seconds without a match the result is false.
    bool wait_for(std::string_view start)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] {
            return std::any_of(told.begin(), told.end(), [&](const auto& notice) { return notice.second.starts_with(start); });
        });
    }
};

TEST_F(SimRecordingTest, ACaptureErrorAfterGoodFramesIsToldAndTheRecordingGoesOn)
{
    SimCaptureScript script;
    // Some good frames have to come first, because an error before the first picture fails the
    // start instead.
    script.fail_after_frames = 5;
    platform::sim::set_capture_script(script);
    ToldNotices notices;
    Recorder recorder(quick_timeouts(), notices.hooks());
    auto id = started_id(start_recording(library(), recorder, area_options()));
    ASSERT_TRUE(notices.wait_for("Screen capture stopped"));
    // Frames are written on with the last good picture.
    auto frames_at_notice = video_frames_written();
    // More than two further frames are asked for, which shows that writing keeps going after the
    // notice.
    EXPECT_TRUE(eventually([&] { return video_frames_written() > frames_at_notice + 2; }));
    auto reply = stop_recording(library(), recorder);
    EXPECT_EQ(reply.at("status"), "ready");
    std::lock_guard lock(notices.mutex);
    ASSERT_EQ(notices.told.size(), 1u) << "told once, not on every tick";
    EXPECT_EQ(notices.told[0].first, id);
    EXPECT_EQ(notices.told[0].second,
        "Screen capture stopped: The display server refused the picture. The recording goes on with the last picture.");

    // The frozen stretch stays known after the stop, in the reply and in project.json.
    auto warning = reply.at("recordingWarning").get<std::string>();
    EXPECT_TRUE(warning.starts_with("The screen capture stopped for ")) << warning;
    EXPECT_NE(warning.find("(The display server refused the picture)"), std::string::npos) << warning;
    EXPECT_EQ(project(id).recording_warning, warning);
}

TEST_F(SimRecordingTest, PicturesLeftOutBehindAStalledEncoderAreToldAndKeptOnTheProject)
{
    // Held from before the start, so frames pile up behind the writer until the recorder begins to
    // leave pictures out.
    platform::sim::sim_media().hold_video_writes(true);
    ToldNotices notices;
    Recorder recorder(quick_timeouts(), notices.hooks());
    auto id = started_id(start_recording(library(), recorder, area_options()));
    ASSERT_TRUE(notices.wait_for("The recording is leaving out pictures"));
    // Writing has to go on again before the stop, which is expected to end with a finished file
    // and the status "ready".
    platform::sim::sim_media().hold_video_writes(false);
    auto reply = stop_recording(library(), recorder);

    EXPECT_EQ(reply.at("status"), "ready");
    auto warning = reply.at("recordingWarning").get<std::string>();
    EXPECT_NE(warning.find(" pictures were left out because the computer could not keep up"), std::string::npos)
        << warning;
    // The warning for a failed capture begins "The screen capture stopped for", so this text would
    // be found in it if the two causes were mixed up.
    EXPECT_EQ(warning.find("screen capture stopped"), std::string::npos) << "the capture itself never failed";
    EXPECT_EQ(project(id).recording_warning, warning);
}

TEST_F(SimRecordingTest, ARecorderThatIsNotReadyInTimeIsStoppedBeforeItsFolderGoes)
{
    SimCaptureScript script;
    // The capture needs 700 ms to start but the start waits only 200, so it gives up while the
    // recorder is still busy starting.
    script.start_delay = 700ms;
    platform::sim::set_capture_script(script);
    auto timeouts = quick_timeouts();
    timeouts.ready = 200ms;
    Recorder recorder(timeouts);
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, area_options()); }),
        "Recording could not start in time. Try again.");
    EXPECT_EQ(project_count(), 0u) << "removed once the recorder had ended";
    EXPECT_FALSE(platform::sim::last_capture().running);

    // About 500 ms of the capture's delay remain when the start gives up. Waiting just 50 ms for
    // the recorder to end is too short, so its folder is kept and the project count is 1 rather
    // than 0.
    timeouts.abandoned_join = 50ms;
    Recorder impatient(timeouts);
    EXPECT_EQ(error_of([&] { start_recording(library(), impatient, area_options()); }),
        "Recording could not start in time. Try again.");
    EXPECT_EQ(project_count(), 1u) << "a recorder that may still write keeps its folder";
    EXPECT_FALSE(impatient.recording());
}

// The desktop's screen-sharing dialog may stay open longer than any start should take: the start
// waits as long as it is open, and the bar's Cancel ends the wait.
TEST_F(SimRecordingTest, AStartWaitsAsLongAsTheDesktopsDialogIsOpen)
{
    SimCaptureScript script;
    // The dialog stays open for 700 ms against a ready limit of 200. If its time counted towards
    // the limit, this start would fail like the one in the case before.
    script.dialog = 700ms;
    platform::sim::set_capture_script(script);
    auto timeouts = quick_timeouts();
    timeouts.ready = 200ms;
    std::vector<std::string> told;
    std::mutex mutex;
    RecorderHooks hooks;
    hooks.start_awaits_dialog = [&](const std::string& id) {
        std::lock_guard lock(mutex);
        told.push_back(id);
    };
    Recorder recorder(timeouts, hooks);
    auto id = started_id(start_recording(library(), recorder, area_options()));
    EXPECT_TRUE(recorder.recording());
    // The hook is called once, however long the dialog stays open, and with the same id the
    // finished start returns.
    EXPECT_EQ(told, std::vector<std::string> { id });
    EXPECT_FALSE(recorder.cancel_start()) << "no start is in progress";
    stop_recording(library(), recorder);
}

TEST_F(SimRecordingTest, CancelEndsTheWaitOnTheDialogAndLeavesNoProject)
{
    SimCaptureScript script;
    // Far longer than the 10 seconds allowed below, so finishing within them proves that the
    // cancel ended the wait and not the dialog closing.
    script.dialog = 60s;
    platform::sim::set_capture_script(script);
    Recorder recorder(quick_timeouts());
    // These hooks are set after construction because the callback refers to the recorder itself.
    RecorderHooks hooks;
    std::thread cancel;
    hooks.start_awaits_dialog = [&](const std::string&) {
        // The cancel comes from a thread of its own, since start_recording is still blocking the
        // test's thread at this point.
        cancel = std::thread([&] { EXPECT_TRUE(recorder.cancel_start()); });
    };
    recorder.set_hooks(hooks);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, area_options()); }),
        "Recording was cancelled before it started.");
    cancel.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(project_count(), 0u);
    EXPECT_FALSE(recorder.recording());
    // The next start is not cancelled by the last one's Cancel.
    platform::sim::set_capture_script({});
    start_recording(library(), recorder, area_options());
    EXPECT_TRUE(recorder.recording());
    discard_recording(library(), recorder);
}

// A window source is named by its id alone. When no open window has that id, the start reports it
// and leaves no project behind.
TEST_F(SimRecordingTest, AWindowClosedBeforeTheStartLeavesNoProject)
{
    Recorder recorder(quick_timeouts());
    StartOptions options;
    platform::CaptureSource window;
    window.kind = platform::CaptureSource::Kind::Window;
    window.window_id = 4242;
    options.source = window;
    EXPECT_EQ(error_of([&] { start_recording(library(), recorder, options); }),
        "That window is no longer open. Choose it again.");
    EXPECT_EQ(project_count(), 0u);
}

TEST_F(SimRecordingTest, OwnWindowsAreHiddenExceptTheCameraInQuickRecordings)
{
    auto desktop = platform::sim_desktop();
    auto own = [](platform::WindowId id, std::string title) {
        platform::SimWindow window;
        window.id = id;
        window.title = std::move(title);
        window.frame = { 0, 0, 100, 100 };
        window.traits.own_process = true;
        return window;
    };
    platform::SimWindow other;
    other.id = 30;
    other.title = "Camera";
    other.frame = { 0, 0, 100, 100 };
    // Window 11 alone depends on the kind of recording: quick ones leave it visible. Window 12
    // shows that the title is compared with its case, and window 30 that another program's window
    // is not hidden even when titled "Camera".
    desktop.windows = { own(10, "Recorder"), own(11, "Camera"), own(12, "camera"), other };
    platform::set_sim_desktop(desktop);

    for (bool quick : { false, true }) {
        Recorder recorder(quick_timeouts());
        auto options = area_options();
        options.quick = quick;
        start_recording(library(), recorder, options);
        // Read while the recording runs, so this is the list the capture was working with.
        auto hidden = platform::sim::last_capture().hidden_windows;
        discard_recording(library(), recorder);
        if (quick)
            EXPECT_EQ(hidden, (std::vector<platform::WindowId> { 10, 12 }));
        else
            EXPECT_EQ(hidden, (std::vector<platform::WindowId> { 10, 11, 12 }));
    }
}

// Having no title at the first look decides nothing; still having none at the next look gets the
// window hidden. This keeps a camera window from being hidden just because its title arrives late.
TEST_F(SimRecordingTest, AnUntitledOwnWindowIsHiddenFromQuickRecordingsOnceItStaysUntitled)
{
    auto desktop = platform::sim_desktop();
    auto own = [](platform::WindowId id) {
        platform::SimWindow window;
        window.id = id;
        window.frame = { 0, 0, 100, 100 };
        window.traits.own_process = true;
        return window;
    };
    // A menu of the bar that never has a title, and the camera bubble, whose title comes late.
    desktop.windows = { own(20), own(21) };
    platform::set_sim_desktop(desktop);
    OwnWindowHiding hiding(true);
    EXPECT_FALSE(hiding.look_again()) << "either may still take a title";
    desktop.windows[1].title = "Camera";
    platform::set_sim_desktop(desktop);
    // Window 20 is untitled for the second time and joins the hidden list, while 21 is now
    // "Camera" and stays out. The result tells whether the list changed, so the third look, with
    // nothing new, returns false.
    EXPECT_TRUE(hiding.look_again());
    EXPECT_EQ(hiding.hidden(), (std::vector<platform::WindowId> { 20 }));
    EXPECT_FALSE(hiding.look_again());
    EXPECT_EQ(hiding.hidden(), (std::vector<platform::WindowId> { 20 }));
}

TEST_F(SimRecordingTest, AFailedWriteFailsTheStopAndMarksTheProject)
{
    Recorder recorder(quick_timeouts());
    platform::sim::sim_media().edit([](platform::sim::SimMediaScript& script) { script.failing_video_write = 3; });
    auto id = started_id(start_recording(library(), recorder, area_options()));
    // The recorder ends at the failing frame, before the stop.
    EXPECT_TRUE(eventually([&] {
        // A wait of 0 ms only asks whether the recorder has ended. If there is no session,
        // with_session returns nothing and value_or(true) ends the polling at once instead of
        // after a minute.
        return recorder.with_session([](RecordingSession& session) { return session.recorder.wait_for(0ms); })
            .value_or(true);
    }));
    // Counted before the stop, so it shows that the recorder wrote nothing more after the failure.
    EXPECT_EQ(video_frames_written(), 3u);
    auto error = error_of([&] { stop_recording(library(), recorder); });
    EXPECT_EQ(error, "The recording could not be saved: Could not write a frame: Input/output error (0xFFFFFFFB)");
    // The stop's error and the stored failure must be the same text, so the reason is still known
    // once the call has returned.
    auto stored = project(id);
    EXPECT_EQ(stored.status, "failed");
    EXPECT_EQ(stored.failure, error);
    EXPECT_TRUE(std::filesystem::exists(root() / (id + ".tovrenic") / "cursor.json")) << "the logs are still written";
}

TEST_F(SimRecordingTest, ACursorLogThatCannotBeWrittenDoesNotFailTheRecording)
{
    Recorder recorder(quick_timeouts());
    auto id = started_id(start_recording(library(), recorder, area_options()));
    // A folder now has the log's name, so no file can be written there. The folder inside it keeps
    // it from being empty, so a plain remove fails as well.
    std::filesystem::create_directories(root() / (id + ".tovrenic") / "cursor.json" / "in-the-way");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stop_recording(library(), recorder).at("status"), "ready");
}

TEST_F(SimRecordingTest, NothingRecordingStillClosesTheMasks)
{
    int closed = 0;
    RecorderHooks hooks;
    hooks.close_recording_masks = [&] { ++closed; };
    Recorder recorder(quick_timeouts(), hooks);
    EXPECT_EQ(error_of([&] { stop_recording(library(), recorder); }), "Nothing is recording");
    EXPECT_EQ(error_of([&] { discard_recording(library(), recorder); }), "Nothing is recording");
    EXPECT_EQ(error_of([&] { pause_recording(recorder); }), "Nothing is recording");
    EXPECT_EQ(error_of([&] { resume_recording(recorder); }), "Nothing is recording");
    EXPECT_TRUE(recording_state(recorder).is_null());
    // Of the four refused calls, stop and discard each close the masks once, while pause and
    // resume leave them alone.
    EXPECT_EQ(closed, 2);
}

TEST_F(SimRecordingTest, MasksFollowAStoredSessionAndDiscardRemovesTheFolder)
{
    std::vector<platform::CaptureSource> masks;
    RecorderHooks hooks;
    hooks.show_recording_masks = [&](const platform::CaptureSource& source) { masks.push_back(source); };
    Recorder recorder(quick_timeouts(), hooks);
    auto summary = start_recording(library(), recorder, area_options());
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].kind, platform::CaptureSource::Kind::Area);
    auto state = recording_state(recorder);
    EXPECT_EQ(state.at("projectId"), summary.at("id"));
    // Pausing first checks that a paused recording can be discarded as well as a running one.
    pause_recording(recorder);
    EXPECT_TRUE(discard_recording(library(), recorder).is_null());
    EXPECT_EQ(project_count(), 0u);
    EXPECT_TRUE(recording_state(recorder).is_null());
}

TEST_F(SimRecordingTest, AReleasedSessionStopsItsThreads)
{
    Recorder recorder(quick_timeouts());
    start_recording(library(), recorder, area_options());
    // take() hands the session over to the test, so its destructor, and not stop_recording, has to
    // end the threads.
    auto session = recorder.take();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->cursor_log.thread.running());
    // Copied before the reset, because the flag is read through this handle after the session is
    // gone.
    auto stop = session->cursor_log.stop;
    session.reset(); // would wait forever if nothing stopped the cursor log
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(platform::sim::last_capture().running);
}

}
