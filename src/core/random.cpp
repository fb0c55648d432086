/*
 * Draws bytes from the kernel's generator and can spell them as lowercase hex, two digits per
 * byte.
 */
#include "core/random.h"

#include "core/app_error.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace tovrenic::core {

std::vector<uint8_t> random_bytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    size_t filled = 0;
    while (filled < count) {
        // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues
        // from `filled`.
        ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw AppError(std::string("The system random generator failed: ") + std::strerror(errno));
        }
        filled += static_cast<size_t>(got);
    }
    return bytes;
}

std::string random_hex(size_t byte_count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(byte_count * 2);
    for (uint8_t byte : random_bytes(byte_count)) {
        // High half first: 0x3f becomes "3f", and 0x05 keeps its leading zero.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xf]);
    }
    return text;
}

}
