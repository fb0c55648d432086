/*
 * Converts a stream of samples to 16 kHz by weighting the input around each output's centre with a
 * precomputed windowed sinc. Callers alternate push and resample_to_16k, then flush once at the
 * end. `base`, `produced` and `total_in` count from the start of the stream, so block sizes do not
 * shift the output positions.
 */
#include "transcription/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tovrenic::transcription {

namespace {

constexpr double kTargetRate = 16'000.0;
constexpr double kEntriesPerSample = 1024.0;
constexpr double kHalfWidthFactor = 10.0;

uint64_t saturating_count(double value)
{
    // Written as a negation so that NaN also gives 0; converting a double outside the integer's
    // range is undefined.
    if (!(value > 0))
        return 0;
    if (value >= double(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(value);
}

}

SincResampler::SincResampler(uint32_t rate)
    : input_rate(rate)
    , ratio(double(std::max<uint32_t>(rate, 1)) / kTargetRate)
    , half_width(std::max(ratio, 1.0) * kHalfWidthFactor)
{
    // At 48,000 Hz the ratio is 3, the half width 30 and the cutoff 1/3, giving 61,441 table
    // entries.
    double cutoff = std::min(1.0, 1.0 / ratio);
    uint64_t n = saturating_count(std::ceil(2.0 * half_width * kEntriesPerSample));
    kernel.resize(n + 1);
    for (uint64_t i = 0; i <= n; ++i) {
        double x = double(i) / kEntriesPerSample - half_width;
        double a = std::numbers::pi * cutoff * x;
        // Avoids 0/0 at the centre, where the limit is 1.
        double sinc = std::abs(a) < 1e-9 ? 1.0 : std::sin(a) / a;
        double t = x * 0.5 / half_width + 0.5;
        double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * t) + 0.08 * std::cos(4.0 * std::numbers::pi * t);
        kernel[i] = float(sinc * cutoff * w);
    }
}

void SincResampler::push(const float* samples, size_t count)
{
    input.insert(input.end(), samples, samples + count);
    total_in += count;
}

void resample_to_16k(SincResampler& r, std::vector<float>& output, bool flush)
{
    uint64_t avail = r.base + r.input.size();
    uint64_t last = avail == 0 ? 0 : avail - 1;
    uint64_t end = saturating_count(std::ceil(double(r.total_in) / r.ratio));
    for (uint64_t i = r.produced;; ++i) {
        double c = double(i) * r.ratio;
        // Without flush, an output waits until its whole window has arrived.
        if (flush ? i >= end : !(c + r.half_width < double(avail)))
            break;
        uint64_t right = std::min(last, saturating_count(std::floor(c + r.half_width)));
        uint64_t left = std::max(r.base, saturating_count(std::ceil(c - r.half_width)));
        float sum = 0.0f;
        if (avail > 0) {
            for (uint64_t j = left; j <= right; ++j) {
                double position = (double(j) - c + r.half_width) * kEntriesPerSample;
                auto k = uint64_t(std::max(0.0, std::round(position)));
                if (k < r.kernel.size())
                    sum += r.input[j - r.base] * r.kernel[k];
            }
        }
        output.push_back(sum);
        r.produced = i + 1;
    }
    double next_centre = double(r.produced) * r.ratio;
    // Drops input left of the next window: at ratio 3 with 20 outputs made, the centre is 60 and
    // samples from 30 stay.
    uint64_t keep_from = std::min(avail, saturating_count(std::floor(next_centre - r.half_width)));
    if (keep_from > r.base) {
        r.input.erase(r.input.begin(), r.input.begin() + std::ptrdiff_t(keep_from - r.base));
        r.base = keep_from;
    }
}

}
