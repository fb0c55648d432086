#pragma once

#include "core/json.h"

namespace tovrenic::shell {

// The page's platform record: the system ("linux"), which capture features this build has, and
// "session": "wayland" in a Wayland session.
core::Json platform_info();

}
