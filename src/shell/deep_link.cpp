#include "shell/deep_link.h"

#include "core/encoding.h"

#include <arpa/inet.h>

#include <cstdio>
#include <exception>

namespace tovrenic::shell {

namespace {

constexpr size_t kMaxVideoIdLength = 64;

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Leading and trailing C0 controls and spaces go, and every tab and newline inside.
std::string clean_url_input(std::string_view text)
{
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back()))
        text.remove_suffix(1);
    std::string clean;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r')
            clean += c;
    }
    return clean;
}

struct SchemeSplit {
    std::string scheme;
    std::string_view rest;
};

std::optional<SchemeSplit> split_scheme(std::string_view text)
{
    if (text.empty() || !is_ascii_alpha(text.front()))
        return std::nullopt;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') {
            std::string scheme;
            for (char s : text.substr(0, i))
                scheme += ascii_lower(s);
            return SchemeSplit { scheme, text.substr(i + 1) };
        }
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

bool is_forbidden_host_char(char c)
{
    return c == '\0' || std::string_view("\t\n\r #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_char(c) || byte <= 0x1f || c == '%' || byte == 0x7f;
}

bool is_ipv6_literal(std::string_view host)
{
    if (host.size() < 3 || host.front() != '[' || host.back() != ']')
        return false;
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr address {};
    return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1;
}

// The host of "userinfo@host:port"; nothing when the authority does not parse.
std::optional<std::string_view> authority_host(std::string_view authority)
{
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority = authority.substr(at + 1);
        if (authority.empty())
            return std::nullopt;
    }
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets)
            colon = i;
    }
    if (colon == std::string_view::npos)
        return authority;
    auto host = authority.substr(0, colon);
    if (host.empty())
        return std::nullopt;
    uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
        if (!is_ascii_digit(c))
            return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        if (port > 65535)
            return std::nullopt;
    }
    return host;
}

bool is_valid_opaque_host(std::string_view host)
{
    if (!host.empty() && host.front() == '[')
        return is_ipv6_literal(host);
    for (char c : host) {
        if (is_forbidden_host_char(c))
            return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        }
        i += length;
    }
    return true;
}

