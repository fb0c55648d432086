#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tovrenic::agent {

// Parses one JSON value with only white space around it, refusing (unless allowed) a key given
// twice in one object, and nesting deeper than `max_depth`. Nothing when the text is not such a value.
// Objects come back sorted by member name.
enum class DuplicateKeys {
    Refuse,
    Allow,
};
std::optional<nlohmann::json> parse_json_strictly(
    std::string_view text, size_t max_depth = 128, DuplicateKeys duplicates = DuplicateKeys::Refuse);

}
