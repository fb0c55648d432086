/*
 * Owns the life of a guide capture: start builds a session and its threads, pause and
 * delete_last_step change it while it runs, and finish, discard or the destructor end it. Inputs
 * flow from the observers through a channel to the step builder, then to the image writer and on
 * to text recognition, each stage closing the channel of the next when it ends. m_running, under
 * m_session_mutex, decides who may end a capture, since whoever takes it out does. The state shown
 * to windows is a separate copy under m_state_mutex; where both locks are needed, the session's is
 * taken first.
 */
#include "guide_capture/sop_capture.h"

#include "core/app_error.h"
#include "core/clock.h"
#include "core/thread_name.h"
#include "core/uuid.h"

#include <cstdio>
#include <system_error>

namespace tovrenic::guide_capture {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// Indexed by the numeric value of CapturePhase, so the order here must match that enumeration.
constexpr std::string_view kPhaseNames[] = { "idle", "permission", "capturing", "paused", "finishing" };
constexpr const char* kCaptureAdvice
    = ". Capture SOP takes screenshots: Check that no other program is blocking screen capture, then try again.";

void remove_folder_quietly(const fs::path& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
}

// Reports a thread that cannot be started as an AppError. Only the pointer to the name is kept, so
// the name must outlive the thread, as a string literal does.
template<typename Body> std::thread start_thread(const char* name, Body body)
{
    try {
        return std::thread([name, body = std::move(body)]() mutable {
            core::set_current_thread_name(name);
            body();
        });
    } catch (const std::system_error& error) {
        throw AppError(std::string("Could not start Capture SOP: ") + error.what());
    }
}

void join(std::thread& thread)
{
    if (thread.joinable())
        thread.join();
}

}

core::Json to_json(const SopCaptureState& state)
{
    return { { "phase", kPhaseNames[size_t(state.phase)] }, { "stepCount", state.step_count },
        { "events", capture_events_json(state.events) }, { "accessibility", true }, { "typing", state.typing },
        { "inputMonitoring", true }, { "error", state.error ? core::Json(*state.error) : core::Json(nullptr) } };
}

// m_settings is loaded through m_settings_path, so the class must declare the path before the
// settings. start calls the library_root hook without testing it, so it has to be set.
SopCapture::SopCapture(fs::path settings_folder, SopCaptureHooks hooks, CapturePlatform platform)
    : m_settings_path(settings_folder / std::string(kSopSettingsFile))
    , m_hooks(std::move(hooks))
    , m_platform(std::move(platform))
    , m_settings(load_sop_settings_file(m_settings_path))
{
}

SopCapture::~SopCapture()
{
    // The threads use this object and its platform, so they have to be joined before its members
    // go. The session is shared and may live longer, so its pointer back is cleared.
    if (auto session = stop_session()) {
        (*session)->owner = nullptr;
        ended_stop();
    }
}

SopSettings SopCapture::current_settings() const
{
    std::lock_guard lock(m_settings_mutex);
    return m_settings;
}

SopSettings SopCapture::save_settings(const SopSettings& settings)
{
    // The file is written first: if that throws, the settings in memory stay as they were.
    save_sop_settings_file(m_settings_path, settings);
    std::lock_guard lock(m_settings_mutex);
    m_settings = settings;
    return settings;
}

SopCaptureState SopCapture::snapshot() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state;
}

bool SopCapture::active() const
{
    std::lock_guard lock(m_session_mutex);
    return m_running.has_value();
}

// Takes m_state_mutex through snapshot, so callers must have released it. A hook that throws does
// not disturb the capture.
void SopCapture::emit_state()
{
    if (!m_hooks.emit_to_all)
        return;
    try {
        m_hooks.emit_to_all(std::string(kCaptureStateEvent), to_json(snapshot()));
    } catch (const std::exception&) {
        // Windows that cannot be told hear the next state.
    }
}

void SopCapture::set_idle()
{
    std::lock_guard lock(m_state_mutex);
    m_state = SopCaptureState {};
}

std::shared_ptr<SopSession> SopCapture::running_session() const
{
    std::lock_guard lock(m_session_mutex);
    if (!m_running)
        throw AppError("No SOP is being captured");
    return m_running->session;
}

