#pragma once

// What kind of character a code point is, by Unicode's own tables (through ICU).

namespace tovrenic::core {

// Unicode's Alphabetic property, or a number of any kind (decimal digits, letter numbers such as
// Roman numerals, other numbers such as "½").
bool is_alphabetic_or_numeric(char32_t c);

}
