/*
 * Walks UTF-8 text one character at a time and builds trimming, cutting, splitting and file-name
 * cleaning on that walk. next_character decodes the character at the front of a view and gives its
 * byte length; the loops add that length to an offset, so cuts fall between characters. A
 * malformed byte advances the walk by one, which keeps the loops moving over broken input.
 * Functions that return views point into the caller's text, which has to outlive them. The id and
 * byte count checks work on plain ASCII bytes instead.
 */
#include "core/text.h"

#include <charconv>
#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace tovrenic::core {

namespace {

constexpr char32_t kMalformed = 0xFFFD;

struct Character {
    char32_t code_point;
    size_t length;
};

// Decodes one character at the start of `text`; a malformed sequence yields its first byte alone.
Character next_character(std::string_view text)
{
    // Byte 0 is read without a check, so `text` must not be empty; the loops here test `at <
    // text.size()` first.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(0);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
    // 0xE, so 3. A continuation byte such as 0x80 gives 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 1)
        return { lead, 1 };
    if (length == 0 || length > text.size())
        return { kMalformed, 1 };
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t code_point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return { kMalformed, 1 };
        // Six bits come from each continuation byte: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9,
        // "é".
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return { code_point, length };
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_alphanumeric(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters and digits of every script, by the C library's Unicode tables, whatever locale the
// toolkit has set for the process.
bool is_alphanumeric(char32_t c)
{
    // Created once, on the first call, and kept for the life of the process. If it can't be
    // created, characters beyond ASCII count as not alphanumeric.
    static locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c < 0x80)
        return is_ascii_alphanumeric(c);
    return unicode && c != kMalformed && ::iswalnum_l(static_cast<wint_t>(c), unicode);
}

}

std::string file_name_characters(std::string_view text, size_t count)
{
    constexpr std::string_view kKeptPunctuation = " -_.()";
    std::string stem;
    size_t at = 0;
    for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
        auto character = next_character(text.substr(at));
        bool kept = is_alphanumeric(character.code_point)
            || (character.code_point < 0x80
                && kKeptPunctuation.find(char(character.code_point)) != kKeptPunctuation.npos);
        // One dash stands for one character, however many bytes it had, and for one malformed
        // byte: "a/é" becomes "a-é".
        stem += kept ? text.substr(at, character.length) : "-";
        at += character.length;
    }
    return stem;
}

std::string sanitize_file_stem(std::string_view text)
{
    constexpr std::string_view kPng = ".png";
    std::string stem = file_name_characters(text);
    // `trimmed` is a view into `stem`. Trimming first lets "a.png " be recognised as ending in
    // ".png".
    std::string_view trimmed = trim_white_space(stem);
    while (trimmed.ends_with(kPng))
        trimmed.remove_suffix(kPng.size());
    // Removing the suffix can bare a space before it: "a .png" leaves "a ", trimmed here to "a".
    trimmed = trim_white_space(trimmed);
    return std::string(trimmed.empty() ? "Tovrenic Screenshot" : trimmed) + std::string(kPng);
}

std::string cut_to_characters(std::string_view text, size_t count)
{
    size_t at = 0;
    for (size_t taken = 0; taken < count && at < text.size(); ++taken)
        at += next_character(text.substr(at)).length;
    return std::string(text.substr(0, at));
}

std::string_view trim_white_space(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        auto character = next_character(text.substr(at));
        if (!is_white_space(character.code_point))
            break;
        at += character.length;
    }
    return trim_trailing_white_space(text.substr(at));
}

std::string_view trim_trailing_white_space(std::string_view text)
{
    // `kept` is the end of the last character that is not white space, so white space inside the
    // text survives and a text of nothing else gives an empty view.
    size_t kept = 0;
    size_t at = 0;
    while (at < text.size()) {
        auto character = next_character(text.substr(at));
        at += character.length;
        if (!is_white_space(character.code_point))
            kept = at;
    }
    return text.substr(0, kept);
}

std::vector<std::string_view> split_at_white_space(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t piece_start = 0;
    size_t at = 0;
    while (at < text.size()) {
        auto character = next_character(text.substr(at));
        if (is_white_space(character.code_point)) {
            // Two white space characters in a row leave `at` equal to `piece_start`, so no empty
            // piece is added.
            if (at > piece_start)
                pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = at + character.length;
        }
        at += character.length;
    }
    if (at > piece_start)
        pieces.push_back(text.substr(piece_start, at - piece_start));
    return pieces;
}

bool is_cloud_id(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (unsigned char c : id) {
        bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ascii_alnum)
            return false;
    }
    return true;
}

std::optional<uint64_t> parse_byte_count(std::string_view text)
{
    // std::from_chars accepts no plus sign itself, so one is removed here and "++5" is still
    // refused.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, which refuses "5x"; a number beyond 64 bits comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}
