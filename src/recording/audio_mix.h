#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovrenic::recording {

// One mixed value as the file stores it: the sum clamped to [-1, 1], scaled by 32,767 and rounded
// half away from zero, so 0.7 + 0.6 gives 32,767 and -1.2 gives -32,767.
int16_t mixed_pcm16(float sum);

// Adds the sources value by value (each holds the same count of interleaved stereo values) and appends
// the result to `out` as little-endian signed 16-bit values.
void mix_to_pcm16(std::span<const std::vector<float>> sources, size_t value_count, std::vector<uint8_t>& out);

}
