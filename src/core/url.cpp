/*
 * Turns URL text into a Url and back, and encodes and decodes form data. parse_url strips the
 * input and runs a Parser, which hands one byte at a time to step; step acts by state, filling
 * m_url, m_path and m_buffer, or refuses the text. Host text goes through parse_host, which sorts
 * it into IPv6, IPv4, domain, opaque or empty. Deviations that can be tolerated are merely noted
 * in had_validation_error. A relative reference takes its missing parts from the base, and the
 * path segments are joined when the run ends.
 */
#include "core/url.h"

#include "core/encoding.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tovrenic::core {

namespace {

// Input bytes are read as 0 to 255, so -1 can't be mistaken for one.
constexpr int kEnd = -1;

bool is_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(int c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The character must have passed is_hex. Setting bit 0x20 folds capitals: 'B' becomes 'b', and 'b'
// - 'a' + 10 is 11.
int hex_value(int c)
{
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// ASCII letters alone are changed, whatever the locale, so the bytes of UTF-8 sequences pass
// through intact.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) { return lower(c); });
    return result;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// The set's numeric value picks the row, so the rows must stay in the order of EncodeSet. '%'
// stands in the Component and Form rows alone: with the other sets an escape already in the text
// is kept, with those two it is escaped again.
bool in_set(unsigned char c, EncodeSet set)
{
    // Beyond the C0 controls and non-ASCII bytes, which every set holds, by set in the order above.
    static constexpr std::string_view kAlso[] = {
        "",
        " \"<>`",
        " \"#<>",
        " \"#<>'",
        " \"#<>?`{}",
        " \"#<>?^`{}/:;=@[\\]|",
        " \"#<>?^`{}/:;=@[\\]|$%&+,",
        " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~",
    };
    return c < 0x20 || c > 0x7E || kAlso[size_t(set)].find(char(c)) != std::string_view::npos;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c, set)) {
        out += char(c);
        return;
    }
    // The byte becomes '%' and two capital hex digits, high half first: 0xE9 gives "%E9".
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string encoded(std::string_view text, EncodeSet set)
{
    std::string out;
    for (unsigned char c : text)
        append_encoded(out, c, set);
    return out;
}

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

bool is_forbidden_host_character(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<'
        || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_character(unsigned char c)
{
    return is_forbidden_host_character(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Whether the characters form a URL unit: ASCII alphanumerics, the punctuation URLs allow, a valid
// escape, and anything beyond ASCII. Used only to note validation errors.
bool breaks_url_units(std::string_view text)
{
    // Answers true at the first byte that does not fit, and false for an empty text.
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c >= 0x80 || is_alpha(c) || is_digit(c))
            continue;
        if (c == '%') {
            // Both digits must be there: "%4" and "%zz" break the rule. After a good escape the
            // loop goes on with its digits, which pass as ordinary characters.
            if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
                return true;
            continue;
        }
        if (std::string_view("!$&'()*+,-./:;=?@_~").find(char(c)) == std::string_view::npos)
            return true;
    }
    return false;
}

// ---- hosts ------------------------------------------------------------------------------------

std::optional<uint64_t> parse_ipv4_number(std::string_view text, bool& non_decimal)
{
    if (text.empty())
        return std::nullopt;
    // The prefix picks the radix: "0x1F" is 31 and "010" is 8, while "08" is refused because 8 is
    // no octal digit. A lone "0" stays decimal, and "0x" with nothing after it counts as 0.
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    if (radix != 10)
        non_decimal = true;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        else if (is_digit(c) && c - '0' < radix)
            digit = c - '0';
        else
            return std::nullopt;
        // Anything past 2^32 fails later; stop growing before the number overflows.
        value = std::min<uint64_t>(value * uint64_t(radix) + uint64_t(digit), uint64_t(1) << 40);
    }
    return value;
}

// There is at least one part, so callers may use back() freely: an empty text gives one empty
// part, and "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Decides whether a domain has to be read as an IPv4 address. One trailing dot is disregarded, so
// "1.2.3.4." qualifies. The last label counts when it is all digits, even "08", which parse_ipv4
// then refuses, or when it is a valid "0x" number.
bool ends_in_a_number(std::string_view domain)
{
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    bool non_decimal = false;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')
        && parse_ipv4_number(last, non_decimal).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text, bool& error)
{
    auto parts = split_dots(text);
    // A trailing dot is tolerated but noted. An empty text keeps its one empty part, which fails
    // as a number below.
    if (parts.back().empty()) {
        error = true;
        if (parts.size() > 1)
            parts.pop_back();
    }
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        bool non_decimal = false;
        auto number = parse_ipv4_number(part, non_decimal);
        if (!number)
            return std::nullopt;
        error = error || non_decimal;
        numbers.push_back(*number);
    }
    // Each number but the last fills one byte of the address.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // The last number fills the bytes that remain: with two numbers it may have 8 * 3 = 24 bits,
    // with four just 8.
    if (numbers.back() >= (uint64_t(1) << (8 * (5 - numbers.size()))))
        return std::nullopt;
    // "1.256" is 256 + (1 << 24) = 0x01000100, that is 1.0.1.0.
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return uint32_t(address);
}

std::string serialize_ipv4(uint32_t address)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift)
            text += '.';
    }
    return text;
}

