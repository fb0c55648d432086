#pragma once

#include "platform/capture_target.h"
#include "recording/cursor_log.h"
#include "recording/key_log.h"
#include "recording/recorder_thread.h"
#include "recording/recording_clock.h"
#include "recording/result_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::recording {

struct RecorderTimeouts {
    // From starting the recorder thread to its ready message.
    std::chrono::milliseconds ready { 25'000 };
    std::chrono::milliseconds first_frame { 6'000 };
    // How long a start that gave up waits for the recorder thread to end before it removes the
    // project folder; a thread still running then keeps the folder.
    std::chrono::milliseconds abandoned_join { 5'000 };
};

// What the recorder needs of the windows; the shell wires them. Any of them may be empty.
struct RecorderHooks {
    // Dims the screen around what is recorded (no masks for a window).
    std::function<void(const platform::CaptureSource&)> show_recording_masks;
    // Closes every window labelled "recording-mask-<n>".
    std::function<void()> close_recording_masks;
    // The capture of a running recording started failing: tells the page (project id, text).
    std::function<void(const std::string&, const std::string&)> capture_problem;
    // A start waits on the desktop's screen-sharing dialog: tells the page (project id).
    std::function<void(const std::string&)> start_awaits_dialog;
};

// The "cursor-log" thread of a recording and its stop flag; the flag exists also without a thread.
struct CursorLogHandle {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    ResultThread<CursorLog> thread;
};

// A running recording. Whoever holds it owns its threads: dropping it without the stop step closes
// the control channel (the recorder finalises screen.mp4 and ends) and stops the cursor log and the
// key log, and waits for them.
struct RecordingSession {
    std::string project_id;
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ControlChannel> control = std::make_shared<ControlChannel>();
    ResultThread<RecorderResult> recorder;
    CursorLogHandle cursor_log;
    // None when keystroke capture was off or the key log could not start.
    std::unique_ptr<KeyLogHandle> key_log;
    // Closed pauses, in the order they ended.
    std::vector<std::pair<Instant, Instant>> pause_ranges;
    // The recording start instant: the cursor log and the key log count from it.
    Instant started_at {};
    std::optional<Instant> paused_at;
    uint32_t width = 0;
    uint32_t height = 0;

    RecordingSession() = default;
    RecordingSession(RecordingSession&&) noexcept = default;
    RecordingSession& operator=(RecordingSession&&) noexcept = default;
    ~RecordingSession();
};

// The one recorder state: at most one recording, plus a reservation for a start in progress so two
// starts never both store a session.
class Recorder {
public:
    explicit Recorder(RecorderTimeouts timeouts = {}, RecorderHooks hooks = {})
        : m_timeouts(timeouts)
        , m_hooks(std::move(hooks))
    {
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const RecorderTimeouts& timeouts() const { return m_timeouts; }
    const RecorderHooks& hooks() const { return m_hooks; }
    void set_hooks(RecorderHooks hooks) { m_hooks = std::move(hooks); }

    // False when a recording runs or another start holds the reservation.
    bool reserve_start();
    void release_start();
    // Ends the wait of the start in progress on the desktop's dialog; false when none is starting.
    bool cancel_start();
    // What a start's wait on the desktop's dialog listens to; a new one at each reservation.
    std::stop_token start_stop();
    // Stores the session and ends the reservation.
    void store(RecordingSession session);
    // Takes the session out, leaving none.
    std::optional<RecordingSession> take();
    bool recording();

    // Runs `change` on the stored session under the lock; none when nothing is recording.
    template<typename F>
    auto with_session(F&& change) -> std::optional<decltype(change(std::declval<RecordingSession&>()))>
    {
        std::lock_guard lock(m_mutex);
        if (!m_session)
            return std::nullopt;
        return change(*m_session);
    }

private:
    RecorderTimeouts m_timeouts;
    RecorderHooks m_hooks;
    std::mutex m_mutex;
    std::optional<RecordingSession> m_session;
    bool m_starting = false;
    std::stop_source m_start_stop;
};

// Keeps recorder threads that a start gave up on until they end; they are joined at the next start
// or when the program ends, never left running detached.
void keep_abandoned_recorder(ResultThread<RecorderResult> thread);

}
