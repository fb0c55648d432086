#pragma once

#include "guide_capture/step_state.h"
#include "platform/accessibility.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::guide_capture {

// A press's lookup that names a drop-down or the open list of one, when no list is followed: the
// drop-down's index in the chain. The click opens it, and its step names the drop-down.
std::optional<size_t> drop_down_in(const platform::AxElementInfo& info);

// Starts following the drop-down at `owner` of the lookup for the step `step_id`.
OpenDropDown follow_drop_down(const platform::AxElementInfo& info, size_t owner, std::string step_id);

// What a press observed at `t_ms` does while a drop-down's list is open: a press on one of its
// choices chooses it (the target is that choice, within the drop-down), a press beside the list only
// closes it (no target, and no step). The followed drop-down is let go either way. None when no
// list is known to be open then: the press is a press like any other.
struct PressInOpenList {
    bool closes_only = false;
    std::optional<StepTarget> choice;
};
std::optional<PressInOpenList> press_in_open_list(StepState& state, double x, double y, uint64_t t_ms);

// Takes a look, at capture time `t_ms`, at the followed drop-down (`look`, the lookup at its
// centre). While its list is open the list is kept. Once it is seen closed and no press observed
// before that look has come in its time (the press that closed it), the opening click's step is
// named by the value chosen, a choice made with the keyboard, and the drop-down is let go.
StepOutcome look_at_drop_down(StepState& state, const std::optional<platform::AxElementInfo>& look, uint64_t t_ms);

// Names the opening click's step by the value shown when the list was seen closed, and lets the
// drop-down go; nothing when it closed without a new value.
StepOutcome settle_closed_drop_down(StepState& state);

}
