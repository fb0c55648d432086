/*
 * Plays screen captures from a process-wide script: each capture runs its own thread, which fills
 * a shared frame slot with one-colour pictures or reports errors to it. A start copies the script,
 * goes through the dialog, the delay and the scripted failure in that order, and only then resets
 * the record and creates the capture. Because the capture owns its copy, a script set later
 * affects later starts only. Script, record and pointer buttons share one mutex, which the capture
 * thread never takes while it makes pictures.
 */
#include "platform/sim/sim_capture.h"

#include "core/app_error.h"
#include "core/thread_name.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace tovrenic::platform::sim {

namespace {

struct SimCaptureState {
    std::mutex mutex;
    SimCaptureScript script;
    SimCaptureRecord last;
    // Holds a value from the start, so readers get default buttons, not nullopt, until a test sets
    // something else.
    std::optional<PointerButtons> buttons = PointerButtons {};
};

SimCaptureState& state()
{
    static SimCaptureState state;
    return state;
}

class SimFrameCapture final : public FrameCapture {
public:
    // A rate of 0 counts as 1, which avoids dividing by zero; 30 fps gives an interval of
    // 33,333,333 ns.
    SimFrameCapture(SimCaptureScript script, PixelSize size, uint32_t fps)
        : m_script(std::move(script))
        , m_slot(std::make_shared<FrameSlot>(size.width, size.height))
        , m_interval(std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(fps, 1)))
    {
        // Started in the body, when the members that run() uses are already constructed.
        m_thread = std::thread([this] { run(); });
    }

    ~SimFrameCapture() override
    {
        // The thread looks at this flag only between attempts, so the join can wait about one
        // interval, a full second at 1 fps. The join must come before the members go away.
        m_stop.store(true);
        m_thread.join();
        std::lock_guard lock(state().mutex);
        state().last.running = false;
    }

    std::shared_ptr<FrameSlot> slot() const override { return m_slot; }
    bool can_hide_windows() const override { return true; }

    // Only recorded: each call replaces the earlier list, and the pictures stay the same.
    void hide_windows(std::vector<WindowId> windows) override
    {
        std::lock_guard lock(state().mutex);
        state().last.hidden_windows = std::move(windows);
    }

private:
    void run()
    {
        core::set_current_thread_name("screen-capture");
        int frames = 0;
        int errors = 0;
        int failures_after = 0;
        while (!m_stop.load()) {
            attempt(frames, errors, failures_after);
            std::this_thread::sleep_for(m_interval);
        }
    }

    // One tick, which ends in nothing, one error or one picture. The counters live in run() and
    // belong to its thread, so they need no lock.
    void attempt(int& frames, int& errors, int& failures_after)
    {
        if (!m_script.deliver_frames)
            return;
        if (errors < m_script.errors_before_first_frame) {
            ++errors;
            m_slot->report_error(m_script.error_text);
            return;
        }
        // With fail_after_frames 3 and recovers_after 2, three pictures are followed by two
        // errors; failures_after then stays at 2 and pictures go on for good. Without
        // recovers_after the errors never end.
        bool failing = m_script.fail_after_frames && frames >= *m_script.fail_after_frames
            && (!m_script.recovers_after || failures_after < *m_script.recovers_after);
        if (failing) {
            ++failures_after;
            m_slot->report_error(m_script.error_text);
            return;
        }
        // Leaves before counting, so a skipped tick makes no gap in the numbers that the red byte
        // shows.
        if (m_script.paced_by_reads && m_slot->unread())
            return;
        ++frames;
        // The count wraps at a byte: picture 255 has red 255 and picture 256 has red 0.
        uint8_t red = m_script.paced_by_reads ? uint8_t(frames) : m_script.red;
        m_slot->deliver([&](std::span<uint8_t> frame) {
            for (size_t i = 0; i + 3 < frame.size(); i += 4) {
                frame[i] = m_script.blue;
                frame[i + 1] = m_script.green;
                frame[i + 2] = red;
                frame[i + 3] = 0xFF;
            }
        });
    }

    SimCaptureScript m_script;
    std::shared_ptr<FrameSlot> m_slot;
    std::chrono::nanoseconds m_interval;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

}

void set_capture_script(SimCaptureScript script)
{
    std::lock_guard lock(state().mutex);
    state().script = std::move(script);
}

SimCaptureScript capture_script()
{
    std::lock_guard lock(state().mutex);
    return state().script;
}

SimCaptureRecord last_capture()
{
    std::lock_guard lock(state().mutex);
    return state().last;
}

std::unique_ptr<FrameCapture> start_frame_capture(
    const CaptureTarget&, PixelSize size, uint32_t fps, const DialogWait& wait)
{
    auto script = capture_script();
    if (script.dialog.count() > 0) {
        if (wait.dialog_open)
            wait.dialog_open();
        auto until = std::chrono::steady_clock::now() + script.dialog;
        // Sleeps in 5 ms steps so that a stop request ends the wait early; the throw then leaves
        // the previous record untouched.
        while (std::chrono::steady_clock::now() < until) {
            if (wait.stop.stop_requested())
                throw core::AppError(kStartCancelled);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::this_thread::sleep_for(script.start_delay);
    if (!script.start_failure.empty())
        throw core::AppError(script.start_failure);
    {
        // Written before the capture exists, so its destructor or a hide_windows call can only
        // change the record of a start that has been noted. The block frees the mutex before the
        // thread starts.
        std::lock_guard lock(state().mutex);
        state().last = { size, fps, {}, true };
    }
    return std::make_unique<SimFrameCapture>(std::move(script), size, fps);
}

void set_pointer_buttons(std::optional<PointerButtons> buttons)
{
    std::lock_guard lock(state().mutex);
    state().buttons = buttons;
}

std::optional<PointerButtons> pointer_buttons()
{
    std::lock_guard lock(state().mutex);
    return state().buttons;
}

}
