#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::library {

// The first `count` characters (Unicode code points) of UTF-8 text; a byte that starts no valid
// sequence counts as one character.
std::string cut_to_characters(std::string_view text, size_t count);

// The pieces of the text between runs of Unicode White_Space characters, empty pieces dropped.
std::vector<std::string_view> split_at_white_space(std::string_view text);

}
