#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::core {

// How the cloud names its records (videos, screenshots, guides): 1 to 64 ASCII letters or digits.
bool is_cloud_id(std::string_view id);

// The first `count` characters (Unicode code points) of UTF-8 text; a byte that starts no valid
// sequence counts as one character.
std::string cut_to_characters(std::string_view text, size_t count);

// The pieces of the text between runs of Unicode White_Space characters, empty pieces dropped.
std::vector<std::string_view> split_at_white_space(std::string_view text);

// The text without Unicode White_Space characters at its start and end.
std::string_view trim_white_space(std::string_view text);

// The text without Unicode White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);

// The first `count` characters of a title, letters and digits of any script and " -_.()" kept and
// everything else turned into "-".
std::string file_name_characters(std::string_view text, size_t count = 120);

// A file name ending in ".png" from a title: of its first 120 characters, letters and digits of any
// script and " -_.()" are kept and everything else becomes "-"; white space at the ends and
// trailing ".png" are removed, and nothing left gives "Tovrenic Screenshot".
std::string sanitize_file_stem(std::string_view text);

// A byte count or offset as a request header states it: decimal digits after an optional "+",
// within 64 bits; nothing for anything else.
std::optional<uint64_t> parse_byte_count(std::string_view text);

}
