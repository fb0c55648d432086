#include "screenshots/text_capture.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace tovrenic::screenshots {

namespace {

// Code points that trimming removes: Unicode white space, as UTF-8 sequences.
constexpr std::string_view kUnicodeSpaces[]
    = { "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
          "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085" };

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the white space character at the front (or the back) of the text; 0 for none.
size_t space_at(std::string_view text, bool front)
{
    if (text.empty())
        return 0;
    if (is_ascii_space(front ? text.front() : text.back()))
        return 1;
    for (auto space : kUnicodeSpaces) {
        if (front ? text.starts_with(space) : text.ends_with(space))
            return space.size();
    }
    return 0;
}

std::string_view trim_unicode_space(std::string_view text)
{
    while (auto n = space_at(text, true))
        text.remove_prefix(n);
    while (auto n = space_at(text, false))
        text.remove_suffix(n);
    return text;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Percent-encodes C0 controls, bytes above 0x7E and the given characters.
std::string encode(std::string_view text, std::string_view also)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || also.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool is_single_dot(std::string_view segment)
{
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment)
{
    return segment == ".." || segment == ".%2e" || segment == ".%2E" || segment == "%2e." || segment == "%2E."
        || segment == "%2e%2e" || segment == "%2E%2E" || segment == "%2e%2E" || segment == "%2E%2e";
}

std::string normalise_path(std::string_view path)
{
    std::vector<std::string> segments;
    if (!path.empty())
        path.remove_prefix(1);
    while (true) {
        auto end = path.find('/');
        auto segment = path.substr(0, end);
        bool last = end == std::string_view::npos;
        if (is_double_dot(segment)) {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(encode(segment, " \"#<>?`{}"));
        }
        if (last)
            break;
        path.remove_prefix(end + 1);
    }
    std::string out;
    for (const auto& segment : segments)
        out += "/" + segment;
    return out.empty() ? "/" : out;
}

std::optional<std::string> parse_host(std::string_view host)
{
    if (host.empty())
        return std::nullopt;
    std::string out;
    for (char c : host) {
        if (std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos)
            return std::nullopt;
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
        out += lower(c);
    }
    return out;
}

}

std::optional<std::string> web_link(std::string_view text)
{
    std::string input;
    for (char c : trim_unicode_space(text)) {
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    }
    std::string_view rest(input);

    auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest.front()))
        return std::nullopt;
    std::string scheme;
    for (char c : rest.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += lower(c);
    }
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    rest.remove_prefix(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);

    auto authority_end = rest.find_first_of("/\\?#");
    auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    std::string userinfo;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = encode(authority.substr(0, at), " \"#<>?`{}/;=@[\\]^|");
        authority.remove_prefix(at + 1);
    }
    std::string_view host_text = authority;
    std::string_view port_text;
    bool bracketed = authority.starts_with('[');
    auto port_colon = bracketed ? authority.find("]:") : authority.rfind(':');
    if (port_colon != std::string_view::npos) {
        auto skip = bracketed ? 2 : 1;
        host_text = authority.substr(0, port_colon + (bracketed ? 1 : 0));
        port_text = authority.substr(port_colon + skip);
    }
    std::optional<std::string> host;
    if (bracketed) {
        if (!host_text.ends_with(']') || host_text.size() < 3)
            return std::nullopt;
        std::string lowered;
        for (char c : host_text)
            lowered += lower(c);
        host = lowered;
    } else {
        host = parse_host(host_text);
    }
    if (!host)
        return std::nullopt;

    std::string port;
    if (!port_text.empty()) {
        if (!std::ranges::all_of(port_text, is_digit))
            return std::nullopt;
        uint32_t number = 0;
        for (char c : port_text) {
            number = number * 10 + static_cast<uint32_t>(c - '0');
            if (number > 65535)
                return std::nullopt;
        }
        if (number != (scheme == "http" ? 80u : 443u))
            port = ":" + std::to_string(number);
    }

    std::string path_text;
    std::string query;
    std::string fragment;
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        fragment = "#" + encode(rest.substr(hash + 1), " \"<>`");
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        query = "?" + encode(rest.substr(question + 1), " \"#<>'");
        rest = rest.substr(0, question);
    }
    path_text = std::string(rest);
    std::ranges::replace(path_text, '\\', '/');

    std::string link = scheme + "://";
    if (!userinfo.empty())
        link += userinfo + "@";
    return link + *host + port + normalise_path(path_text) + query + fragment;
}

}
