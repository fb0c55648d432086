#pragma once

#include <string>
#include <string_view>

namespace tovrenic::core {

// The registered reason phrase of an HTTP status code, or nothing for a code without one.
std::string_view http_reason_phrase(long status);

// How messages show a status: "404 Not Found", or "599 <unknown status code>" for a code without a
// registered reason phrase.
std::string http_status_text(long status);

}
