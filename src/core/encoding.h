#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrenic::core {

// Z85 (ZeroMQ RFC 32). Encoding refuses input whose length is not a multiple of 4,
// decoding refuses text whose length is not a multiple of 5 or that holds other characters.
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> z85_decode(std::string_view text);

// Base64 with padding (RFC 4648 section 4) and base64url without padding (section 5).
std::string base64_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);
std::string base64url_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

// Percent encoding of everything but RFC 3986 unreserved characters.
std::string percent_encode(std::string_view text);
// Decodes %XX escapes; refuses a malformed escape. '+' stays '+'.
std::optional<std::string> percent_decode(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD, one for each maximal invalid run as the WHATWG
// decoder does: a truncated sequence is one replacement, a byte that can start nothing is one each.
std::string to_valid_utf8(std::string_view bytes);

// One code point as UTF-8.
std::string utf8_of(char32_t c);
// The shortest decimal form of the number that reads back to the same value, never with an exponent
// ("0" for a value that has none).
std::string decimal_text(double value);

inline std::span<const uint8_t> as_bytes(std::string_view text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

}
