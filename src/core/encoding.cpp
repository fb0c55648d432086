/*
 * Converts between bytes and text forms: Z85, both Base64 alphabets, percent escapes, UTF-8 and
 * plain decimal numbers. The two Base64 pairs share one encoder and one decoder, which take the
 * alphabet and the padding rule as arguments. The Z85 and Base64 decoders look characters up in
 * tables built on first use. Decoders refuse bad input by returning nothing, while to_valid_utf8
 * repairs it instead.
 */
#include "core/encoding.h"

#include <array>
#include <charconv>

namespace tovrenic::core {

namespace {

constexpr std::string_view kZ85Alphabet
    = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a character to its place in the alphabet and other bytes to -1. Places stay below 85, so
// they fit an int8_t.
std::array<int8_t, 256> reverse_table(std::string_view alphabet)
{
    std::array<int8_t, 256> table;
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

std::string base64_with(std::span<const uint8_t> bytes, std::string_view alphabet, bool pad)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes reserve 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit places. "Man" is 0x4D616E, which gives 19,
        // 22, 5 and 46, so "TWFu".
        uint32_t value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text.push_back(alphabet[(value >> 18) & 63]);
        text.push_back(alphabet[(value >> 12) & 63]);
        text.push_back(alphabet[(value >> 6) & 63]);
        text.push_back(alphabet[value & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 0)
        return text;
    // One byte left over gives two characters and two bytes give three. The bits that no byte
    // fills stay zero, which the decoder insists on.
    uint32_t value = bytes[i] << 16;
    if (rest == 2)
        value |= bytes[i + 1] << 8;
    text.push_back(alphabet[(value >> 18) & 63]);
    text.push_back(alphabet[(value >> 12) & 63]);
    if (rest == 2)
        text.push_back(alphabet[(value >> 6) & 63]);
    if (pad)
        text.append(rest == 1 ? "==" : "=");
    return text;
}

std::optional<std::vector<uint8_t>> base64_decode_with(std::string_view text, std::string_view alphabet, bool padded)
{
    static const auto kStandard = reverse_table(kBase64Alphabet);
    static const auto kUrl = reverse_table(kBase64UrlAlphabet);
    const auto& table = alphabet == kBase64Alphabet ? kStandard : kUrl;

    if (padded) {
        // Text without its padding is refused here. At most two '=' are cut off; a third one stays
        // in the text and fails the table lookup below.
        if (text.size() % 4 != 0)
            return std::nullopt;
        size_t padding = 0;
        while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
            ++padding;
        text.remove_suffix(padding);
    }
    // A single character beyond whole groups carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;

    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int8_t value = table[static_cast<uint8_t>(c)];
        if (value < 0)
            return std::nullopt;
        // Older bits fall off the top of the buffer. Only the lowest `bits` of it are still to be
        // written, so the overflow does no harm.
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero, so that two texts cannot stand for the same bytes: "TQ" decodes
    // to 0x4D, while "TR" leaves 0001 over and is refused.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

}

std::optional<std::string> z85_encode(std::span<const uint8_t> bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::string text;
    text.reserve(bytes.size() / 4 * 5);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t value = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) | (uint32_t(bytes[i + 2]) << 8)
            | uint32_t(bytes[i + 3]);
        char block[5];
        // The remainder gives the lowest digit first, so the block is filled from its end. Bytes
        // 00 00 00 56 are 86, which is 1 * 85 + 1 and becomes "00011".
        for (int digit = 4; digit >= 0; --digit) {
            block[digit] = kZ85Alphabet[value % 85];
            value /= 85;
        }
        text.append(block, 5);
    }
    return text;
}

std::optional<std::vector<uint8_t>> z85_decode(std::string_view text)
{
    static const auto kTable = reverse_table(kZ85Alphabet);
    if (text.size() % 5 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 5 * 4);
    for (size_t i = 0; i < text.size(); i += 5) {
        // Needs 64 bits: five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold. "#####"
        // gives just that and is refused below.
        uint64_t value = 0;
        for (size_t digit = 0; digit < 5; ++digit) {
            int8_t v = kTable[static_cast<uint8_t>(text[i + digit])];
            if (v < 0)
                return std::nullopt;
            value = value * 85 + static_cast<uint64_t>(v);
        }
        if (value > 0xffffffffu)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value >> 24));
        bytes.push_back(static_cast<uint8_t>(value >> 16));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string base64_encode(std::span<const uint8_t> bytes)
{
    return base64_with(bytes, kBase64Alphabet, true);
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text)
{
    return base64_decode_with(text, kBase64Alphabet, true);
}

std::string base64url_encode(std::span<const uint8_t> bytes)
{
    return base64_with(bytes, kBase64UrlAlphabet, false);
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text)
{
    return base64_decode_with(text, kBase64UrlAlphabet, false);
}

std::string percent_encode(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Goes byte by byte, so a character of several bytes becomes several escapes: C3 A9 turns into
    // "%C3%A9". The unsigned type keeps c >> 4 a valid index for bytes from 0x80 up.
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xf]);
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "ab%4" the '%' is at 2, and 2 + 2 reaches the
        // size 4, so it is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step skips the '%'.
        i += 2;
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    // Only a first guess: a bad byte grows into the three bytes of the replacement.
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Stays zero for a byte that can start nothing: a continuation byte, C0, C1, or F5 and
        // above.
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // Narrower bounds for the second byte keep out what the length alone would let
            // through: overlong forms after E0 and F0, surrogates after ED, and code points above
            // U+10FFFF after F4.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0) {
            text += kReplacement;
            ++i;
            continue;
        }
        size_t consumed = 1;
        while (consumed < length && i + consumed < bytes.size()) {
            auto next = static_cast<unsigned char>(bytes[i + consumed]);
            auto lower = consumed == 1 ? low : static_cast<unsigned char>(0x80);
            auto upper = consumed == 1 ? high : static_cast<unsigned char>(0xBF);
            // The byte that breaks a sequence is not consumed, so it is read again as a possible
            // start. E2 82 41 gives one replacement for the first two bytes, then "A".
            if (next < lower || next > upper)
                break;
            ++consumed;
        }
        if (consumed == length)
            text.append(bytes.substr(i, length));
        else
            text += kReplacement;
        i += consumed;
    }
    return text;
}

// The lead byte tells the length and each later byte carries 6 bits. U+20AC takes the three-byte
// branch and gives E2 82 AC.
std::string utf8_of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::string decimal_text(double value)
{
    // The fixed form of a tiny double runs to more than 320 characters, nearly all of them zeros
    // after the point, so the buffer has room to spare. Large numbers are written out too: 1e21 is
    // a 1 with 21 zeros.
    std::array<char, 400> buffer {};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (error != std::errc())
        return "0";
    return std::string(buffer.data(), end);
}

}
