#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::platform {

// A word as the engine read it, its box in pixels of the recognised picture.
struct EngineWord {
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct EngineLine {
    std::string text;
    std::vector<EngineWord> words;
    // How sure the engine is of the line, 0 to 1.
    float confidence = 1.0f;
};

// The picture that was recognised (after scaling): 4 bytes a pixel (blue, green, red, alpha with
// the colour premultiplied), rows top-down and tightly packed.
struct EnginePicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};

struct EnginePage {
    EnginePicture picture;
    std::vector<EngineLine> lines; // in the engine's reading order
};

enum class EngineFailure {
    no_language,
    unreadable_image,
    recognition_failed,
};

// what() is the engine's own description of the failure, without a sentence around it.
class EngineError : public std::runtime_error {
public:
    EngineError(EngineFailure failure, const std::string& description)
        : std::runtime_error(description)
        , m_failure(failure)
    {
    }

    EngineFailure failure() const { return m_failure; }

private:
    EngineFailure m_failure;
};

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// Given the decoded picture's size, the size to recognise it at.
using PictureFit = std::function<PictureSize(PictureSize decoded)>;

// 0 when the engine has no limit of its own.
uint32_t text_engine_max_dimension();

// Decodes the first picture in the encoded bytes (any format the decoder knows), scales it to
// fit(size) when that differs, and reads its lines of text. Throws EngineError.
EnginePage recognize_picture(std::string_view encoded, const PictureFit& fit);

}
