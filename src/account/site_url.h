#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::account {

// An absolute hierarchical address ("scheme://host[:port]/path?query#fragment") in its
// normalised form: scheme and host lower-cased, the scheme's default port dropped, "/" for an
// empty path.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::optional<uint16_t> port;
    std::string path;
    std::string query;
    std::string fragment;

    std::string serialized() const;
};

// Nothing when the text is no absolute address with a host.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The text with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view text);

// Equal once every trailing "/" is removed from each; letter case counts.
bool same_site_url(std::string_view a, std::string_view b);

// Trims, parses and checks the scheme (https, or http for localhost and 127.0.0.1); answers the
// serialised address without trailing "/". Throws AppError with the reason.
std::string normalize_site_url(const std::string& text);

// Trims white space at both ends (ASCII and the Unicode White_Space characters).
std::string trim_white_space(std::string_view text);

// The text split at runs of white space (the same characters as trim_white_space).
std::vector<std::string> white_space_words(std::string_view text);

}
