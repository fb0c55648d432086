#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::screenshots {

// A box as fractions of the recognised picture's width and height, each clamped on its own to
// [0, 1] (so x + width may exceed 1).
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const NormalizedRect&) const = default;
};

// start and end count UTF-16 code units of the line's text.
struct RecognizedWord {
    NormalizedRect box;
    uint64_t start = 0;
    uint64_t end = 0;
};

struct RecognizedLine {
    std::string text;
    std::vector<RecognizedWord> words;
    NormalizedRect box;
    float confidence = 1.0f;
};

struct RecognizedBarcode {
    std::string payload;
    std::string symbology = "QR";
    NormalizedRect box;
};

struct TextRecognition {
    std::string text;
    std::vector<RecognizedLine> lines;
    std::vector<RecognizedBarcode> barcodes;
    // From the PNG header of the recognised bytes; none when they are not a readable PNG.
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
};

// A pixel box against a picture of picture_width x picture_height; all zeros when the picture has
// no area.
NormalizedRect normalize_rect(
    double x, double y, double width, double height, double picture_width, double picture_height);

// The form the page receives: no words, fixed key order.
core::Json write_text_recognition(const TextRecognition& recognition);

}
