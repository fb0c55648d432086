/*
 * Keeps the last pointer position reported by captures, shared through one locked state and a
 * count of the captures that report. Reports count only between begin() and the matching end();
 * without a reported position, the display server is asked.
 */
#include "platform/stream_pointer.h"

#include "platform/display.h"

#include <mutex>

namespace tovrenic::platform {

namespace {

struct State {
    std::mutex mutex;
    int reporters = 0;
    std::optional<std::pair<double, double>> last;
};

State& state()
{
    static State s;
    return s;
}

}

void StreamPointer::begin()
{
    std::lock_guard lock(state().mutex);
    ++state().reporters;
}

void StreamPointer::end()
{
    std::lock_guard lock(state().mutex);
    // The count never drops below zero, and the last capture to end clears the position so that
    // the next one does not start with a stale point.
    if (state().reporters > 0 && --state().reporters == 0)
        state().last.reset();
}

void StreamPointer::report(double x, double y)
{
    std::lock_guard lock(state().mutex);
    if (state().reporters > 0)
        state().last = std::make_pair(x, y);
}

std::optional<std::pair<double, double>> StreamPointer::position()
{
    std::lock_guard lock(state().mutex);
    return state().reporters > 0 ? state().last : std::nullopt;
}

std::optional<std::pair<double, double>> recording_pointer_position()
{
    if (auto reported = StreamPointer::position())
        return reported;
    return cursor_position_logical();
}

}
