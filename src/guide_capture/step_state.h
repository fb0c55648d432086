#pragma once

#include "guide_capture/capture_records.h"
#include "platform/accessibility.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::guide_capture {

struct ClickMark {
    uint64_t t_ms = 0;
    double x = 0;
    double y = 0;
    int64_t click_count = 0;
    uint8_t button = 0;
};

struct TypingRun {
    std::string text;
    size_t event = 0;
};

// A drop-down whose list a click opened, followed until the list closes. Its list closes at the
// release of the click that chooses, before that click's own lookup: the choices are known from
// the list as it stood open.
struct OpenDropDown {
    // The opening click's step.
    std::string step_id;
    Rect rect;
    std::optional<std::string> label;
    // What it showed when it opened.
    std::optional<std::string> value;
    // The list and its choices, once seen open.
    std::optional<platform::AxPopupList> list;
    // Looks that found neither the list nor the drop-down.
    int lost_looks = 0;
    // When a look first found the list closed (capture time), and the value shown then: a press
    // observed before that instant closed it.
    std::optional<uint64_t> closed_at;
    std::optional<std::string> closed_value;
};

// The recorded events of a capture and what the step engine remembers between reports. Kept
// under the session's step-state lock.
struct StepState {
    std::optional<size_t> last_click_step;
    std::vector<SessionEvent> events;
    std::string id_prefix;
    std::optional<TypingRun> typing_run;
    std::optional<ClickMark> last_click;
    uint64_t event_counter = 1;
    bool show_typed_text = false;
    std::optional<OpenDropDown> drop_down;

    // Closes the typing run and forgets the last click and an open drop-down (pause, deleting a
    // step, the stop).
    void reset_memory();
    size_t step_count() const;
};

enum class Outcome { Nothing, Change, NewStep };
struct StepOutcome {
    Outcome outcome = Outcome::Nothing;
    // The new or changed event's id.
    std::string id;
};

// The click count the engine gives a press: 2 within 500 ms and 5 pixels of the last event with a point.
int64_t press_click_count(const StepState& state, const ClickMark& press);
bool is_repeat_click(const StepState& state, const ClickMark& press);
StepOutcome make_click_event(StepState& state, const ClickMark& press, uint64_t at,
    const std::optional<StepTarget>& target, const WindowContext& window);
// A release more than 24 pixels from the press that made the last click step turns it into a drag.
StepOutcome release_click(StepState& state, double x, double y);

// The point of the last click when its step checks or unchecks a toggle: once the click is let go,
// the toggle's state is read there again.
std::optional<Point> toggle_click_point(const StepState& state);

// Names the last click's check or uncheck step by the state its toggle has once the click is over
// (`after`, read at the click's point after the release): a toolkit flips a toggle when the button
// is let go, and the state read at the press may already be the new one. The step keeps the state
// before the click. Nothing changes when `after` is no toggle with a known state, or another control.
StepOutcome settle_toggle_click(StepState& state, const std::optional<StepTarget>& after);

// Gives the event its id and appends it; answers the id.
std::string push_capture_event(StepState& state, SessionEvent event, bool is_step);
// None when the target is a password field; otherwise the new "type" event's index.
std::optional<size_t> push_typing_event(StepState& state, uint64_t t_ms, uint64_t at,
    const std::optional<StepTarget>& target, const WindowContext& window, const std::string& text);

// Typing inside the open run; Nothing when no run is open.
StepOutcome type_into_run(StepState& state, const std::optional<std::string>& characters);

}
