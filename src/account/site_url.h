#pragma once

#include <string>
#include <string_view>

namespace tovrenic::account {

// The text with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view text);

// Equal once every trailing "/" is removed from each; letter case counts.
bool same_site_url(std::string_view a, std::string_view b);

// Both addresses parse and share one origin (scheme, host and port, the default ports filled in).
bool same_origin(std::string_view a, std::string_view b);

// Trims, parses as a URL and checks the scheme (https, or http for localhost and 127.0.0.1); answers
// the serialised address without trailing "/". Throws AppError with the reason.
std::string normalize_site_url(const std::string& text);

// Whether a request to `url` may go out: https, or plain http to localhost or 127.0.0.1 only, so that
// sign-in and backend tokens never cross the network in the clear.
bool clear_text_allowed(std::string_view url);

}
