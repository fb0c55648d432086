#pragma once

#include <string>

namespace tovrenic::recording {

// A float as the recording logs write it: the shortest form that reads back to the same value, ".0"
// after a whole value, plain notation from 0.00001 up to 1e16 and exponent notation beyond, null
// when it is not finite.
void append_log_number(std::string& out, double value);

}
