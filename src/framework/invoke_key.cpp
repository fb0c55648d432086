/*
 * Makes the random key text and checks a presented one by folding the XOR of each byte pair into
 * one value.
 */
#include "framework/invoke_key.h"

#include "core/encoding.h"
#include "core/random.h"

namespace tovrenic::framework {

std::string make_invoke_key()
{
    auto bytes = core::random_bytes(16);
    return *core::z85_encode(bytes);
}

bool invoke_key_matches(std::string_view expected, std::string_view presented)
{
    // An empty expected key matches nothing, not even an empty text.
    if (expected.empty() || expected.size() != presented.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    return difference == 0;
}

}
