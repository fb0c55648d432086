#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovrenic::core {

// Bytes from the system random generator (getrandom); throws when it cannot deliver.
std::vector<uint8_t> random_bytes(size_t count);
std::string random_hex(size_t byte_count);

}