// Prepares the folder and the frames, then the observers, then the draft and the worker threads,
// and publishes m_running only when all of them run. Calling it during a capture returns the
// current state. Failures are thrown, except for missing first frames, typing or pill, which only
// limit the capture.
SopCaptureState SopCapture::start()
{
    // Held for the whole start, so two calls at once cannot both find no capture and build one
    // each.
    std::lock_guard start_lock(m_start_mutex);
    if (active())
        return snapshot();
    if (m_hooks.recording_running && m_hooks.recording_running())
        throw AppError("Stop the recording before capturing a SOP");
    auto settings = current_settings();
    auto id = core::new_uuid_v4();
    auto dir = m_hooks.library_root() / "sops" / id;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        throw AppError::file(core::os_error_text(error));

    std::unique_ptr<FrameSource> frames;
    try {
        frames = m_platform.start_frames();
        if (frames->displays().empty())
            throw AppError("No display to capture");
    } catch (const AppError& failure) {
        // The frame source is let go and the new folder removed, so a failed start leaves no empty
        // draft behind.
        frames.reset();
        remove_folder_quietly(dir);
        throw AppError(failure.what() + std::string(kCaptureAdvice));
    }
    frames->protect_own_windows();
    frames->start_protecting();
    if (!frames->wait_for_first_frames(std::chrono::milliseconds(1500)))
        std::fputs("[sop] not every display sent a first frame; their clicks use a fallback screenshot\n", stderr);

    auto session = std::make_shared<SopSession>();
    session->owner = this;
    session->id = id;
    session->dir = dir;
    for (const auto& display : frames->displays())
        session->displays.push_back({ display.display_id, display.bounds.x, display.bounds.y, display.bounds.width,
            display.bounds.height, 1.0 });
    auto observers = std::make_shared<ObserverShared>();
    auto steps = std::make_shared<core::Channel<StepInput>>();
    observers->frame_source = std::move(frames);
    observers->step_sender = steps;
    observers->typing_enabled = settings.capture_typing;
    session->observers = observers;
    session->settings = settings;
    session->app_version = m_hooks.app_version;
    if (m_hooks.own_shortcut_keys)
        session->own_shortcuts = m_hooks.own_shortcut_keys();

    Running running;
    running.session = session;
    std::thread typing;
    if (settings.capture_typing) {
        try {
            typing = std::thread([observers, this] {
                core::set_current_thread_name("sop-typing");
                run_typing_follower(observers, m_platform);
            });
            // Set only once the thread exists, so the published state says whether typing is
            // really followed, not just whether the setting asks for it.
            session->typing = true;
        } catch (const std::system_error& failure) {
            std::fprintf(stderr, "[sop] typing is not followed: %s\n", failure.what());
        }
    }
    auto ready = std::make_shared<core::Channel<bool>>();
    // Shared because the mouse thread joins it on a normal stop, while the handler below must join
    // it if that thread never starts. A joinable std::thread that is destroyed ends the program.
    auto typing_thread = std::make_shared<std::thread>(std::move(typing));
    try {
        running.tap = std::thread([observers, ready, typing_thread, this] {
            core::set_current_thread_name("sop-tap");
            run_mouse_observer(observers, m_platform, ready);
            join(*typing_thread);
        });
    } catch (const std::system_error& failure) {
        // The typing follower checks this flag on every round; without it the join would not
        // return.
        observers->stop = true;
        join(*typing_thread);
        remove_folder_quietly(dir);
        throw AppError(std::string("Could not start Capture SOP: ") + failure.what());
    }
    // Waits until the mouse is hooked or polling is chosen, but at most two seconds; the capture
    // goes on either way.
    ready->receive_for(std::chrono::seconds(2));

    // The step builder is not running yet, so the start time and the step settings are in place
    // before it handles its first input.
    session->started = Clock::now();
    session->created_at = uint64_t(core::now_ms());
    // The part of the id before the first dash becomes the prefix: an id that begins 3f2a9c10-77b1
    // gives 3f2a9c10.
    session->step_state.id_prefix = id.substr(0, id.find('-'));
    session->step_state.show_typed_text = settings.show_typed_text;

    try {
        fs::create_directories(dir / "assets", error);
        if (error)
            throw AppError::file(core::os_error_text(error));
        // A record marked Capturing exists from the beginning, so close_interrupted_drafts can
        // find and settle the draft after a run that was cut short.
        write_capture_draft(*session, CaptureStatus::Capturing);
        auto images = std::make_shared<core::Channel<StepImageJob>>();
        running.worker = start_thread("sop-worker", [steps, images, session] {
            run_step_builder(steps, images, session);
            // Closing the next channel tells the image writer that no more jobs will come; it does
            // the same for text recognition, so the stages end one after another.
            images->close();
        });
        auto ocr = std::make_shared<core::Channel<OcrJob>>();
        running.encoder = start_thread("sop-encoder", [images, ocr, session] {
            run_image_writer(images, ocr, session);
            ocr->close();
        });
        running.ocr = start_thread("sop-ocr", [ocr, session] { run_capture_ocr(ocr, session); });
        std::lock_guard lock(m_session_mutex);
        m_running = std::move(running);
    } catch (...) {
        // Threads that were already started are ended and joined here, before the Running that
        // holds them is destroyed.
        end_started(running);
        throw;
    }
    {
        std::lock_guard lock(m_state_mutex);
        m_state = SopCaptureState { CapturePhase::Capturing, 0, {}, session->typing, std::nullopt };
    }
    emit_state();
    if (m_hooks.hide_helper_windows)
        m_hooks.hide_helper_windows();
    if (m_hooks.show_pill) {
        try {
            m_hooks.show_pill(false);
        } catch (const std::exception& failure) {
            // The capture runs on: the main window, shown again, says why the controls are missing
            // and can finish or discard it.
            std::fprintf(stderr, "[sop] %s\n", failure.what());
            {
                std::lock_guard lock(m_state_mutex);
                m_state.error = failure.what();
            }
            emit_state();
            if (m_hooks.show_main_window)
                m_hooks.show_main_window();
        }
    }
    return snapshot();
}

