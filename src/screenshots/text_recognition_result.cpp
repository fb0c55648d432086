/*
 * Turns recognised text, lines and codes into the JSON the page receives, and pixel boxes into
 * fractions of their picture.
 */
#include "screenshots/text_recognition_result.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::screenshots {

namespace {

// A quotient that is NaN or infinite becomes 0, because std::clamp would let NaN through and JSON
// has no number for it. Of a whole of 200, 50 gives 0.25, -5 is raised to 0 and 250 is cut to 1.
double fraction(double value, double whole)
{
    double quotient = value / whole;
    if (!std::isfinite(quotient))
        return 0;
    return std::clamp(quotient, 0.0, 1.0);
}

core::Json box_json(const NormalizedRect& box)
{
    return { { "x", box.x }, { "y", box.y }, { "width", box.width }, { "height", box.height } };
}

// A missing size is written as null, so the key is present either way.
core::Json optional_json(const std::optional<uint32_t>& value)
{
    if (!value)
        return nullptr;
    return *value;
}

}

NormalizedRect normalize_rect(
    double x, double y, double width, double height, double picture_width, double picture_height)
{
    // The negated comparison turns away a NaN size along with zero and negative ones.
    if (!(picture_width > 0) || !(picture_height > 0))
        return {};
    return { fraction(x, picture_width), fraction(y, picture_height), fraction(width, picture_width),
        fraction(height, picture_height) };
}

core::Json write_text_recognition(const TextRecognition& recognition)
{
    auto lines = core::Json::array();
    for (const auto& line : recognition.lines)
        lines.push_back({ { "text", line.text }, { "confidence", line.confidence }, { "box", box_json(line.box) } });
    auto barcodes = core::Json::array();
    for (const auto& barcode : recognition.barcodes)
        barcodes.push_back(
            { { "payload", barcode.payload }, { "symbology", barcode.symbology }, { "box", box_json(barcode.box) } });
    return {
        { "text", recognition.text },
        { "lines", std::move(lines) },
        { "barcodes", std::move(barcodes) },
        { "width", optional_json(recognition.width) },
        { "height", optional_json(recognition.height) },
    };
}

}
