#include "account/site_url.h"

#include "core/app_error.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovrenic::account {

namespace {

constexpr std::array<std::string_view, 20> kWideWhiteSpace = {
    "\u0085",
    "\u00a0",
    "\u1680",
    "\u2000",
    "\u2001",
    "\u2002",
    "\u2003",
    "\u2004",
    "\u2005",
    "\u2006",
    "\u2007",
    "\u2008",
    "\u2009",
    "\u200a",
    "\u2028",
    "\u2029",
    "\u202f",
    "\u205f",
    "\u3000",
    "\u3000",
};

bool is_ascii_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t white_space_at_start(std::string_view text)
{
    if (text.empty())
        return 0;
    if (is_ascii_white_space(text.front()))
        return 1;
    for (auto space : kWideWhiteSpace) {
        if (text.starts_with(space))
            return space.size();
    }
    return 0;
}

size_t white_space_at_end(std::string_view text)
{
    if (text.empty())
        return 0;
    if (is_ascii_white_space(text.back()))
        return 1;
    for (auto space : kWideWhiteSpace) {
        if (text.ends_with(space))
            return space.size();
    }
    return 0;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool valid_scheme(std::string_view scheme)
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    return std::all_of(scheme.begin(), scheme.end(),
        [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

std::optional<uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

bool valid_host(std::string_view host)
{
    if (host.empty())
        return false;
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']';
    return std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= ' ' || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@'
            || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == 0x7f;
    });
}

bool has_control_or_space(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}

std::string ParsedUrl::serialized() const
{
    std::string text = scheme + "://" + host;
    if (port)
        text += ":" + std::to_string(*port);
    text += path;
    if (!query.empty())
        text += "?" + query;
    if (!fragment.empty())
        text += "#" + fragment;
    return text;
}

std::optional<ParsedUrl> parse_url(std::string_view text)
{
    if (has_control_or_space(text))
        return std::nullopt;
    auto separator = text.find("://");
    if (separator == std::string_view::npos || !valid_scheme(text.substr(0, separator)))
        return std::nullopt;
    ParsedUrl url;
    url.scheme = lower(text.substr(0, separator));
    auto rest = text.substr(separator + 3);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view {} : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    auto host = authority;
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        auto digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
                return std::nullopt;
            auto number = std::stoul(std::string(digits));
            if (number > 65535)
                return std::nullopt;
            if (default_port(url.scheme) != number)
                url.port = static_cast<uint16_t>(number);
        }
    }
    if (!valid_host(host))
        return std::nullopt;
    url.host = lower(host);
    auto fragment_start = rest.find('#');
    if (fragment_start != std::string_view::npos) {
        url.fragment = std::string(rest.substr(fragment_start + 1));
        rest = rest.substr(0, fragment_start);
    }
    auto query_start = rest.find('?');
    if (query_start != std::string_view::npos) {
        url.query = std::string(rest.substr(query_start + 1));
        rest = rest.substr(0, query_start);
    }
    url.path = rest.empty() ? "/" : std::string(rest);
    return url;
}

std::string without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return std::string(text);
}

bool same_site_url(std::string_view a, std::string_view b)
{
    return without_trailing_slashes(a) == without_trailing_slashes(b);
}

std::string trim_white_space(std::string_view text)
{
    while (auto size = white_space_at_start(text))
        text.remove_prefix(size);
    while (auto size = white_space_at_end(text))
        text.remove_suffix(size);
    return std::string(text);
}

std::vector<std::string> white_space_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    while (!text.empty()) {
        if (auto size = white_space_at_start(text)) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
            text.remove_prefix(size);
            continue;
        }
        word += text.front();
        text.remove_prefix(1);
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::string normalize_site_url(const std::string& text)
{
    auto url = parse_url(trim_white_space(text));
    if (!url)
        throw core::AppError(text + " is not a valid URL");
    bool local = url->host == "localhost" || url->host == "127.0.0.1";
    if (url->scheme != "https" && !(url->scheme == "http" && local))
        throw core::AppError("Use an https:// address (http:// only for localhost)");
    return without_trailing_slashes(url->serialized());
}

}