// Ends a capture whose start failed after the observers began, the way a stop ends it.
void SopCapture::end_started(Running& running)
{
    auto& observers = *running.session->observers;
    // The order matters: the observers are stopped and joined first, so nothing is sent once the
    // step channel closes. The closed channel lets the builder end, then the writer, then
    // recognition, and they are joined in that order. Threads that never started are skipped by
    // join.
    observers.stop = true;
    {
        std::lock_guard lock(running.session->drain_mutex);
        // Set before the step channel closes, so the limit of six seconds is in place when the
        // remaining work is drained.
        running.session->drain_deadline = Clock::now() + std::chrono::seconds(6);
    }
    // This also waits for the typing follower, which the mouse thread joins before it ends.
    join(running.tap);
    {
        std::lock_guard lock(observers.sender_mutex);
        if (observers.step_sender)
            observers.step_sender->close();
        observers.step_sender.reset();
    }
    join(running.worker);
    join(running.encoder);
    join(running.ocr);
    // Comes last, when none of the capture's threads is left to ask for a frame.
    observers.close_frame_source();
}

void SopCapture::report_start_error(const std::string& error)
{
    {
        std::lock_guard lock(m_state_mutex);
        // The whole state is replaced, so the step count and events of an earlier capture do not
        // appear beside the error.
        m_state = SopCaptureState {};
        m_state.error = error;
    }
    emit_state();
    if (!m_hooks.show_pill)
        return;
    try {
        m_hooks.show_pill(true);
    } catch (const std::exception&) {
        // The state event already carries the error.
    }
}

SopCaptureState SopCapture::pause(bool paused)
{
    std::shared_ptr<SopSession> session;
    {
        std::lock_guard lock(m_session_mutex);
        if (!m_running)
            throw AppError("No SOP is being captured");
        // The observers read this flag for each event, so input stops or resumes at once, without
        // restarting threads.
        m_running->session->observers->paused = paused;
        session = m_running->session;
        // Under the capture's lock, so a finish that takes it meanwhile keeps its own phase.
        std::lock_guard state_lock(m_state_mutex);
        m_state.phase = paused ? CapturePhase::Paused : CapturePhase::Capturing;
    }
    {
        // Runs on pausing and on resuming, so input after the gap is not joined to a step from
        // before it. The session pointer was copied, so the session survives a finish that comes
        // in between.
        std::lock_guard lock(session->step_mutex);
        session->step_state.reset_memory();
    }
    emit_state();
    return snapshot();
}

SopCaptureState SopCapture::delete_last_step()
{
    auto session = running_session();
    std::vector<std::string> assets;
    {
        std::lock_guard lock(session->step_mutex);
        auto& state = session->step_state;
        state.reset_memory();
        // Takes events off the end up to and including the last step. With a step, a second step
        // and a non-step event, the last two go and the first step stays. If there is no step at
        // all, the list ends up empty.
        while (!state.events.empty()) {
            auto event = std::move(state.events.back());
            state.events.pop_back();
            if (event.picture)
                assets.push_back(event.picture->asset_id);
            if (event.is_step)
                break;
        }
    }
    // The files are removed after the step lock is released, so slow disk work does not hold up
    // the step builder. A picture that cannot be removed is ignored, and its recognised text is
    // dropped too.
    for (const auto& asset : assets) {
        std::error_code error;
        fs::remove(session->dir / "assets" / (asset + ".png"), error);
        std::lock_guard lock(session->ocr_mutex);
        session->ocr_results.erase(asset);
    }
    // The draft on disk still lists the removed events, so the session is marked as needing
    // another write.
    session->unsaved = true;
    publish_progress(*session);
    return snapshot();
}

