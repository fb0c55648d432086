#pragma once

#include "library/library.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::library {

// The body of a raw-body command: its bytes, or nothing when the page sent JSON arguments.
using RequestBody = std::optional<std::string_view>;

// The body's bytes; throws `json_refusal` when the page sent JSON instead.
std::string_view body_bytes(const RequestBody& body, std::string_view json_refusal);

// The header's value unchanged; nothing when it is missing or holds a byte other than a tab or
// 0x20 to 0x7E.
std::optional<std::string> optional_header(const RequestHeaders& headers, std::string_view name);

// A percent-encoded header read like required_header, then decoded as one form value: "%XX" is
// a byte, "+" a space, the value ends at the first "&", and invalid UTF-8 becomes U+FFFD.
std::string read_header_text(const RequestHeaders& headers, std::string_view name);

}