// Reads the text between the brackets. `piece` is the next of the eight pieces to fill, and
// `compress` remembers the piece index just after a "::", so that the pieces behind it can be
// moved to the end once the count is known.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<uint16_t, 8> address {};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < input.size() ? (unsigned char)input[i] : kEnd; };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        // Advancing `piece` reserves one zero piece for the "::".
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8)
            return std::nullopt;
        // The first colon was consumed after the piece before it, so a colon here makes a "::". A
        // second one would leave the lengths of both gaps open and is refused.
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four hex digits make a piece; a fifth ends up in the refusal below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + unsigned(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits were read as hex but belong to a dotted IPv4 tail, so they are read again
            // as decimal. The tail takes two pieces and can't start beyond piece 6.
            p -= length;
            if (piece > 6)
                return std::nullopt;
            size_t numbers_seen = 0;
            while (at(p) != kEnd) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p)))
                    return std::nullopt;
                // A digit after a leading 0 is refused, so "0" passes and "01" does not. The check
                // against 255 runs at each digit, which keeps the number small.
                while (is_digit(at(p))) {
                    unsigned number = unsigned(at(p) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share a piece: 192.168 gives 192 * 256 + 168 = 0xC0A8.
                // `piece` moves on after the second and the fourth.
                address[piece] = uint16_t(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        // A colon must be followed by something, so "1:" is refused.
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEnd)
                return std::nullopt;
        } else if (at(p) != kEnd) {
            return std::nullopt;
        }
        address[piece++] = uint16_t(value);
    }
    // Moves the pieces after the "::" to the end, last one first. "1::2" is stored as 1, 0, 2 with
    // `compress` 2 and `piece` 3; the one swap exchanges places 2 and 7, giving 1, 0, 0, 0, 0, 0,
    // 0, 2. Without a "::" exactly eight pieces are needed.
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address)
{
    // The first longest run of two or more zero pieces is written as "::".
    size_t best_start = 8, best_length = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        // The strict comparison keeps the earlier of two equal runs, and the starting length of 1
        // leaves a single zero piece written as "0". With no run found, `best_start` stays 8 and
        // is not met below.
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "[";
    for (size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // A piece before the run has already written its colon, so one more completes the
            // "::"; at the very start both are needed.
            text += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string piece;
        // Digits are put in front, lowest first, without leading zeros; the test for an empty
        // piece makes a zero value give "0".
        for (uint16_t value = address[i]; value || piece.empty(); value >>= 4)
            piece.insert(piece.begin(), kHex[value & 15]);
        text += piece;
        if (i != 7)
            text += ':';
    }
    return text + "]";
}

// The domain in its ASCII form by UTS #46 (non-transitional, no STD3 rules), or nothing. libidn2 also
// holds every label to IDNA2008, so domains of symbols and emoji ("☃.net", "xn--n3h.net"), which
// browsers accept, are refused here.
std::optional<std::string> domain_to_ascii(const std::string& domain)
{
    // Plain ASCII without an "xn--" label needs no more than lower case and does not go through
    // libidn2. A label that claims to be punycode does, so that its content is checked.
    bool plain = std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; });
    if (plain) {
        auto ascii = lower(domain);
        bool punycode = false;
        for (auto label : split_dots(ascii))
            punycode = punycode || label.starts_with("xn--");
        if (!punycode)
            return ascii;
    }
    char* output = nullptr;
    int result = idn2_to_ascii_8z(domain.c_str(), &output, IDN2_NONTRANSITIONAL);
    if (result != IDN2_OK) {
        // Released on failure too; on success the text is copied before the library's buffer is
        // freed.
        idn2_free(output);
        return std::nullopt;
    }
    std::string ascii(output);
    idn2_free(output);
    return lower(ascii);
}

