#pragma once

#include <cstdint>

namespace tovrenic::core {

// Unix time in milliseconds.
int64_t now_ms();

}
