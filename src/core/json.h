#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tovrenic::core {

// Members keep the order they were inserted in. Records with a declared member order (project.json,
// settings, events, replies built from structures) are built in that order and written as they
// stand with to_compact_json or to_pretty_json.
using Json = nlohmann::ordered_json;

// One line, no spaces, members as inserted: what the page and peers receive.
std::string to_compact_json(const Json& value);
// Two-space indent, ": " after keys, members as inserted: how settings and project files are written.
std::string to_pretty_json(const Json& value);

// One line, no spaces, the members of every object in ascending byte order of their names, at
// every depth. Generic values that have no declared order of their own go out this way: the bodies
// of cloud database requests and the replies passed through from it.
std::string to_sorted_compact_json(const Json& value);
// The same value with every object's members in ascending order, for code that holds it further.
Json sorted_json(const Json& value);

}
