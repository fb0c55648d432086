#pragma once

#include <string>
#include <string_view>

namespace tovrenic::cloud {

// How far an agent token may act in one area, lowest first.
enum class AccessLevel { None, Read, Edit };

std::string_view access_level_name(AccessLevel level);

// A compact JSON object written member by member; the caller writes the braces.
struct JsonObjectWriter {
    std::string out;
    bool has_member { false };
};

// Appends `"key":"none|read|edit"`, with a comma before every member but the first and the key
// escaped as JSON needs.
void write_permission_level_entry(JsonObjectWriter& writer, std::string_view key, AccessLevel level);

}
