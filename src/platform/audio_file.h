#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrenic::platform {

// One decoded piece of a track: interleaved 32-bit floats, never clamped.
struct AudioBlock {
    uint32_t sample_rate { 0 };
    uint32_t channels { 1 };
    std::vector<float> samples;
    // Silence standing in for a packet that could not be decoded, as long as that packet.
    bool damaged { false };
};

// Why an audio file gave no decoder.
class AudioFileError : public std::runtime_error {
public:
    enum class Kind { unreadable, no_audio, unsupported };
    AudioFileError(Kind kind, const std::string& text)
        : std::runtime_error(text)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Decodes the first track of a file that names a codec and states a sample rate, packet by
// packet, without trimming the encoder's leading delay.
class AudioFileDecoder {
public:
    virtual ~AudioFileDecoder() = default;
    // The next block with frames; nothing at the end of the data. Throws std::runtime_error
    // with the decoder's text on a read or decode failure other than damaged data.
    virtual std::optional<AudioBlock> next_block() = 0;
};

// Throws AudioFileError: unreadable (container not recognised), no_audio (no qualifying
// track) or unsupported (no decoder for its codec).
std::unique_ptr<AudioFileDecoder> open_audio_file(const std::filesystem::path& path);

}
