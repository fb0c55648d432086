#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tovrenic::core {

// Field order is kept as inserted, so a record's field list is its file format.
using Json = nlohmann::ordered_json;

// One line, no spaces: what the page and peers receive.
std::string to_compact_json(const Json& value);
// Two-space indent, ": " after keys: how settings and project files are written.
std::string to_pretty_json(const Json& value);

}
