/*
 * Turns presses, releases and typed characters into a list of recorded events, and revises the
 * latest of them as more input arrives. A click appends an event and remembers its index; a repeat
 * press, a release or a later look at a toggle then changes that same event in place. Typing opens
 * a run tied to one event and rewrites its value with each key. The remembered indexes point into
 * the events vector, so they have to be reset whenever events are removed from it. The functions
 * take no lock themselves.
 */
#include "guide_capture/step_state.h"

#include <cmath>
#include <cstdio>

namespace tovrenic::guide_capture {

namespace {

double distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// Times can arrive out of order: 8 after 5 gives 3, while 5 after 8 gives 0 instead of wrapping to
// a huge number.
uint64_t gap(uint64_t later, uint64_t earlier) { return later > earlier ? later - earlier : 0; }

bool same_element(const StepTarget& a, const StepTarget& b)
{
    // When both rectangles are known they alone decide, with less than 2 of difference allowed in
    // each number. Otherwise role and label must match, and two missing labels count as equal.
    if (a.has_rect && b.has_rect)
        return std::abs(a.rect.x - b.rect.x) < 2.0 && std::abs(a.rect.y - b.rect.y) < 2.0
            && std::abs(a.rect.width - b.rect.width) < 2.0 && std::abs(a.rect.height - b.rect.height) < 2.0;
    return a.role == b.role && a.label == b.label;
}

void drop_last_character(std::string& text)
{
    if (text.empty())
        return;
    size_t at = text.size() - 1;
    // Steps back over UTF-8 continuation bytes to the character's first byte. For a two-byte
    // character, C3 A9, it moves from A9 to C3 and the resize removes both.
    while (at > 0 && (uint8_t(text[at]) & 0xC0) == 0x80)
        --at;
    text.resize(at);
}

}

void StepState::reset_memory()
{
    // The run and the last click step hold indexes into events, which would name the wrong event
    // once one is removed.
    typing_run.reset();
    last_click.reset();
    last_click_step.reset();
    drop_down.reset();
}

size_t StepState::step_count() const
{
    // Typing into a field that was just clicked is stored with is_step false, so this can be less
    // than the size of events.
    size_t count = 0;
    for (const auto& event : events)
        count += event.is_step ? 1 : 0;
    return count;
}

int64_t press_click_count(const StepState& state, const ClickMark& press)
{
    for (auto event = state.events.rbegin(); event != state.events.rend(); ++event) {
        // Events without a point are passed over, and the newest one with a point settles the
        // answer; older ones are not looked at. A press 400 ms later and 3 pixels away gives 2,
        // one 600 ms later gives 1.
        if (!event->point)
            continue;
        bool near = distance(event->point->x, event->point->y, press.x, press.y) <= 5.0;
        return gap(press.t_ms, event->t_ms) <= 500 && near ? 2 : 1;
    }
    return 1;
}

bool is_repeat_click(const StepState& state, const ClickMark& press)
{
    if (!state.last_click)
        return false;
    const auto& last = *state.last_click;
    uint64_t elapsed = gap(press.t_ms, last.t_ms);
    double d = distance(press.x, press.y, last.x, last.y);
    bool same = press.button == last.button;
    // This close in time and place, a press with the same button is a repeat whatever its click
    // count says.
    if (elapsed < 40 && d < 3.0 && same)
        return true;
    if (press.click_count < 2)
        return false;
    // The wider window applies only from a click count of 2: a second press 600 ms later and 6
    // pixels away is still a repeat.
    return elapsed <= 800 && d <= 8.0 && same;
}

StepOutcome make_click_event(StepState& state, const ClickMark& press, uint64_t at,
    const std::optional<StepTarget>& target, const WindowContext& window)
{
    if (is_repeat_click(state, press)) {
        StepOutcome outcome;
        if (state.last_click_step && press.click_count >= 2) {
            auto& event = state.events[*state.last_click_step];
            // Only a plain left click becomes a double click. A repeat on a right click, a menu
            // choice or a toggle leaves the step alone and reports Nothing.
            if (event.type == CaptureEventType::Click && event.button == 0) {
                event.type = CaptureEventType::DoubleClick;
                outcome = { Outcome::Change, event.id };
            }
        }
        // The next press is measured from this one, so a third quick press is a repeat as well.
        state.last_click = press;
        return outcome;
    }
    // Ends the run, so that characters typed after this click can't be added to the event from
    // before it.
    state.typing_run.reset();
    state.last_click = press;
    SessionEvent event;
    event.type = CaptureEventType::Click;
    // The order matters: the right button wins over what was hit. A menu item without a container
    // or a label falls through and stays a plain click.
    if (press.button == 1) {
        event.type = CaptureEventType::RightClick;
    } else if (target && target->kind == ElementKind::MenuItem && target->container && target->label) {
        event.type = CaptureEventType::Select;
        event.value = target->label;
        event.container = target->container;
        event.container_role = target->container_is_menu ? "menu" : "combobox";
    } else if (target && target->kind == ElementKind::Toggle && target->toggle_state != ToggleState::Unknown) {
        // The state is taken as the one before the press, so On means this click unchecks.
        // settle_toggle_click corrects the guess after the release.
        event.type = target->toggle_state == ToggleState::On ? CaptureEventType::Uncheck : CaptureEventType::Check;
    }
    event.t_ms = press.t_ms;
    event.at = at;
    event.point = Point { press.x, press.y };
    event.target = target;
    event.window = window;
    event.button = press.button;
    auto id = push_capture_event(state, std::move(event), true);
    state.last_click_step = state.events.size() - 1;
    return { Outcome::NewStep, id };
}

StepOutcome release_click(StepState& state, double x, double y)
{
    if (!state.last_click || !state.last_click_step)
        return {};
    auto& event = state.events[*state.last_click_step];
    const auto& press = *state.last_click;
    // The points must be equal exactly. A repeat press replaces last_click but not the event's
    // point, so a release after one that landed elsewhere doesn't make a drag.
    if (event.type != CaptureEventType::Click || !event.point || event.point->x != press.x
        || event.point->y != press.y)
        return {};
    // Exactly 24 is still a click, and the negated form also turns away NaN.
    if (!(distance(x, y, press.x, press.y) > 24.0))
        return {};
    event.type = CaptureEventType::Drag;
    event.end_point = Point { x, y };
    return { Outcome::Change, event.id };
}

std::optional<Point> toggle_click_point(const StepState& state)
{
    if (!state.last_click || !state.last_click_step)
        return std::nullopt;
    const auto& event = state.events[*state.last_click_step];
    if (event.type != CaptureEventType::Check && event.type != CaptureEventType::Uncheck)
        return std::nullopt;
    return event.point;
}

StepOutcome settle_toggle_click(StepState& state, const std::optional<StepTarget>& after)
{
    // When toggle_click_point answers, last_click_step is set, which the access below relies on.
    if (!toggle_click_point(state) || !after || after->kind != ElementKind::Toggle
        || after->toggle_state == ToggleState::Unknown)
        return {};
    auto& event = state.events[*state.last_click_step];
    if (!event.target || !same_element(*event.target, *after))
        return {};
    bool now_on = after->toggle_state == ToggleState::On;
    // Stores the state before the click, the opposite of the one read now: a toggle that is on now
    // was off, so the step is a check. This is stored even when the step's type was already right.
    event.target->toggle_state = now_on ? ToggleState::Off : ToggleState::On;
    auto type = now_on ? CaptureEventType::Check : CaptureEventType::Uncheck;
    if (event.type == type)
        return {};
    event.type = type;
    return { Outcome::Change, event.id };
}

std::string push_capture_event(StepState& state, SessionEvent event, bool is_step)
{
    char counter[24];
    // At least three digits: prefix p gives p-001, then p-002, and after p-999 comes p-1000. The
    // buffer holds the 20 digits of the largest counter.
    std::snprintf(counter, sizeof counter, "%03llu", static_cast<unsigned long long>(state.event_counter++));
    event.id = state.id_prefix + "-" + counter;
    // A missing window title is taken from the previous event when both belong to the same app.
    if (!event.window.window_title && !state.events.empty()
        && state.events.back().window.app_name == event.window.app_name)
        event.window.window_title = state.events.back().window.window_title;
    event.is_step = is_step;
    state.events.push_back(std::move(event));
    return state.events.back().id;
}

std::optional<size_t> push_typing_event(StepState& state, uint64_t t_ms, uint64_t at,
    const std::optional<StepTarget>& target, const WindowContext& window, const std::string& text)
{
    // Returns before the text is put into an event or a run.
    if (target && target->secure)
        return std::nullopt;
    bool is_step = true;
    if (!state.events.empty()) {
        const auto& last = state.events.back();
        bool clicked_field = last.type == CaptureEventType::Click && last.target
            && last.target->kind == ElementKind::TextInput && !last.target->secure;
        // Typing straight after a click in a text field belongs to that click's step. An unknown
        // typing target is taken to be the clicked field.
        if (clicked_field && (!target || same_element(*last.target, *target)))
            is_step = false;
    }
    SessionEvent event;
    event.type = CaptureEventType::Type;
    event.t_ms = t_ms;
    event.at = at;
    event.target = target;
    event.window = window;
    if (state.show_typed_text && !text.empty())
        event.value = text;
    push_capture_event(state, std::move(event), is_step);
    // The run keeps the text even when it isn't shown, so that later deletions work on the real
    // text.
    state.typing_run = TypingRun { text, state.events.size() - 1 };
    // Otherwise a quick press after the typing could pass for a repeat and change the click from
    // before it.
    state.last_click.reset();
    state.last_click_step.reset();
    return state.events.size() - 1;
}

StepOutcome type_into_run(StepState& state, const std::optional<std::string>& characters)
{
    if (!state.typing_run)
        return {};
    auto& run = *state.typing_run;
    // No characters at all stands for deleting one.
    if (characters)
        run.text += *characters;
    else
        drop_last_character(run.text);
    auto& event = state.events[run.event];
    if (state.show_typed_text && !run.text.empty())
        event.value = run.text;
    else
        event.value.reset();
    return { Outcome::Change, event.id };
}

}
