/*
 * Appends one double to a JSON text in a fixed, locale-independent form, choosing plain or
 * exponent notation by magnitude.
 */
#include "recording/log_json.h"

#include <charconv>
#include <cmath>

namespace tovrenic::recording {

void append_log_number(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    double magnitude = std::fabs(value);
    // Zero is named separately because it lies below the lower bound and would otherwise get an
    // exponent.
    bool plain = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
        plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (plain) {
        if (text.find('.') == std::string::npos)
            text += ".0";
        out += text;
        return;
    }
    // "1.5e+20" is written "1.5e20"; "1e-07" is written "1e-7".
    auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = exponent[0] == '-';
    // Skips the sign and leading zeros; an exponent of only zeros would become "0".
    size_t digits = exponent.find_first_not_of("+-0");
    out += mantissa + "e" + (negative ? "-" : "") + (digits == std::string::npos ? "0" : exponent.substr(digits));
}

}
