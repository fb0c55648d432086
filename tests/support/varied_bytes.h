#pragma once

#include <cstddef>
#include <string>

namespace tovrenic::test_support {

// `length` bytes that take every byte value and repeat only after many of them, so that a part
// written at the wrong offset, or twice, shows in the result.
inline std::string varied_bytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

}
