/*
 * Builds random UUID text and checks the 8-4-4-4-12 shape of given text; the two functions share
 * no state.
 */
#include "core/uuid.h"

#include "core/random.h"

#include <cctype>

namespace tovrenic::core {

std::string new_uuid_v4()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    auto bytes = random_bytes(16);
    // The high nibble becomes the version digit: 0xff turns into 0x4f.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    // The top two bits become 10, so 0xff turns into 0xbf and the digit is 8, 9, a or b.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

bool is_uuid_text(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Refuses a missing hyphen and a stray one alike.
        if (hyphen_place != (text[i] == '-'))
            return false;
        if (!hyphen_place && !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}
