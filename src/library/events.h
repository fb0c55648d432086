#pragma once

#include "core/json.h"

#include <functional>
#include <string>

namespace tovrenic::library {

// Sends a named event with its payload to every window. A failure to send is the emitter's own
// business: it never fails the command that sent it.
using EventEmitter = std::function<void(const std::string& event, const core::Json& payload)>;

}
