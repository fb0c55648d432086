#pragma once

#include "framework/permissions.h"

namespace tovrenic::config {

// Which window may call which command and framework operation, from which page origin.
framework::PermissionSet permission_set();

}