// The host as it will be written, with brackets for IPv6, and what kind it turned out to be.
struct ParsedHost {
    std::string text;
    HostKind kind;
};

// A bracketed text is IPv6 under either kind of scheme. Otherwise a scheme that is not special
// gets its host kept as written apart from escaping, while a special one gets it decoded, mapped
// to ASCII and possibly read as IPv4. Nothing is returned when the host is refused; `error` is set
// for tolerated oddities and is not cleared here.
std::optional<ParsedHost> parse_host(std::string_view input, bool special, bool& error)
{
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return ParsedHost { serialize_ipv6(*address), HostKind::Ipv6 };
    }
    if (!special) {
        for (unsigned char c : input) {
            if (is_forbidden_host_character(c))
                return std::nullopt;
        }
        error = error || breaks_url_units(input);
        return ParsedHost { encoded(input, EncodeSet::C0Control), input.empty() ? HostKind::Empty : HostKind::Opaque };
    }
    auto domain = url_percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty())
        return std::nullopt;
    // The check comes after decoding and mapping because those can bring forbidden characters in:
    // "a%2Fb" has become "a/b" by now and is refused.
    for (unsigned char c : *ascii) {
        if (is_forbidden_domain_character(c))
            return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii, error);
        if (!address)
            return std::nullopt;
        return ParsedHost { serialize_ipv4(*address), HostKind::Ipv4 };
    }
    return ParsedHost { *ascii, HostKind::Domain };
}

// ---- the parser -------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view text, bool normalized = false)
{
    // The form "C|" is accepted from input, while `normalized` asks for the "C:" that the parser
    // stores.
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || (!normalized && text[1] == '|'));
}

// The letter must be a whole segment: "C|" and "C:/x" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    return text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos;
}

bool is_single_dot(std::string_view segment)
{
    return segment == "." || lower(segment) == "%2e";
}

// Escaped dots count in either case, since the path encoding leaves "%2e" as it was written;
// without this "%2E%2E" would be stored as an ordinary segment.
bool is_double_dot(std::string_view segment)
{
    auto text = lower(segment);
    return text == ".." || text == ".%2e" || text == "%2e." || text == "%2e%2e";
}

// What the parser expects at the current byte. The Special states serve the schemes of
// is_special_scheme, where a backslash works as a slash.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Undoes the joining at the end of Parser::run: "/a/b/" gives "a", "b" and "", and "/" gives one
// empty segment. A path that is not opaque is expected to start with the slash dropped here.
std::vector<std::string> path_segments(const Url& url)
{
    std::vector<std::string> segments;
    if (url.opaque_path || url.path.empty())
        return segments;
    std::string_view rest = std::string_view(url.path).substr(1);
    for (;;) {
        auto slash = rest.find('/');
        segments.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            return segments;
        rest.remove_prefix(slash + 1);
    }
}

// A state machine over the input, good for one run. The base is held by pointer and must live
// until run returns; the result holds its own copies. States that need the base are entered after
// a check that there is one.
class Parser {
public:
    Parser(std::string input, const Url* base, bool error)
        : m_input(std::move(input))
        , m_base(base)
    {
        m_url.had_validation_error = error;
        if (m_base)
            m_base_path = path_segments(*m_base);
    }

