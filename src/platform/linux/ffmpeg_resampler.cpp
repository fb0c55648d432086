/*
 * Converts mono float audio between two sample rates with libswresample. The push and flush
 * methods both go through convert, which appends to the caller's vector and leaves what it already
 * holds. The context carries samples held back between calls, so one object serves one stream,
 * with flush after the last push.
 */
#include "platform/audio_resampler.h"

#include "core/app_error.h"
#include "platform/linux/ffmpeg_handles.h"

#include <string>

namespace tovrenic::platform {

namespace {

constexpr std::string_view kResampleFailed = "Could not resample the audio";

class SwrMonoResampler : public MonoResampler {
public:
    SwrMonoResampler(uint32_t input_rate, uint32_t output_rate)
    {
        if (input_rate == 0 || output_rate == 0)
            throw core::AppError(std::string(kResampleFailed) + ": the sample rate is 0");
        AVChannelLayout mono {};
        av_channel_layout_default(&mono, 1);
        SwrContext* context = nullptr;
        ffmpeg::check(swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, int(output_rate), &mono,
                          AV_SAMPLE_FMT_FLT, int(input_rate), 0, nullptr),
            kResampleFailed);
        m_context.reset(context);
        ffmpeg::check(swr_init(m_context.get()), kResampleFailed);
    }

    void push(std::span<const float> input, std::vector<float>& output) override
    {
        convert(reinterpret_cast<const uint8_t*>(input.data()), int(input.size()), output);
    }

    void flush(std::vector<float>& output) override { convert(nullptr, 0, output); }

private:
    void convert(const uint8_t* input, int frames, std::vector<float>& output)
    {
        // An upper bound that includes samples held back earlier. With 1000 samples in output, a
        // capacity of 170 and 160 produced, the vector grows to 1170 and is then cut to 1160.
        int capacity = swr_get_out_samples(m_context.get(), frames);
        if (capacity <= 0)
            return;
        auto start = output.size();
        output.resize(start + size_t(capacity));
        uint8_t* out[1] = { reinterpret_cast<uint8_t*>(output.data() + start) };
        const uint8_t* in[1] = { input };
        // A null input tells swr_convert to drain what it still holds.
        int produced = swr_convert(m_context.get(), out, capacity, input ? in : nullptr, frames);
        if (produced < 0) {
            // Restores the old length before the error is reported.
            output.resize(start);
            ffmpeg::check(produced, kResampleFailed);
        }
        output.resize(start + size_t(produced));
    }

    ffmpeg::Resampler m_context;
};

}

std::unique_ptr<MonoResampler> make_mono_resampler(uint32_t input_rate, uint32_t output_rate)
{
    return std::make_unique<SwrMonoResampler>(input_rate, output_rate);
}

}