void SopCapture::publish_progress(SopSession& session)
{
    uint64_t steps = 0;
    {
        std::lock_guard lock(session.step_mutex);
        steps = session.step_state.step_count();
    }
    // Gathered before m_state_mutex is taken, so the state lock is held only for the assignment.
    auto events = session_capture_events(session);
    {
        std::lock_guard lock(m_state_mutex);
        m_state.step_count = steps;
        m_state.events = std::move(events);
    }
    emit_state();
}

// Takes the running capture, ends its threads and returns its session, or nothing when no capture
// runs. After a session is returned, the caller must call ended_stop once it has settled the
// state.
std::optional<std::shared_ptr<SopSession>> SopCapture::stop_session(std::optional<CapturePhase> phase)
{
    std::optional<Running> running;
    {
        std::lock_guard lock(m_session_mutex);
        // The swap under the lock lets exactly one caller have the capture. The count goes up
        // under the same lock, so a caller that finds nothing can tell a stop in progress from no
        // capture at all.
        running.swap(m_running);
        if (!running)
            return std::nullopt;
        ++m_stops_under_way;
        if (phase) {
            std::lock_guard state_lock(m_state_mutex);
            m_state.phase = *phase;
        }
    }
    if (phase)
        emit_state();
    // Done without the session lock, since draining can take seconds and active or pause would
    // wait for it.
    end_started(*running);
    {
        std::lock_guard lock(running->session->step_mutex);
        running->session->step_state.reset_memory();
    }
    return running->session;
}

void SopCapture::ended_stop()
{
    std::lock_guard lock(m_session_mutex);
    --m_stops_under_way;
}

bool SopCapture::stop_under_way() const
{
    std::lock_guard lock(m_session_mutex);
    return m_stops_under_way > 0;
}

// Ends the capture, writes the draft as Done and returns its id. Nothing is returned when no
// capture ran, when another call is ending it, or when it holds no events.
std::optional<std::string> SopCapture::finish()
{
    auto close_and_idle = [this] {
        if (m_hooks.close_pill)
            m_hooks.close_pill();
        set_idle();
        emit_state();
    };
    auto session = stop_session(CapturePhase::Finishing);
    if (!session) {
        // Another finish or a discard took the capture first and ends the state itself.
        if (!stop_under_way())
            close_and_idle();
        return std::nullopt;
    }
    std::optional<SopCaptureFile> written;
    std::optional<AppError> failure;
    // The error is kept and thrown only after the pill, the state and the stop count are settled,
    // so a failed write does not leave the capture in its finishing phase.
    try {
        written = write_capture_draft(**session, CaptureStatus::Done);
    } catch (const AppError& error) {
        failure = error;
    }
    // A capture started meanwhile keeps its pill and its state.
    if (!active())
        close_and_idle();
    // Comes after the state is idle, so a second finish in the meantime still sees a stop under
    // way and leaves the state alone.
    ended_stop();
    if (failure)
        throw *failure;
    std::fputs(latency_line(*written).c_str(), stderr);
    const auto& dir = (*session)->dir;
    // A guide without events is not worth keeping. It goes to the trash, or is deleted outright if
    // that fails.
    if (written->events.empty()) {
        try {
            m_hooks.move_to_trash(dir);
        } catch (const std::exception&) {
            remove_folder_quietly(dir);
        }
        return std::nullopt;
    }
    try {
        if (m_hooks.show_main_window)
            m_hooks.show_main_window();
    } catch (const std::exception&) {
        // The draft opens when the main window is shown again.
    }
    try {
        if (m_hooks.emit_to)
            m_hooks.emit_to("main", std::string(kOpenSopEvent), { { "id", written->id } });
    } catch (const std::exception&) {
        // The draft is in the library's list of guides.
    }
    return written->id;
}

// Ends the capture like finish, but writes no final record and moves the folder to the trash, or
// deletes it if that throws. With no capture and no stop under way it still closes the pill and
// resets the state, which clears an error left by a failed start.
void SopCapture::discard()
{
    auto session = stop_session();
    if (session) {
        const auto& dir = (*session)->dir;
        try {
            m_hooks.move_to_trash(dir);
        } catch (const std::exception&) {
            remove_folder_quietly(dir);
        }
    } else if (stop_under_way()) {
        // A finish took the capture first: its draft stays, and it ends the state.
        return;
    }
    if (m_hooks.close_pill)
        m_hooks.close_pill();
    set_idle();
    emit_state();
    // Only a call that took the session raised the count, so only that call lowers it, and not
    // before the state is idle.
    if (session)
        ended_stop();
}

}