    std::optional<Url> run()
    {
        // The step works on the byte at m_p and may move m_p itself; the loop then adds one. A
        // state that calls back() therefore has the same byte, or the end, read again by its
        // successor.
        for (m_p = 0;; ++m_p) {
            int c = at(m_p);
            size_t before = m_p;
            if (!step(c))
                return std::nullopt;
            // The end is read once more whenever a state hands it on to the next one.
            if (c == kEnd && m_p == before)
                break;
        }
        if (m_url.opaque_path) {
            m_url.path = m_opaque;
        } else {
            // A slash goes before each segment, so "a" and "" give "/a/", and no segments give an
            // empty path.
            m_url.path.clear();
            for (const auto& segment : m_path)
                m_url.path += "/" + segment;
        }
        return m_url;
    }

private:
    int at(size_t i) const { return i < m_input.size() ? (unsigned char)m_input[i] : kEnd; }
    std::string_view remaining() const
    {
        // At the end of the input this is an empty view, as substr would throw for a start past
        // the size.
        return m_p + 1 <= m_input.size() ? std::string_view(m_input).substr(m_p + 1) : std::string_view {};
    }
    std::string_view from_here() const
    {
        return m_p <= m_input.size() ? std::string_view(m_input).substr(m_p) : std::string_view {};
    }
    // At position 0 this wraps to the largest size_t, and the loop's increment brings it back to
    // 0.
    void back() { --m_p; }
    // Appends the current character percent-encoded by the set, noting one that belongs to no URL.
    void append_checked(std::string& out, int c, EncodeSet set)
    {
        // An escape is judged together with its two digits, other characters alone. The character
        // is appended either way.
        if (breaks_url_units(from_here().substr(0, c == '%' ? 3 : 1)))
            error();
        append_encoded(out, (unsigned char)c, set);
    }
    // The current character is read again in the new state.
    void read_again_in(State state)
    {
        m_state = state;
        back();
    }
    // "//" leads on to the authority; anything else is a validation error read again in `otherwise`.
    void two_slashes_or(int c, State otherwise)
    {
        if (c == '/' && remaining().starts_with('/')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            // Steps over the second slash, so the next byte read is the one after both.
            ++m_p;
        } else {
            error();
            read_again_in(otherwise);
        }
    }
    void begin_query()
    {
        // An empty query differs from none: "/a?" keeps its question mark in href. The same holds
        // for the fragment.
        m_url.query = "";
        m_state = State::Query;
    }
    void begin_fragment()
    {
        m_url.fragment = "";
        m_state = State::Fragment;
    }
    void error() { m_url.had_validation_error = true; }
    bool special() const { return is_special_scheme(m_url.scheme); }

    // Takes over the base's credentials, host and port, and with `with_path` its path and query
    // too. The base's fragment is left behind.
    void copy_from_base(bool with_path)
    {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.host_kind = m_base->host_kind;
        m_url.port = m_base->port;
        if (with_path) {
            m_path = m_base_path;
            m_url.query = m_base->query;
        }
    }

    // Drops the last segment, if there is one. In a file URL a lone drive letter stays, so ".."
    // can't climb from "/C:" to above the drive.
    void shorten_path()
    {
        if (m_url.scheme == "file" && m_path.size() == 1 && is_windows_drive_letter(m_path[0], true))
            return;
        if (!m_path.empty())
            m_path.pop_back();
    }

    // m_url is changed only when the host is accepted, so a refusal leaves it as it was.
    bool set_host(std::string_view text)
    {
        bool error = false;
        auto host = parse_host(text, special(), error);
        if (!host)
            return false;
        if (error)
            this->error();
        m_url.host = host->text;
        m_url.host_kind = host->kind;
        return true;
    }

    bool step(int c);

    std::string m_input;
    const Url* m_base;
    // Empty when there is no base or its path is opaque.
    std::vector<std::string> m_base_path;
    Url m_url;
    State m_state { State::SchemeStart };
    size_t m_p { 0 };
    // The token being read: scheme, credentials, host, port or path segment. It is emptied when
    // the token ends, except for a drive letter found in the host's place, which goes on as the
    // first path segment.
    std::string m_buffer;
    std::vector<std::string> m_path;
    // The path of a URL whose path is not divided into segments, such as "mailto:x"; it becomes
    // m_url.path at the end.
    std::string m_opaque;
    // Set at the first '@', so that text after it without a host can be refused and a second '@'
    // recognised.
    bool m_at_sign_seen { false };
    bool m_inside_brackets { false };
    // Set at the first colon of the credentials; later colons belong to the password.
    bool m_password_token_seen { false };
};

