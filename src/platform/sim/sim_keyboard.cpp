/*
 * Simulates key observation and focus queries on one process-wide state. press_key feeds a single
 * queue that all observers draw from, so with two observers a transition reaches just one of them.
 * The script and the focused field are guarded by the mutex, while the queue and the atomic
 * observer count are used without it. The factories check the scripted failure before they
 * construct anything, so a failed start is not counted as an observer.
 */
#include "platform/sim/sim_keyboard.h"

#include "core/app_error.h"
#include "core/channel.h"

#include <atomic>
#include <mutex>

namespace tovrenic::platform::sim {

namespace {

struct SimKeyboardState {
    std::mutex mutex;
    SimKeyboardScript script;
    FocusedField focused = FocusedField::Unknown;
    core::Channel<KeyTransition> queue;
    std::atomic<int> observers { 0 };
};

SimKeyboardState& state()
{
    static SimKeyboardState state;
    return state;
}

// Returns a copy, so the factories can test and throw without holding the lock.
SimKeyboardScript script()
{
    std::lock_guard lock(state().mutex);
    return state().script;
}

class SimKeyboardObserver final : public KeyboardObserver {
public:
    SimKeyboardObserver() { ++state().observers; }
    ~SimKeyboardObserver() override { --state().observers; }

    std::optional<KeyTransition> next(std::chrono::milliseconds timeout) override
    {
        // Waits without the state mutex, so tests can change the script or the focus meanwhile.
        return state().queue.receive_for(timeout);
    }
};

class SimFocusInspector final : public FocusInspector {
public:
    FocusedField focused_field() override
    {
        std::lock_guard lock(state().mutex);
        return state().focused;
    }
};

}

void set_keyboard_script(SimKeyboardScript script)
{
    std::lock_guard lock(state().mutex);
    state().script = std::move(script);
}

void press_key(KeyTransition transition)
{
    state().queue.send(std::move(transition));
}

void clear_pressed_keys()
{
    // Runs until the queue is found empty, so a key sent by another thread during the loop may be
    // dropped as well.
    while (state().queue.try_receive()) { }
}

size_t pending_key_transitions()
{
    return state().queue.size();
}

void set_focused_field(FocusedField field)
{
    std::lock_guard lock(state().mutex);
    state().focused = field;
}

int keyboard_observers()
{
    return state().observers.load();
}

std::unique_ptr<KeyboardObserver> make_keyboard_observer()
{
    if (auto failure = script().observer_failure; !failure.empty())
        throw core::AppError(failure);
    return std::make_unique<SimKeyboardObserver>();
}

std::unique_ptr<FocusInspector> make_focus_inspector()
{
    if (auto failure = script().inspector_failure; !failure.empty())
        throw core::AppError(failure);
    return std::make_unique<SimFocusInspector>();
}

}
