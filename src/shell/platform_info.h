#pragma once

#include "core/json.h"

namespace tovrenic::shell {

// The page's platform record: the system ("linux") and which capture features this build has.
core::Json platform_info();

}
