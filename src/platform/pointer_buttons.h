#pragma once

#include <optional>

namespace tovrenic::platform {

// The pointer's buttons as the user has set them up: `primary` is the button that selects
// (the left one, or the right one for a left-handed mapping).
struct PointerButtons {
    bool primary = false;
    bool secondary = false;
};

// None when the display server cannot be asked.
std::optional<PointerButtons> pointer_buttons();

}
