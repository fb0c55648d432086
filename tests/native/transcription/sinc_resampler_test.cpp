/*
 * Checks the conversion of decoded audio to 16 kHz mono at two levels. The resampler is driven
 * directly: samples are pushed in blocks, output is taken after each push, and a last call ends
 * the input. The track decoder is driven through a scripted source that hands out prepared blocks
 * and then reports the end. Inputs of one constant level let a test predict the result from a
 * length and a level alone.
 */
#include "transcription/sinc_resampler.h"
#include "transcription/transcription_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace tovrenic::transcription {

namespace {

// The last block is cut to what is left. The false calls take out what is ready so far, and the
// final true call flushes the rest. A block of 0 would never advance the loop.
std::vector<float> resample_in_blocks(uint32_t rate, const std::vector<float>& input, size_t block)
{
    SincResampler resampler(rate);
    std::vector<float> output;
    for (size_t at = 0; at < input.size(); at += block) {
        resampler.push(input.data() + at, std::min(block, input.size() - at));
        resample_to_16k(resampler, output, false);
    }
    resample_to_16k(resampler, output, true);
    return output;
}

// Plays back blocks as a decoder would give them.
class ScriptedAudio final : public platform::AudioFileDecoder {
public:
    explicit ScriptedAudio(std::deque<platform::AudioBlock> blocks)
        : m_blocks(std::move(blocks))
    {
    }
    // Each block is moved out once, so an instance serves a single decoding pass.
    std::optional<platform::AudioBlock> next_block() override
    {
        if (m_blocks.empty())
            return std::nullopt;
        auto block = std::move(m_blocks.front());
        m_blocks.pop_front();
        return block;
    }

private:
    std::deque<platform::AudioBlock> m_blocks;
};

platform::AudioBlock constant_block(uint32_t rate, uint32_t channels, size_t frames, float value)
{
    platform::AudioBlock block;
    block.sample_rate = rate;
    block.channels = channels;
    block.samples.assign(frames * channels, value);
    return block;
}

}

TEST(SincResampler, KernelSpansTwentyOfTheSlowerSamples)
{
    struct Case {
        uint32_t rate;
        double half_width;
        size_t entries;
    };
    // The half width is 10 samples of the slower rate, counted in input samples: 48,000 / 16,000 =
    // 3 gives 30. The table holds 1024 steps per input sample on both sides plus the centre: 2 *
    // 30 * 1024 + 1 = 61,441.
    for (auto c : { Case { 48'000, 30, 61'441 }, Case { 44'100, 27.5625, 56'449 }, Case { 16'000, 10, 20'481 },
             Case { 8'000, 10, 20'481 } }) {
        SincResampler resampler(c.rate);
        EXPECT_EQ(resampler.half_width, c.half_width) << c.rate;
        EXPECT_EQ(resampler.kernel.size(), c.entries) << c.rate;
    }
    EXPECT_EQ(SincResampler(16'000).kernel[10'240], 1.0f);
}

TEST(SincResampler, GivesSixteenThousandPerSecondAndKeepsALevel)
{
    std::vector<float> input(2'880'000, 0.5f);
    auto output = resample_in_blocks(48'000, input, 1024);
    ASSERT_EQ(output.size(), 960'000u);
    // At both ends the kernel reaches past the input: 30 input samples are 10 output samples, so
    // those are skipped.
    for (size_t i = 10; i + 10 < output.size(); ++i)
        ASSERT_NEAR(output[i], 0.5f, 0.5f * 1e-4) << i;

    // Whatever the block sizes, the run gives the same samples.
    std::vector<float> ramp(44'100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(std::sin(double(i) * 0.01));
    auto one_go = resample_in_blocks(44'100, ramp, ramp.size());
    EXPECT_EQ(one_go.size(), 16'000u);
    EXPECT_EQ(resample_in_blocks(44'100, ramp, 333), one_go);

    // At 16 kHz every sample comes out as it went in.
    auto same_rate = resample_in_blocks(16'000, ramp, 1000);
    ASSERT_EQ(same_rate.size(), ramp.size());
    for (size_t i = 0; i < ramp.size(); ++i)
        ASSERT_NEAR(same_rate[i], ramp[i], 1e-6) << i;
}

TEST(TranscriptionTrack, MixesAveragesAndNeverClamps)
{
    platform::AudioBlock stereo;
    stereo.sample_rate = 16'000;
    stereo.channels = 2;
    stereo.samples = { 1.0f, 0.0f, 1.5f, 1.5f, 0.25f };
    ScriptedAudio audio({ stereo });
    // The two pairs average to 0.5 and 1.5; the fifth value fills no whole stereo frame and is
    // dropped.
    EXPECT_EQ(decode_audio_track(audio), (std::vector<float> { 0.5f, 1.5f }));

    ScriptedAudio loud({ constant_block(48'000, 1, 48'000, 1.5f) });
    auto output = decode_audio_track(loud);
    ASSERT_EQ(output.size(), 16'000u);
    EXPECT_NEAR(output[8000], 1.5f, 1e-3);
}

TEST(TranscriptionTrack, ARateChangeFinishesOneRunAndStartsAnother)
{
    ScriptedAudio audio({ constant_block(44'100, 2, 22'050, 0.25f), constant_block(44'100, 2, 22'050, 0.25f),
        constant_block(48'000, 1, 48'000, 0.75f) });
    auto output = decode_audio_track(audio);
    // Two blocks of 22,050 frames make one second at 44.1 kHz, and the third is one second at 48
    // kHz: 16,000 samples each.
    ASSERT_EQ(output.size(), 32'000u);
    // Each half holds its own level away from the join, at its own place in time.
    EXPECT_NEAR(output[8000], 0.25f, 1e-3);
    EXPECT_NEAR(output[24'000], 0.75f, 1e-3);
}

// A block that names no rate is left out; the blocks around it join up as one run.
TEST(TranscriptionTrack, ABlockWithoutARateIsLeftOut)
{
    ScriptedAudio audio({ constant_block(48'000, 1, 24'000, 0.25f), constant_block(0, 1, 10, 0.5f),
        constant_block(48'000, 1, 24'000, 0.25f) });
    auto output = decode_audio_track(audio);
    EXPECT_EQ(output.size(), 16'000u);
    // Output 8000 corresponds to input sample 24,000, right where the two blocks meet, so a dip at
    // the join would show here.
    EXPECT_NEAR(output[8000], 0.25f, 1e-3);
}

}