// Handles one byte, or kEnd, in the current state. Answering false refuses the whole URL. States
// change m_state and, where the byte belongs to the next state, move back so that it is read
// again.
bool Parser::step(int c)
{
    bool backslash_special = c == '\\' && special();
    switch (m_state) {
    case State::SchemeStart:
        if (is_alpha(c)) {
            m_buffer += lower(char(c));
            m_state = State::Scheme;
        } else {
            read_again_in(State::NoScheme);
        }
        return true;
    case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += lower(char(c));
        } else if (c == ':') {
            m_url.scheme = std::move(m_buffer);
            // A moved-from string has no specified content, and later states expect an empty
            // buffer.
            m_buffer.clear();
            if (m_url.scheme == "file") {
                if (!remaining().starts_with("//"))
                    error();
                m_state = State::File;
            } else if (special() && m_base && m_base->scheme == m_url.scheme) {
                m_state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                m_state = State::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
                m_state = State::PathOrAuthority;
                // Steps over the first slash; whether a second one follows decides between
                // authority and path.
                ++m_p;
            } else {
                m_url.opaque_path = true;
                m_state = State::OpaquePath;
            }
        } else {
            // What looked like a scheme was none, as in "images/a.png". The input is read again
            // from its start, the largest size_t becoming 0 at the loop's increment.
            m_buffer.clear();
            m_state = State::NoScheme;
            m_p = size_t(-1);
        }
        return true;
    case State::NoScheme:
        // A relative reference needs a base, and to a base with an opaque path nothing but a
        // fragment can be added.
        if (!m_base || (m_base->opaque_path && c != '#'))
            return false;
        if (m_base->opaque_path && c == '#') {
            m_url.scheme = m_base->scheme;
            m_url.opaque_path = true;
            m_opaque = m_base->path;
            m_url.query = m_base->query;
            begin_fragment();
        } else {
            m_state = m_base->scheme != "file" ? State::Relative : State::File;
            back();
        }
        return true;
    case State::SpecialRelativeOrAuthority:
        two_slashes_or(c, State::Relative);
        return true;
    case State::PathOrAuthority:
        if (c == '/') {
            m_state = State::Authority;
        } else {
            read_again_in(State::Path);
        }
        return true;
    case State::Relative:
        m_url.scheme = m_base->scheme;
        if (c == '/') {
            m_state = State::RelativeSlash;
        } else if (c == '\\' && special()) {
            error();
            m_state = State::RelativeSlash;
        } else {
            // An empty reference, "?..." and "#..." keep the base's path; for "?..." the copied
            // query is replaced.
            copy_from_base(true);
            if (c == '?') {
                begin_query();
            } else if (c == '#') {
                begin_fragment();
            } else if (c != kEnd) {
                // A new path drops the base's query and last segment: "c" against "/a/b" leaves
                // "a", and reading "c" gives "/a/c".
                m_url.query.reset();
                shorten_path();
                read_again_in(State::Path);
            }
        }
        return true;
    case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
            if (c == '\\')
                error();
            m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            m_state = State::Authority;
        } else {
            // The reference began with one slash, so the base's authority stays and its path does
            // not.
            copy_from_base(false);
            read_again_in(State::Path);
        }
        return true;
    case State::SpecialAuthoritySlashes:
        // Both outcomes lead to the authority, so "https:host" without slashes is accepted with a
        // noted error.
        two_slashes_or(c, State::SpecialAuthorityIgnoreSlashes);
        return true;
    case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
            read_again_in(State::Authority);
        } else {
            error();
        }
        return true;
    case State::Authority:
        if (c == '@') {
            error();
            // Another '@' shows that the earlier one belonged to the credentials: "a@b@host" gives
            // the user name "a%40b". The inserted escape survives because the Userinfo set leaves
            // '%' alone.
            if (m_at_sign_seen)
                m_buffer = "%40" + m_buffer;
            m_at_sign_seen = true;
            for (unsigned char b : m_buffer) {
                if (b == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                append_encoded(m_password_token_seen ? m_url.password : m_url.username, b, EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || backslash_special) {
            if (m_at_sign_seen && m_buffer.empty())
                return false;
            m_p -= m_buffer.size() + 1;
            m_buffer.clear();
            m_state = State::Host;
        } else {
            m_buffer += char(c);
        }
        return true;
    case State::Host:
        // A colon inside brackets is part of an IPv6 address; outside it ends the host, which must
        // not be empty before a port.
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty() || !set_host(m_buffer))
                return false;
            m_buffer.clear();
            m_state = State::Port;
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || backslash_special) {
            back();
            if (special() && m_buffer.empty())
                return false;
            if (!set_host(m_buffer))
                return false;
            m_buffer.clear();
            m_state = State::PathStart;
        } else {
            if (c == '[')
                m_inside_brackets = true;
            if (c == ']')
                m_inside_brackets = false;
            m_buffer += char(c);
        }
        return true;
    case State::Port:
        if (is_digit(c)) {
            m_buffer += char(c);
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || backslash_special) {
            if (!m_buffer.empty()) {
                unsigned long port = 0;
                for (char digit : m_buffer) {
                    port = port * 10 + unsigned(digit - '0');
                    // Checked at each digit, so a long row of digits can't overflow `port`.
                    if (port > 65535)
                        return false;
                }
                if (default_port(m_url.scheme) == port)
                    m_url.port.reset();
                else
                    m_url.port = uint16_t(port);
                m_buffer.clear();
            }
            read_again_in(State::PathStart);
        } else {
            return false;
        }
        return true;
    case State::File:
        m_url.scheme = "file";
        m_url.host = "";
        m_url.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
            if (c == '\\')
                error();
            m_state = State::FileSlash;
        } else if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_url.host_kind = m_base->host_kind;
            m_path = m_base_path;
            m_url.query = m_base->query;
            if (c == '?') {
                begin_query();
            } else if (c == '#') {
                begin_fragment();
            } else if (c != kEnd) {
                m_url.query.reset();
                // A reference such as "C|/x" names its own drive, so the base's path is dropped
                // whole instead of losing its last segment.
                if (!starts_with_windows_drive_letter(from_here())) {
                    shorten_path();
                } else {
                    error();
                    m_path.clear();
                }
                read_again_in(State::Path);
            }
        } else {
            read_again_in(State::Path);
        }
        return true;
    case State::FileSlash:
        if (c == '/' || c == '\\') {
            if (c == '\\')
                error();
            m_state = State::FileHost;
        } else {
            if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                m_url.host_kind = m_base->host_kind;
                if (!starts_with_windows_drive_letter(from_here()) && !m_base_path.empty()
                    && is_windows_drive_letter(m_base_path[0], true))
                    m_path.push_back(m_base_path[0]);
            }
            read_again_in(State::Path);
        }
        return true;
    case State::FileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
            back();
            if (is_windows_drive_letter(m_buffer)) {
                error();
                m_state = State::Path;
            } else if (m_buffer.empty()) {
                m_url.host = "";
                m_url.host_kind = HostKind::Empty;
                m_state = State::PathStart;
            } else {
                if (!set_host(m_buffer))
                    return false;
                // "localhost" is written as the empty host, so both spellings give the same URL.
                if (m_url.host == "localhost") {
                    m_url.host = "";
                    m_url.host_kind = HostKind::Empty;
                }
                m_buffer.clear();
                m_state = State::PathStart;
            }
        } else {
            m_buffer += char(c);
        }
        return true;
    case State::PathStart:
        if (special()) {
            if (c == '\\')
                error();
            m_state = State::Path;
            if (c != '/' && c != '\\')
                back();
        } else if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != kEnd) {
            m_state = State::Path;
            if (c != '/')
                back();
        }
        return true;
    case State::Path:
        if (c == kEnd || c == '/' || backslash_special || c == '?' || c == '#') {
            if (backslash_special)
                error();
            bool slash = c == '/' || backslash_special;
            // A dot segment at the end leaves an empty segment, which keeps the closing slash:
            // "/a/b/.." gives "/a/" and so does "/a/.". Followed by a slash it adds nothing, so
            // "/a/./b" gives "/a/b".
            if (is_double_dot(m_buffer)) {
                shorten_path();
                if (!slash)
                    m_path.emplace_back();
            } else if (is_single_dot(m_buffer) && !slash) {
                m_path.emplace_back();
            } else if (!is_single_dot(m_buffer)) {
                // The first segment of a file path is brought to the "C:" form, which shorten_path
                // looks for.
                if (m_url.scheme == "file" && m_path.empty() && is_windows_drive_letter(m_buffer))
                    m_buffer[1] = ':';
                m_path.push_back(m_buffer);
            }
            m_buffer.clear();
            if (c == '?') {
                begin_query();
            } else if (c == '#') {
                begin_fragment();
            }
        } else {
            append_checked(m_buffer, c, EncodeSet::Path);
        }
        return true;
    case State::OpaquePath:
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != kEnd) {
            // Little is escaped here: control characters, 0x7F and bytes beyond ASCII.
            append_checked(m_opaque, c, EncodeSet::C0Control);
        }
        return true;
    case State::Query:
        if (c == '#') {
            begin_fragment();
        } else if (c != kEnd) {
            // Special schemes escape the apostrophe as well.
            append_checked(*m_url.query, c, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;
    case State::Fragment:
        if (c != kEnd) {
            append_checked(*m_url.fragment, c, EncodeSet::Fragment);
        }
        return true;
    }
    return false;
}

