#pragma once

#include <functional>
#include <string_view>

namespace tovrenic::core {

// Named points between the steps of a write that spans several files, where a test fails the
// operation (the hook throws) or ends the process (the hook kills it) to see what the rest of the
// operation, or the next start, makes of it. Without a hook a point does nothing.
using StepHook = std::function<void(std::string_view step)>;

// Replaces the hook; an empty one takes it away. For tests only: the program never sets one.
void set_step_hook(StepHook hook);

// Calls the hook, if there is one, with the step's name.
void pass_step(std::string_view step);

}
