#pragma once

#include <string>
#include <string_view>

namespace tovrenic::core {

// A version-4 UUID in its 36-character lower-case text form.
std::string new_uuid_v4();

// True for the 36-character hyphenated form with hex digits of either case.
bool is_uuid_text(std::string_view text);

}
