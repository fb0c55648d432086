#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tovrenic::platform {

// Converts one run of mono 32-bit float samples from one rate to another; used from one thread.
class MonoResampler {
public:
    virtual ~MonoResampler() = default;
    // Appends every output sample the input makes available.
    virtual void push(std::span<const float> input, std::vector<float>& output) = 0;
    // Appends the samples still held back at the end of the run.
    virtual void flush(std::vector<float>& output) = 0;
};

// Throws "Could not resample the audio: ..." when the rates are not usable.
std::unique_ptr<MonoResampler> make_mono_resampler(uint32_t input_rate, uint32_t output_rate);

}
