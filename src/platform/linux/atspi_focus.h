#pragma once

#include "platform/keyboard_observer.h"

#include <memory>

namespace tovrenic::platform::linux_desktop {

// Follows the AT-SPI 2 focus events on a private connection to the accessibility bus, with its
// own main context, so that it never runs code of the program's own toolkit bridge, which shares
// the process.
std::unique_ptr<FocusInspector> make_focus_inspector();

}
