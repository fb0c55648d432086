/*
 * Starts a recording in two layers: start_recording owns the reservation and the project, and
 * start_capture_threads builds the session and its threads. The start is reserved first, then the
 * project is created, then the recorder thread runs and is waited for until it reports its frame
 * size. Only after that do the cursor and key logs begin and is the session stored. Readiness and
 * failure come back over one channel, Stop goes out over another, and the type of the exception
 * decides whether the project folder is removed.
 */
#include "recording/start_recording.h"

#include "core/app_error.h"
#include "library/project_summary.h"
#include "platform/desktop_window_choice.h"

#include <cctype>
#include <cstdio>

namespace tovrenic::recording {

namespace {

// A failed start whose recorder thread did not end within the bound: it may still write screen.mp4,
// so the project folder stays (the start-up repair settles it).
class RecorderStillRunning : public core::AppError {
public:
    using core::AppError::AppError;
};

// Empty text counts as blank. The characters are read as unsigned because std::isspace is
// undefined for negative values.
bool blank(const std::string& text)
{
    for (unsigned char c : text) {
        if (!std::isspace(c))
            return false;
    }
    return true;
}

std::string title_for(const StartOptions& options)
{
    if (options.title && !blank(*options.title))
        return *options.title;
    return "Screen recording";
}

// Falls back in order: the given source, the given display, the primary display. With none of them
// the source keeps its default display id.
platform::CaptureSource mask_source(const StartOptions& options)
{
    if (options.source)
        return *options.source;
    platform::CaptureSource source;
    source.kind = platform::CaptureSource::Kind::Display;
    if (options.display_id)
        source.display_id = *options.display_id;
    else if (auto primary = platform::primary_display())
        source.display_id = primary->id;
    return source;
}

// Stops a recorder thread that has not reported ready and waits a bounded time for it to end.
void give_up_on(ResultThread<RecorderResult>& recorder, ControlChannel& control, const RecorderTimeouts& timeouts)
{
    control.send(RecorderControl::Stop);
    // A thread that ended in time can no longer write into the folder, so a plain AppError is
    // thrown and start_recording removes the project.
    if (recorder.wait_for(timeouts.abandoned_join)) {
        try {
            recorder.join();
        } catch (const std::exception&) {
        }
        throw core::AppError(kStartTimedOut);
    }
    // The handle is moved away before the throw: left in the session, its destructor would join
    // the thread while the exception unwinds, and the wait would lose its bound.
    keep_abandoned_recorder(std::move(recorder));
    throw RecorderStillRunning(kStartTimedOut);
}

// The ready wait; rethrows the recorder's own failure after it has ended. While the desktop's dialog
// is open the wait has no bound: the person answers it, or Cancel ends it.
ReadyMessage await_ready(ResultThread<RecorderResult>& recorder, ReadyChannel& ready, ControlChannel& control,
    const RecorderTimeouts& timeouts)
{
    // The bound covers the first message only. If that one says awaiting_dialog, the loop waits
    // without limit for the next. An empty receive ends in give_up_on, which always throws, so a
    // message exists below it.
    auto message = ready.receive_for(timeouts.ready);
    while (message && message->awaiting_dialog)
        message = ready.receive();
    if (!message)
        give_up_on(recorder, control, timeouts);
    if (message->failure) {
        // Joined before the throw, because the caller then deletes the folder this thread was
        // writing to. What the join brings is dropped, since the message already holds the
        // failure.
        try {
            recorder.join();
        } catch (const std::exception&) {
        }
        throw core::AppError(*message->failure);
    }
    return *message;
}

}

RecordingSession start_capture_threads(Recorder& recorder, const std::string& project_id,
    const std::filesystem::path& folder, const StartOptions& options,
    const std::optional<KeystrokeSettings>& keystrokes)
{
    auto target = platform::resolve_capture_target(options.source, options.display_id);
    RecorderJob job;
    job.target = target;
    job.screen_path = folder / "screen.mp4";
    job.microphone_device_id = options.microphone_device_id;
    job.system_audio = options.system_audio;
    job.microphone = options.microphone;
    job.quick = options.quick;
    job.first_frame_wait = recorder.timeouts().first_frame;
    // The project id is copied into the callback, as the recorder thread may call it after this
    // function has returned.
    if (auto tell = recorder.hooks().capture_problem)
        job.capture_problem = [tell, project_id](const std::string& text) { tell(project_id, text); };
    job.dialog_wait.stop = recorder.start_stop();
    if (auto tell = recorder.hooks().start_awaits_dialog)
        job.dialog_wait.dialog_open = [tell, project_id] { tell(project_id); };

    RecordingSession session;
    session.project_id = project_id;
    auto ready = std::make_shared<ReadyChannel>();
    // Taken before the recorder thread starts. The cursor and key logs count from this instant,
    // and finish_recording_files later measures from it to video time zero to shift them.
    session.started_at = monotonic_now();
    try {
        // The thread gets its own shares of the channels and the paused flag, because an abandoned
        // recorder can outlive this session.
        session.recorder = ResultThread<RecorderResult>::start("recorder",
            [job = std::move(job), ready, control = session.control, paused = session.paused]() mutable {
                return run_screen_recorder(std::move(job), ready, control, paused);
            });
    } catch (const std::system_error& error) {
        throw core::AppError(std::string("Could not start recording: ") + error.what());
    }
    // The logs start only after this wait, so a start that fails here has just the recorder thread
    // to wind down.
    auto message = await_ready(session.recorder, *ready, *session.control, recorder.timeouts());
    session.width = message.width;
    session.height = message.height;

    // Where a window the desktop's dialog chose lies is not known, so no cursor track could match
    // its pictures: it gets none.
    bool window_place_unknown
        = target.kind == platform::CaptureTarget::Kind::Window && platform::chosen_by_desktop(target.window);
    try {
        if (!window_place_unknown)
            session.cursor_log.thread = ResultThread<CursorLog>::start("cursor-log",
                [rect = target.logical_rect, stop = session.cursor_log.stop, started = session.started_at] {
                    return run_cursor_log(rect, *stop, started);
                });
    } catch (const std::system_error& error) {
        // The recording goes on; with no thread to join, finish_cursor_log later writes no
        // cursor.json.
        std::fprintf(stderr, "tovrenic: recording without a cursor log: %s\n", error.what());
    }
    if (keystrokes && keystrokes->capture != CaptureMode::Off)
        session.key_log = KeyLogHandle::start(session.started_at, keystrokes->capture, keystrokes->style);
    return session;
}

core::Json start_recording(library::Library& library, Recorder& recorder, const StartOptions& given,
    const std::optional<KeystrokeSettings>& keystrokes)
{
    // Reserved before the project is created, so a refused second start leaves no project behind.
    if (!recorder.reserve_start())
        throw core::AppError(kAlreadyRecording);
    // Gives the reservation back on every way out by exception until `held` is cleared, which
    // happens once the session is stored.
    struct Reservation {
        Recorder& recorder;
        bool held = true;
        ~Reservation()
        {
            if (held)
                recorder.release_start();
        }
    } reservation { recorder };

    StartOptions options = given;
    if (options.quick)
        options.camera = false;
    std::string mode = options.camera ? "screen_camera" : "screen";
    auto project = library::create_project(library, mode, title_for(options), "recording");
    // An absent option leaves the new project's own setting alone; only an explicit false, or a
    // quick recording, switches the highlights off.
    if ((options.click_highlights && !*options.click_highlights) || options.quick)
        project = library::update_project(library, project.id, [](library::Project& p) { p.click_highlights = false; });
    auto folder = library::project_dir(library, project.id);

    RecordingSession session;
    try {
        // The RecorderStillRunning clause must stay ahead of the AppError one, which would also
        // match it and delete a folder still being written.
        session = start_capture_threads(recorder, project.id, folder, options, keystrokes);
    } catch (const RecorderStillRunning&) {
        throw;
    } catch (const core::AppError&) {
        library::remove_dir_all_quietly(folder);
        library.changed(project.id, library::ProjectChange::removed);
        throw;
    } catch (const std::exception& error) {
        throw core::AppError(std::string("The recording could not start: ") + error.what());
    }
    recorder.store(std::move(session));
    reservation.held = false;

    // Shown only after the session is stored, so a failed start never puts up masks.
    if (auto show = recorder.hooks().show_recording_masks)
        show(mask_source(options));
    return library::project_summary_json(library::project_summary(library, std::move(project)));
}

}
