/*
 * Follows one drop-down from the step that opened it until a choice is known. Repeated looks
 * refresh its list and notice when it closes. A press inside the list becomes a menu item target,
 * while a choice made without a press is found by comparing the values before and after, and
 * rewrites the opening step as a Select. All of this goes through state.drop_down, which holds at
 * most one drop-down.
 */
#include "guide_capture/drop_down_steps.h"

#include "guide_capture/labels.h"

#include <cmath>

namespace tovrenic::guide_capture {

namespace {

// Looks that find neither the list nor the drop-down (another window over it) before it is let go.
constexpr int kLongestLost = 8;
// How long after a look finds the list closed a press observed before it may still come in.
constexpr uint64_t kLatePressMs = 400;

bool inside(const Rect& rect, double x, double y)
{
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Allows less than 2 pixels of difference on each measure, so 100 matches 101.5 but not 102. A
// missing rect matches nothing.
bool same_box(const std::optional<Rect>& a, const Rect& b)
{
    return a && std::abs(a->x - b.x) < 2.0 && std::abs(a->y - b.y) < 2.0 && std::abs(a->width - b.width) < 2.0
        && std::abs(a->height - b.height) < 2.0;
}

// The pointer goes into state.events and holds only until that vector changes.
SessionEvent* event_of(StepState& state, const std::string& id)
{
    for (auto& event : state.events) {
        if (event.id == id)
            return &event;
    }
    return nullptr;
}

}

std::optional<size_t> drop_down_in(const platform::AxElementInfo& info)
{
    // An open list names its owner by index into the chain, checked here so callers can index with
    // the result. Without one, only the innermost entry counts, and it needs a rect to be
    // recognised by later.
    if (info.popup_list && info.popup_list->owner < info.chain.size())
        return info.popup_list->owner;
    if (!info.chain.empty() && info.chain[0].role == "AXPopUpButton" && info.chain[0].rect)
        return 0;
    return std::nullopt;
}

// `owner` must be a valid index, as drop_down_in gives. The value is kept as it is now, to be
// compared once the list closes.
OpenDropDown follow_drop_down(const platform::AxElementInfo& info, size_t owner, std::string step_id)
{
    const auto& node = info.chain[owner];
    OpenDropDown drop_down;
    drop_down.step_id = std::move(step_id);
    drop_down.rect = node.rect.value_or(Rect {});
    drop_down.label = node_label(node, ElementKind::Button, false);
    drop_down.value = node.value;
    drop_down.list = info.popup_list;
    return drop_down;
}

// No result means an ordinary press. Otherwise the press belongs to the list: either `choice` is
// set, or `closes_only` says that it picked nothing.
std::optional<PressInOpenList> press_in_open_list(StepState& state, double x, double y, uint64_t t_ms)
{
    if (!state.drop_down)
        return std::nullopt;
    // The list had closed before this press (with the keyboard): that choice is named first.
    if (state.drop_down->closed_at && t_ms >= *state.drop_down->closed_at) {
        settle_closed_drop_down(state);
        return std::nullopt;
    }
    // Any press that gets here ends the following. If the list closed at 5000 and the press was
    // observed at 4900, it is still matched against the last list seen.
    auto drop_down = std::move(*state.drop_down);
    state.drop_down.reset();
    if (!drop_down.list)
        return std::nullopt;
    PressInOpenList press;
    if (!inside(drop_down.list->rect, x, y)) {
        press.closes_only = true;
        return press;
    }
    for (const auto& [label, rect] : drop_down.list->items) {
        if (!inside(rect, x, y))
            continue;
        StepTarget choice;
        choice.has_rect = true;
        choice.rect = rect;
        choice.role = "AXMenuItem";
        choice.label = clean_label(label);
        choice.container = drop_down.label;
        choice.kind = ElementKind::MenuItem;
        press.choice = std::move(choice);
        return press;
    }
    // Between the choices (a separator, the list's edge): the list stays as it was, or closes.
    press.closes_only = true;
    return press;
}

StepOutcome look_at_drop_down(StepState& state, const std::optional<platform::AxElementInfo>& look, uint64_t t_ms)
{
    if (!state.drop_down)
        return {};
    auto& drop_down = *state.drop_down;
    if (drop_down.closed_at) {
        // A list closed at 5000 is left alone until a look at 5400 or later, so a press observed
        // earlier can still claim its choice.
        if (t_ms >= *drop_down.closed_at + kLatePressMs)
            return settle_closed_drop_down(state);
        return {};
    }
    auto owner = look ? drop_down_in(*look) : std::nullopt;
    // A different drop-down under the look counts as lost too, since its box does not match.
    if (!owner || !same_box(look->chain[*owner].rect, drop_down.rect)) {
        if (++drop_down.lost_looks >= kLongestLost)
            state.drop_down.reset();
        return {};
    }
    if (look->popup_list) {
        // Only a look that sees the list open resets the count; the eighth look without one drops
        // the record.
        drop_down.lost_looks = 0;
        drop_down.list = look->popup_list;
        return {};
    }
    if (!drop_down.list) {
        // Not seen open yet: a busy program may show its list late; never seen, nothing was chosen.
        if (++drop_down.lost_looks >= kLongestLost)
            state.drop_down.reset();
        return {};
    }
    // The list was open before and is gone now. The value is taken from this same look, and
    // settling waits for late presses.
    drop_down.closed_at = t_ms;
    drop_down.closed_value = look->chain[*owner].value;
    return {};
}

StepOutcome settle_closed_drop_down(StepState& state)
{
    if (!state.drop_down)
        return {};
    // Taken out of the state first, so a second call finds nothing to settle.
    auto followed = std::move(*state.drop_down);
    state.drop_down.reset();
    auto chosen = followed.closed_value ? clean_label(*followed.closed_value) : std::nullopt;
    // The raw values are compared, so a list closed on its old value leaves the step a click.
    if (!chosen || followed.closed_value == followed.value)
        return {};
    auto* event = event_of(state, followed.step_id);
    // The step may have gone or become another type since; only a click or a select is rewritten.
    if (!event || (event->type != CaptureEventType::Click && event->type != CaptureEventType::Select))
        return {};
    event->type = CaptureEventType::Select;
    event->value = chosen;
    event->container = followed.label;
    event->container_role = "combobox";
    return { Outcome::Change, event->id };
}

}