bool is_c0_or_space(char c)
{
    // The cast matters where char is signed: bytes beyond ASCII would be negative and be trimmed.
    return (unsigned char)c <= 0x20;
}

}

// Gives nothing for "file" and for schemes that are not special, so their ports are stored as
// written.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool Url::special() const
{
    return is_special_scheme(scheme);
}

// Puts the stored parts together without escaping, as the parser has already done that. Query and
// fragment are written when present, even if empty.
std::string Url::href() const
{
    std::string text = scheme + ":";
    if (host) {
        text += "//";
        if (!username.empty() || !password.empty()) {
            text += username;
            if (!password.empty())
                text += ":" + password;
            text += "@";
        }
        text += *host;
        if (port)
            text += ":" + std::to_string(*port);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without a host, a path such as "//x" would be read back as an authority, so "web" with
        // that path is written "web:/.//x".
        text += "/.";
    }
    text += path;
    if (query)
        text += "?" + *query;
    if (fragment)
        text += "#" + *fragment;
    return text;
}

std::string Url::origin() const
{
    if (!special() || scheme == "file" || !host)
        return "null";
    std::string text = scheme + "://" + *host;
    if (port)
        text += ":" + std::to_string(*port);
    return text;
}

// Control characters and spaces go from both ends, tabs and line breaks from everywhere, even
// inside the scheme. That is noted as a validation error but refuses nothing. `base` may be null,
// in which case a relative reference gives nothing.
std::optional<Url> parse_url(std::string_view input, const Url* base)
{
    bool error = false;
    while (!input.empty() && is_c0_or_space(input.front())) {
        input.remove_prefix(1);
        error = true;
    }
    while (!input.empty() && is_c0_or_space(input.back())) {
        input.remove_suffix(1);
        error = true;
    }
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c == '\t' || c == '\n' || c == '\r')
            error = true;
        else
            cleaned += c;
    }
    return Parser(std::move(cleaned), base, error).run();
}

