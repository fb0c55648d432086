/*
 * Turns several float audio sources into one run of 16-bit PCM bytes: mix_to_pcm16 adds them up
 * and mixed_pcm16 limits each finished sum.
 */
#include "recording/audio_mix.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::recording {

int16_t mixed_pcm16(float sum)
{
    // NaN passes through std::clamp unchanged, and casting it to an integer is undefined.
    if (std::isnan(sum))
        return 0;
    float scaled = std::clamp(sum, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::clamp(std::round(scaled), -32768.0f, 32767.0f));
}

void mix_to_pcm16(std::span<const std::vector<float>> sources, size_t value_count, std::vector<uint8_t>& out)
{
    out.reserve(out.size() + value_count * 2);
    for (size_t k = 0; k < value_count; ++k) {
        float sum = 0.0f;
        for (const auto& source : sources)
            sum += k < source.size() ? source[k] : 0.0f;
        auto value = static_cast<uint16_t>(mixed_pcm16(sum));
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
}

}