// One part of an IPv4 address: decimal, 0x-hexadecimal or 0-octal.
std::optional<uint64_t> ipv4_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : text) {
        char lower = ascii_lower(c);
        unsigned digit;
        if (is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (lower >= 'a' && lower <= 'f')
            digit = static_cast<unsigned>(lower - 'a' + 10);
        else
            return std::nullopt;
        if (digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        if (value > 0xffff'ffffULL * 256)
            return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A domain whose last label is a number must be a whole IPv4 address.
bool is_valid_domain(std::string_view domain)
{
    auto labels = split(domain, '.');
    if (labels.size() > 1 && labels.back().empty())
        labels.pop_back();
    const auto& last = labels.back();
    bool all_digits = !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
    bool ends_in_number
        = all_digits || (last.size() >= 2 && last[0] == '0' && ascii_lower(last[1]) == 'x' && ipv4_number(last));
    if (!ends_in_number)
        return true;
    if (labels.size() > 4)
        return false;
    for (size_t i = 0; i < labels.size(); ++i) {
        auto number = ipv4_number(labels[i]);
        if (!number)
            return false;
        uint64_t limit = i + 1 < labels.size() ? 255 : (1ULL << (8 * (5 - labels.size()))) - 1;
        if (*number > limit)
            return false;
    }
    return true;
}

bool is_valid_special_host(std::string_view host)
{
    if (!host.empty() && host.front() == '[')
        return is_ipv6_literal(host);
    auto decoded = core::percent_decode(host);
    if (!decoded || decoded->empty() || !is_valid_utf8(*decoded))
        return false;
    for (char c : *decoded) {
        if (is_forbidden_domain_char(c))
            return false;
    }
    return is_valid_domain(*decoded);
}

// An absolute http or https address with a host, by the URL rules for those schemes.
bool is_web_address(std::string_view value)
{
    auto text = clean_url_input(value);
    auto split_text = split_scheme(text);
    if (!split_text || (split_text->scheme != "http" && split_text->scheme != "https"))
        return false;
    auto rest = split_text->rest;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.remove_prefix(1);
    auto host = authority_host(rest.substr(0, rest.find_first_of("/\\?#")));
    return host && !host->empty() && is_valid_special_host(*host);
}

bool is_single_dot(std::string_view segment)
{
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment)
{
    for (std::string_view form : { "..", ".%2e", ".%2E", "%2e.", "%2E.", "%2e%2e", "%2E%2E", "%2e%2E", "%2E%2e" }) {
        if (segment == form)
            return true;
    }
    return false;
}

// The path with its dot segments resolved, as the URL rules serialise it.
std::string normalized_path(std::string_view path)
{
    if (path.empty())
        return {};
    std::vector<std::string_view> kept;
    auto segments = split(path.substr(1), '/');
    for (size_t i = 0; i < segments.size(); ++i) {
        bool last = i + 1 == segments.size();
        if (is_double_dot(segments[i])) {
            if (!kept.empty())
                kept.pop_back();
            if (last)
                kept.push_back({});
        } else if (is_single_dot(segments[i])) {
            if (last)
                kept.push_back({});
        } else {
            kept.push_back(segments[i]);
        }
    }
    std::string serialized;
    for (auto segment : kept) {
        serialized += '/';
        serialized += segment;
    }
    return serialized;
}

bool is_valid_video_id(std::string_view id)
{
    if (id.empty() || id.size() > kMaxVideoIdLength)
        return false;
    for (char c : id) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '_')
            return false;
    }
    return true;
}

std::string_view trim_slashes(std::string_view text)
{
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> server_from_query(std::string_view query)
{
    for (auto& [name, value] : core::form_decode(query)) {
        if (name != "server")
            continue;
        while (!value.empty() && value.back() == '/')
            value.pop_back();
        if (is_web_address(value))
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

void report(const char* what, const std::exception& error)
{
    std::fprintf(stderr, "tovrenic: %s: %s\n", what, error.what());
}

}

core::Json write_desktop_link(const DesktopLink& link)
{
    core::Json json;
    json["action"] = link.action;
    json["videoId"] = link.video_id;
    json["server"] = link.server ? core::Json(*link.server) : core::Json(nullptr);
    return json;
}

std::optional<DesktopLink> parse_desktop_link(std::string_view argument)
{
    auto text = clean_url_input(argument);
    auto split_text = split_scheme(text);
    if (!split_text || split_text->scheme != "tovrenic" || !split_text->rest.starts_with("//"))
        return std::nullopt;

    auto rest = split_text->rest.substr(2);
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    auto authority_end = rest.find_first_of("/?");
    auto host = authority_host(rest.substr(0, authority_end));
    if (!host || !is_valid_opaque_host(*host) || *host != "edit")
        return std::nullopt;

    rest = authority_end == std::string_view::npos ? std::string_view {} : rest.substr(authority_end);
    auto query_start = rest.find('?');
    auto path = normalized_path(rest.substr(0, query_start));
    auto video_id = trim_slashes(path);
    if (!is_valid_video_id(video_id))
        return std::nullopt;

    DesktopLink link;
    link.video_id = std::string(video_id);
    if (query_start != std::string_view::npos)
        link.server = server_from_query(rest.substr(query_start + 1));
    return link;
}

std::optional<DesktopLink> last_desktop_link(const std::vector<std::string>& arguments)
{
    std::optional<DesktopLink> found;
    for (const auto& argument : arguments) {
        if (auto link = parse_desktop_link(argument))
            found = std::move(link);
    }
    return found;
}

void PendingDesktopLink::put(DesktopLink link)
{
    std::lock_guard lock(m_mutex);
    m_link = std::move(link);
}

std::optional<DesktopLink> PendingDesktopLink::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_link, std::nullopt);
}

void handle_deep_links(
    PendingDesktopLink& pending, const std::vector<std::string>& arguments, const DeepLinkHooks& hooks)
{
    auto link = last_desktop_link(arguments);
    if (!link)
        return;
    pending.put(*link);
    try {
        if (hooks.show_main_window)
            hooks.show_main_window();
    } catch (const std::exception& error) {
        report("could not show the main window for a link", error);
    }
    try {
        if (hooks.emit_to_all)
            hooks.emit_to_all("desktop-link", write_desktop_link(*link));
    } catch (const std::exception& error) {
        report("could not send desktop-link", error);
    }
}

core::Json take_desktop_link(PendingDesktopLink& pending)
{
    auto link = pending.take();
    return link ? write_desktop_link(*link) : core::Json(nullptr);
}

}