std::string url_percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An incomplete or invalid escape such as "%4" or "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // The digits are skipped and the decoded byte is not looked at again, so "%2541" gives
            // "%41" and not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A space becomes '+' and a real plus is escaped, so the two stay apart: "a b+c" gives "a+b%2Bc".
std::string form_urlencode_component(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == ' ')
            out += '+';
        else
            append_encoded(out, c, EncodeSet::Form);
    }
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        // A written pair has at least its "=", so an empty `out` means that this is the first.
        if (!out.empty())
            out += '&';
        out += form_urlencode_component(to_valid_utf8(name)) + "=" + form_urlencode_component(to_valid_utf8(value));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    auto decode = [](std::string_view part) {
        std::string spaced(part);
        // Pluses are replaced before the escapes are decoded; afterwards a "%2B" would turn into a
        // space as well.
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        return to_valid_utf8(url_percent_decode(spaced));
    };
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('&', start);
        auto sequence = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty stretches, as between the ampersands of "a=1&&b", are passed over.
        if (!sequence.empty()) {
            // The first '=' divides the pair: "a=b=c" has the value "b=c", and "b" alone has an
            // empty one.
            auto equals = sequence.find('=');
            auto name = sequence.substr(0, equals);
            auto value = equals == std::string_view::npos ? std::string_view {} : sequence.substr(equals + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pairs;
}

}
