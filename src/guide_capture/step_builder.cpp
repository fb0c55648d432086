/*
 * Turns the queued mouse and key reports of a capture into steps, on a loop that also watches open
 * drop-down lists and saves the draft now and then. Each report is worked through in short
 * stretches under step_mutex, with the slow platform lookups made between them, so the state may
 * have changed when the lock is taken again. A new click or typing step then gets its picture
 * through grab_step_frame, which queues it for the image writer. Changes set the session's unsaved
 * flag and are published to the owner.
 */
#include "guide_capture/capture_session.h"
#include "guide_capture/drop_down_steps.h"
#include "guide_capture/labels.h"
#include "guide_capture/sop_capture.h"

#include <cmath>
#include <limits>
#include <span>

namespace tovrenic::guide_capture {

namespace {

using platform::AxElementInfo;

// NaN is handled first because clamping would let it through, and the clamp comes before the cast
// because converting an out-of-range double to an integer is undefined. Halves round away from
// zero: 12.5 gives 13 and -12.5 gives -13.
int32_t lookup_coordinate(double value)
{
    if (std::isnan(value))
        return 0;
    double rounded = std::round(value);
    return int32_t(std::clamp(rounded, double(std::numeric_limits<int32_t>::min()),
        double(std::numeric_limits<int32_t>::max())));
}

std::optional<AxElementInfo> lookup(const CapturePlatform& platform, const platform::AxTarget& target)
{
    // A platform without a lookup function is treated like one that found nothing.
    return platform.lookup ? platform.lookup(target) : std::nullopt;
}

// Gives the text a key adds to a typing run, or none when nothing printable is left. Control
// characters are taken out byte by byte, so a lone carriage return gives none while "é" (C3 A9)
// passes whole. Backspace is told by its key code, before its text is looked at.
std::optional<std::string> key_label(const StepInput& input)
{
    if (input.key_code == kBackspaceKey)
        return "\u232B";
    if (!input.text)
        return std::nullopt;
    std::string kept;
    for (size_t i = 0; i < input.text->size(); ++i) {
        auto c = uint8_t((*input.text)[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        // U+0080 to U+009F, written C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < input.text->size() && uint8_t((*input.text)[i + 1]) <= 0x9F) {
            // The second byte has to go as well, or it would stay behind as broken UTF-8.
            ++i;
            continue;
        }
        kept += char(c);
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

// Holds what one run of the loop needs between reports. The step state itself lives in the session
// and is touched only under step_mutex; grab_step_frame takes that mutex itself, so it must be
// called after the lock here is released.
class StepBuilder {
public:
    StepBuilder(std::shared_ptr<core::Channel<StepImageJob>> images, std::shared_ptr<SopSession> session)
        : m_images(std::move(images))
        , m_session(std::move(session))
        , m_platform(m_session->owner->platform())
    {
    }

    void handle(StepInput& input)
    {
        StepOutcome outcome;
        switch (input.kind) {
        case StepInput::Kind::MouseDown:
            outcome = press(input);
            break;
        case StepInput::Kind::MouseUp:
            outcome = release(input);
            break;
        case StepInput::Kind::Key:
            outcome = key(input);
            break;
        }
        if (outcome.outcome == Outcome::Nothing)
            return;
        m_session->unsaved = true;
        if (auto* owner = m_session->owner)
            owner->publish_progress(*m_session);
    }

    // While a drop-down's list is open, it is looked at a few times a second: a list closed with
    // the keyboard names the opening click's step by the value chosen.
    void follow_drop_down()
    {
        // The loop turns once per report, so a burst of input would otherwise cause a lookup each
        // time.
        constexpr auto kLookEvery = std::chrono::milliseconds(200);
        Rect rect;
        bool closed = false;
        {
            std::lock_guard lock(m_session->step_mutex);
            if (!m_session->step_state.drop_down)
                return;
            // Copied out so that the lookup below can run without the lock.
            rect = m_session->step_state.drop_down->rect;
            closed = m_session->step_state.drop_down->closed_at.has_value();
        }
        if (Clock::now() - m_last_drop_down_look < kLookEvery)
            return;
        auto looked_at = m_session->capture_time(Clock::now());
        std::optional<AxElementInfo> look;
        // A list already known to be closed is not looked up again; look_at_drop_down then gets no
        // element.
        if (!closed)
            look = lookup(m_platform,
                platform::AxAtPoint { lookup_coordinate(rect.x + rect.width * 0.5),
                    lookup_coordinate(rect.y + rect.height * 0.5) });
        // Taken after the lookup, so even a slow one is followed by a full 200 ms pause.
        m_last_drop_down_look = Clock::now();
        StepOutcome outcome;
        {
            std::lock_guard lock(m_session->step_mutex);
            outcome = look_at_drop_down(m_session->step_state, look, looked_at);
        }
        if (outcome.outcome == Outcome::Nothing)
            return;
        m_session->unsaved = true;
        if (auto* owner = m_session->owner)
            owner->publish_progress(*m_session);
    }

    // Frames are wanted only while no typing run is open: the key that starts a run may need a
    // picture, but later keys join the run without one.
    void after_turn()
    {
        std::lock_guard lock(m_session->step_mutex);
        m_session->observers->frame_wanted = !m_session->step_state.typing_run.has_value();
    }

private:
    // Handles a press in three parts: under the lock it sorts out repeat clicks and choices in an
    // open list, without the lock it looks up the element under the pointer, and under the lock
    // again it records the click. A new step then gets its picture.
    StepOutcome press(StepInput& input)
    {
        ClickMark mark { m_session->capture_time(input.seen_at), input.x, input.y, int64_t(input.click_count),
            input.button };
        uint64_t at = m_session->created_at + mark.t_ms;
        std::optional<StepTarget> chosen;
        WindowContext chosen_window;
        {
            std::lock_guard lock(m_session->step_mutex);
            auto& state = m_session->step_state;
            // A count of 0 means the report brought none, so it is worked out from the clicks in
            // the state.
            if (mark.click_count == 0)
                mark.click_count = press_click_count(state, mark);
            // A further click of the same series goes into the state without a lookup or a picture
            // of its own.
            if (is_repeat_click(state, mark))
                return make_click_event(state, mark, at, std::nullopt, {});
            // A list closed with the keyboard before this press: its choice names the opening click.
            if (state.drop_down && state.drop_down->closed_at && mark.t_ms >= *state.drop_down->closed_at
                && settle_closed_drop_down(state).outcome != Outcome::Nothing)
                m_session->unsaved = true;
            // An open list closes at the release, before a lookup could see it: what the press chose
            // is known from the list as it stood.
            if (auto in_list = press_in_open_list(state, mark.x, mark.y, mark.t_ms)) {
                if (!in_list->choice) {
                    // Nor does its release make the step before a drag.
                    state.last_click = mark;
                    state.last_click_step.reset();
                    return {};
                }
                chosen = std::move(in_list->choice);
                // No lookup is made for a choice from the list, so the window is taken over from
                // the latest event.
                if (!state.events.empty())
                    chosen_window = state.events.back().window;
            }
        }
        std::optional<AxElementInfo> info;
        uint64_t latency = 0;
        if (!chosen) {
            auto t0 = Clock::now();
            info = lookup(m_platform, platform::AxAtPoint { lookup_coordinate(input.x), lookup_coordinate(input.y) });
            latency = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
        }
        // Clicks on the program's own windows make no step. A pid of 0 turns this check off.
        if (info && m_platform.own_pid != 0 && info->pid == m_platform.own_pid)
            return {};
        std::optional<StepTarget> target = chosen;
        // A click on a drop-down, or on the list it opened at once under the pointer, opens it: the
        // step names the drop-down, and what is chosen in its list names the next one.
        auto drop_down = info ? drop_down_in(*info) : std::nullopt;
        // The place of the drop-down in the element chain, or 0 without one. With 2, the first two
        // elements are left out of the description, so the step is named after the drop-down and
        // not after an item in its list.
        size_t owner = drop_down.value_or(0);
        if (info) {
            target = describe_step_target(std::span(info->chain).subspan(owner));
            if (target && info->url)
                target->url = page_address(*info->url);
        }
        auto window = chosen ? chosen_window : info ? step_window_context(info) : foreground_window();
        StepOutcome outcome;
        {
            std::lock_guard lock(m_session->step_mutex);
            auto& state = m_session->step_state;
            outcome = make_click_event(state, mark, at, target, window);
            // The qualified name is needed because the member function of the same name hides the
            // free one. The step's id goes along so that a later choice can name this step.
            if (outcome.outcome == Outcome::NewStep && drop_down)
                state.drop_down = guide_capture::follow_drop_down(*info, owner, outcome.id);
        }
        if (outcome.outcome != Outcome::NewStep)
            return outcome;
        // Only new steps that needed a lookup count here; a choice read from the open list would
        // add a meaningless 0.
        if (!chosen) {
            std::lock_guard lock(m_session->latency_mutex);
            m_session->latency.accessibility.push_back(latency);
        }
        std::optional<FrameSnapshot> snapshot;
        // Without a frame in the report, grab_step_frame takes a screenshot itself.
        if (!input.frames.empty())
            snapshot = std::move(input.frames.front());
        grab_step_frame(*m_session, outcome.id, std::move(snapshot), input.seen_at, input.x, input.y,
            info ? info->root_window_rect : std::nullopt, *m_images);
        return outcome;
    }

    // Lets release_click decide first. Only when it changes nothing is a toggle looked up again,
    // at the point of its click, to record the state it has after the click.
    StepOutcome release(const StepInput& input)
    {
        std::optional<Point> toggle;
        {
            std::lock_guard lock(m_session->step_mutex);
            auto outcome = release_click(m_session->step_state, input.x, input.y);
            if (outcome.outcome != Outcome::Nothing)
                return outcome;
            toggle = toggle_click_point(m_session->step_state);
        }
        if (!toggle)
            return {};
        // The toggle has flipped by now, if the click flipped it.
        auto info = lookup(m_platform, platform::AxAtPoint { lookup_coordinate(toggle->x), lookup_coordinate(toggle->y) });
        if (!info)
            return {};
        auto after = describe_step_target(info->chain);
        std::lock_guard lock(m_session->step_mutex);
        return settle_toggle_click(m_session->step_state, after);
    }

    WindowContext foreground_window() const
    {
        auto app = m_platform.foreground_app ? m_platform.foreground_app() : std::nullopt;
        if (!app)
            return {};
        return { app->name, app->exe, std::nullopt };
    }

    // Adds a key to the open typing run, or starts a new run with it. Only the start needs to know
    // the focused element and the window, so later keys cost no lookup.
    StepOutcome key(StepInput& input)
    {
        // Bits outside this mask are dropped from the key's modifiers, so they cannot keep one of
        // the program's own shortcuts from matching and being left out.
        constexpr uint64_t kModifierBits = 0x1E0000;
        for (const auto& shortcut : m_session->own_shortcuts) {
            if (shortcut.key_code == input.key_code && shortcut.modifiers == (input.modifiers & kModifierBits))
                return {};
        }
        auto label = key_label(input);
        if (!label)
            return {};
        bool deletes = input.key_code == kBackspaceKey;
        {
            std::lock_guard lock(m_session->step_mutex);
            auto& state = m_session->step_state;
            // Backspace is passed on as none, which sets it apart from typed text.
            if (state.typing_run)
                return type_into_run(state, deletes ? std::nullopt : label);
        }
        auto app = m_platform.foreground_app ? m_platform.foreground_app() : std::nullopt;
        std::optional<AxElementInfo> info;
        if (!deletes)
            info = lookup(m_platform, platform::AxFocused {});
        if (m_platform.own_pid != 0
            && ((app && app->pid == m_platform.own_pid) || (info && info->pid == m_platform.own_pid)))
            return {};
        // With no run open there is nothing to delete from, so Backspace does not start one.
        if (deletes)
            return {};
        std::optional<StepTarget> target;
        if (info)
            target = describe_step_target(info->chain);
        uint64_t t_ms = m_session->capture_time(input.seen_at);
        std::optional<size_t> index;
        std::string id;
        bool is_step = false;
        {
            std::lock_guard lock(m_session->step_mutex);
            auto& state = m_session->step_state;
            WindowContext window;
            if (info)
                window = step_window_context(info);
            else if (app)
                window = { app->name, app->exe, std::nullopt };
            else if (!state.events.empty())
                window = state.events.back().window;
            index = push_typing_event(state, t_ms, m_session->created_at + t_ms, target, window, *label);
            if (!index)
                return {};
            // Copied under the lock because the index may no longer fit once other threads can
            // change the events. The picture finds its step again by this id.
            id = state.events[*index].id;
            is_step = state.events[*index].is_step;
        }
        if (!is_step)
            return { Outcome::Change, id };
        double x = 0;
        double y = 0;
        // The picture is taken around the middle of the field: x 100 and width 200 give 200.
        // Without a rectangle the cursor stands in, and without that the point stays at 0, 0.
        if (target && target->has_rect) {
            x = target->rect.x + target->rect.width * 0.5;
            y = target->rect.y + target->rect.height * 0.5;
        } else if (auto cursor = m_platform.cursor_position ? m_platform.cursor_position() : std::nullopt) {
            x = cursor->x;
            y = cursor->y;
        }
        std::optional<FrameSnapshot> snapshot;
        for (auto& frame : input.frames) {
            const auto& b = frame.bounds;
            // The right and bottom edges are left out, so a point on the border between two
            // displays matches only one of them.
            if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) {
                snapshot = std::move(frame);
                break;
            }
        }
        grab_step_frame(*m_session, id, std::move(snapshot), input.seen_at, x, y,
            info ? info->root_window_rect : std::nullopt, *m_images);
        return { Outcome::NewStep, id };
    }

    std::shared_ptr<core::Channel<StepImageJob>> m_images;
    std::shared_ptr<SopSession> m_session;
    const CapturePlatform& m_platform;
    Clock::time_point m_last_drop_down_look {};
};

}

// Runs until the input channel is closed and drained, so reports queued before the closing still
// become steps. It leaves without a save of its own, so the unsaved flag can still be set on
// return.
void run_step_builder(std::shared_ptr<core::Channel<StepInput>> input,
    std::shared_ptr<core::Channel<StepImageJob>> images, std::shared_ptr<SopSession> session)
{
    StepBuilder builder(images, session);
    auto last_save = Clock::now();
    while (true) {
        // The time limit keeps the loop turning without input, for the drop-down watch and the
        // delayed save.
        auto report = input->receive_for(std::chrono::milliseconds(250));
        if (!report && input->is_closed() && input->size() == 0)
            break;
        if (report)
            builder.handle(*report);
        builder.follow_drop_down();
        if (session->unsaved && Clock::now() - last_save > std::chrono::milliseconds(800)) {
            try {
                write_capture_draft(*session, CaptureStatus::Capturing);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "[sop] could not save the draft: %s\n", error.what());
            }
            // Moved on after a failure too, so a draft that cannot be written is not tried again
            // at every turn.
            last_save = Clock::now();
        }
        builder.after_turn();
    }
}

}
