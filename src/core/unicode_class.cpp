/*
 * Classifies a code point through ICU: the Alphabetic property first, then the three number
 * categories by general type.
 */
#include "core/unicode_class.h"

#include <unicode/uchar.h>

namespace tovrenic::core {

bool is_alphabetic_or_numeric(char32_t c)
{
    auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC))
        return true;
    auto type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}
