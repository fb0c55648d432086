#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrenic::test_support {

// Writes a whisper model in ggml's file format that is small enough to write in a test and that
// whisper.cpp loads and runs: one encoder and one decoder layer 16 wide, F16 weights, the full
// multilingual vocabulary size. Its decoder ignores the audio: every attention and MLP output is
// zero, so each position's logits come from the positional embedding alone, and position p picks
// the token that the script below gives it. With the prompt <sot> <en> <transcribe> the sampled
// tokens are <|0.00|> " Hel" "lo" " world" <|1.00|> <eot>: one segment " Hello world" from 0 to
// 1 s, with the words "Hello" and "world". The encoder weights are random (fixed seed).
struct TinyWhisperModel {
    static constexpr int32_t kVocab = 51865;
    static constexpr int32_t kState = 16;
    static constexpr int32_t kAudioContext = 1500;
    static constexpr int32_t kTextContext = 448;
    static constexpr int32_t kMels = 80;
    static constexpr int32_t kEot = 50257;
    static constexpr int32_t kSot = 50258;
    static constexpr int32_t kEnglish = kSot + 1;
    static constexpr int32_t kBegin = 50365;
    // Texts of the first vocabulary entries; the loader names the rest itself.
    static inline const std::vector<std::string> kWords { " Hel", "lo", " world", " " };
};

namespace tiny_whisper_detail {

class Writer {
public:
    explicit Writer(const std::filesystem::path& path)
        : m_file(std::fopen(path.c_str(), "wb"))
    {
        if (!m_file)
            throw std::runtime_error("cannot write " + path.string());
    }
    ~Writer()
    {
        if (m_file)
            std::fclose(m_file);
    }
    void i32(int32_t value) { std::fwrite(&value, 4, 1, m_file); }
    void u32(uint32_t value) { std::fwrite(&value, 4, 1, m_file); }
    void bytes(const std::string& text) { std::fwrite(text.data(), 1, text.size(), m_file); }
    void floats(const std::vector<float>& values) { std::fwrite(values.data(), 4, values.size(), m_file); }

    // Matrices and convolution kernels are stored as 16-bit floats, everything else as 32-bit.
    void tensor(const std::string& name, const std::vector<int32_t>& shape, const std::vector<float>& data)
    {
        bool half = shape.size() >= 2 && name.find("positional_embedding") == std::string::npos
            && name.find(".bias") == std::string::npos;
        i32(int32_t(shape.size()));
        i32(int32_t(name.size()));
        i32(half ? 1 : 0);
        for (auto extent : shape)
            i32(extent);
        bytes(name);
        if (!half) {
            floats(data);
            return;
        }
        std::vector<uint16_t> halves;
        halves.reserve(data.size());
        for (auto value : data)
            halves.push_back(to_half(value));
        std::fwrite(halves.data(), 2, halves.size(), m_file);
    }

private:
    // Rounds toward zero; the values written here are small and never subnormal in half precision.
    static uint16_t to_half(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        uint16_t sign = uint16_t((bits >> 16) & 0x8000);
        int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
        uint32_t mantissa = bits & 0x7FFFFF;
        if (exponent <= 0)
            return sign;
        if (exponent >= 31)
            return uint16_t(sign | 0x7C00);
        return uint16_t(sign | uint16_t(exponent) << 10 | uint16_t(mantissa >> 13));
    }

    std::FILE* m_file;
};

inline size_t count_of(const std::vector<int32_t>& shape)
{
    size_t count = 1;
    for (auto extent : shape)
        count *= size_t(extent);
    return count;
}

}

