#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrenic::transcription {

// One resampling run from a single input rate to 16 kHz through a windowed-sinc table with 1024
// entries per input sample; the nearest entry is used, without interpolation.
struct SincResampler {
    explicit SincResampler(uint32_t input_rate);

    // Takes samples that follow the ones taken before.
    void push(const float* samples, size_t count);

    uint32_t input_rate;
    double ratio;
    double half_width;
    std::vector<float> kernel;
    std::vector<float> input;
    uint64_t base { 0 };
    uint64_t produced { 0 };
    uint64_t total_in { 0 };
};

// Appends every output that the samples taken so far allow; with `flush` also the last ones,
// for ceil(total_in / ratio) outputs in all.
void resample_to_16k(SincResampler& resampler, std::vector<float>& output, bool flush);

}
