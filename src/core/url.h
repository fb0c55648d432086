#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrenic::core {

// What a URL's host is, once parsed.
enum class HostKind {
    // No host at all ("mailto:x", "web+demo:/path").
    None,
    // The empty host of "file:///x" or "web+demo:///x".
    Empty,
    // A domain, lower-cased and in its ASCII (Punycode) form.
    Domain,
    // Four numbers, however they were written ("0x7f.1" is 127.0.0.1).
    Ipv4,
    // An address in brackets, in its shortest form.
    Ipv6,
    // The percent-encoded host of a scheme that is not special.
    Opaque,
};

// A URL as the WHATWG URL Standard parses and serialises it, the way browsers and Node do. Every
// member holds its serialised form: `host` with the brackets of an IPv6 address, `path` with its
// leading "/" ("" for an empty path of a scheme that is not special), `query` and `fragment` without
// their "?" and "#".
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    // Nothing for the scheme's default port.
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    HostKind host_kind { HostKind::None };
    // The path is one opaque string ("mailto:a@b", "javascript:x"), not segments.
    bool opaque_path { false };
    // The input broke one of the rules a conforming URL keeps (stray spaces or backslashes, a missing
    // or extra slash after the scheme, credentials, an IPv4 part written in octal or hex, a bad
    // percent escape, a character that belongs to no URL) and was read the lenient way browsers do.
    bool had_validation_error { false };

    std::string href() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" for every other URL.
    std::string origin() const;
    // http, https, ws, wss, ftp and file.
    bool special() const;

    bool operator==(const Url&) const = default;
};

// Parses `input` (UTF-8), relative to `base` when given. Nothing when the standard calls it a failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The scheme's default port, for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The bytes with every "%XX" escape replaced by its byte; a "%" not followed by two hex digits stays.
std::string url_percent_decode(std::string_view text);

// application/x-www-form-urlencoded: the pairs as a query string ("a=1&b=x+y"), and back. Reading
// splits at "&", the name at the first "=", turns "+" into a space, decodes escapes and replaces bytes
// that are not UTF-8 with U+FFFD.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string form_urlencode_component(std::string_view text);
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text);

}
