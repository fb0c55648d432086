#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrenic::framework {

// Reads a call's body to its end. Nothing when the stream fails before the end: a body
// cut short must never reach a command as if it were whole.
std::optional<std::vector<uint8_t>> read_request_body(GInputStream* stream);

}