inline void write_tiny_whisper_model(const std::filesystem::path& path)
{
    using M = TinyWhisperModel;
    using tiny_whisper_detail::count_of;
    constexpr int32_t n = M::kState;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    auto random_values = [&](const std::vector<int32_t>& shape) {
        std::vector<float> values(count_of(shape));
        for (auto& value : values)
            value = noise(random);
        return values;
    };
    auto zeros = [](const std::vector<int32_t>& shape) { return std::vector<float>(count_of(shape), 0.0f); };
    auto ones = [](const std::vector<int32_t>& shape) { return std::vector<float>(count_of(shape), 1.0f); };

    tiny_whisper_detail::Writer out(path);
    out.u32(0x67676d6c);
    for (int32_t value : { M::kVocab, M::kAudioContext, n, 2, 1, M::kTextContext, n, 2, 1, M::kMels, 1 })
        out.i32(value);
    out.i32(M::kMels);
    out.i32(201);
    out.floats(std::vector<float>(size_t(M::kMels) * 201, 0.01f));
    out.i32(int32_t(M::kWords.size()));
    for (const auto& word : M::kWords) {
        out.u32(uint32_t(word.size()));
        out.bytes(word);
    }

    out.tensor("encoder.positional_embedding", { n, M::kAudioContext }, random_values({ n, M::kAudioContext }));
    out.tensor("encoder.conv1.weight", { 3, M::kMels, n }, random_values({ 3, M::kMels, n }));
    out.tensor("encoder.conv1.bias", { 1, n }, zeros({ 1, n }));
    out.tensor("encoder.conv2.weight", { 3, n, n }, random_values({ 3, n, n }));
    out.tensor("encoder.conv2.bias", { 1, n }, zeros({ 1, n }));
    out.tensor("encoder.ln_post.weight", { n }, ones({ n }));
    out.tensor("encoder.ln_post.bias", { n }, zeros({ n }));

    auto block = [&](const std::string& prefix, bool random_weights) {
        auto weights
            = [&](const std::vector<int32_t>& shape) { return random_weights ? random_values(shape) : zeros(shape); };
        out.tensor(prefix + "mlp_ln.weight", { n }, ones({ n }));
        out.tensor(prefix + "mlp_ln.bias", { n }, zeros({ n }));
        out.tensor(prefix + "mlp.0.weight", { n, 4 * n }, weights({ n, 4 * n }));
        out.tensor(prefix + "mlp.0.bias", { 4 * n }, zeros({ 4 * n }));
        out.tensor(prefix + "mlp.2.weight", { 4 * n, n }, weights({ 4 * n, n }));
        out.tensor(prefix + "mlp.2.bias", { n }, zeros({ n }));
        for (const std::string attention : { "attn", "cross_attn" }) {
            if (attention == "cross_attn" && prefix.rfind("decoder", 0) != 0)
                continue;
            out.tensor(prefix + attention + "_ln.weight", { n }, ones({ n }));
            out.tensor(prefix + attention + "_ln.bias", { n }, zeros({ n }));
            out.tensor(prefix + attention + ".query.weight", { n, n }, weights({ n, n }));
            out.tensor(prefix + attention + ".query.bias", { n }, zeros({ n }));
            out.tensor(prefix + attention + ".key.weight", { n, n }, weights({ n, n }));
            out.tensor(prefix + attention + ".value.weight", { n, n }, weights({ n, n }));
            out.tensor(prefix + attention + ".value.bias", { n }, zeros({ n }));
            out.tensor(prefix + attention + ".out.weight", { n, n }, weights({ n, n }));
            out.tensor(prefix + attention + ".out.bias", { n }, zeros({ n }));
        }
    };
    block("encoder.blocks.0.", true);
    block("decoder.blocks.0.", false);

    // Position p points along dimension p; the token that position p picks has weight there.
    auto positions = zeros({ n, M::kTextContext });
    for (int32_t p = 0; p < n && p < M::kTextContext; ++p)
        positions[size_t(p) * n + size_t(p)] = 100.0f;
    out.tensor("decoder.positional_embedding", { n, M::kTextContext }, positions);

    const std::map<int32_t, int32_t> pick_at_position { { 0, M::kEnglish }, { 2, M::kBegin }, { 3, 0 }, { 4, 1 },
        { 5, 2 }, { 6, M::kBegin + 50 }, { 7, M::kEot } };
    auto embedding = zeros({ n, M::kVocab });
    for (auto [position, token] : pick_at_position)
        embedding[size_t(token) * n + size_t(position)] = 8.0f;
    out.tensor("decoder.token_embedding.weight", { n, M::kVocab }, embedding);
    out.tensor("decoder.ln.weight", { n }, ones({ n }));
    out.tensor("decoder.ln.bias", { n }, zeros({ n }));
}

}
