#pragma once

#include <string>
#include <string_view>

namespace tovrenic::framework {

// 16 bytes of the system random generator in Z85: 20 characters, made once per process,
// held in memory only.
std::string make_invoke_key();

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view presented);

}
