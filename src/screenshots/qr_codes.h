#pragma once

#include "screenshots/text_recognition_result.h"

#include <cstdint>
#include <vector>

namespace tovrenic::screenshots {

// The QR codes of a recognised picture (blue, green, red, alpha bytes), in the reader's order, no
// two with the same payload. Never throws: a picture of 2^30 pixels or more is not scanned.
std::vector<RecognizedBarcode> detect_qr_codes(const std::vector<uint8_t>& bgra, uint64_t width, uint64_t height);

// The same from the picture's grey samples (bgra_to_grey).
std::vector<RecognizedBarcode> detect_grey_qr_codes(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height);

// (299 R + 587 G + 114 B) / 1000 a pixel, alpha ignored; an incomplete last pixel is dropped.
std::vector<uint8_t> bgra_to_grey(const std::vector<uint8_t>& bgra);

// The codes' boxes widened by their quiet zone (an eighth of their size on each side).
std::vector<NormalizedRect> code_areas(const std::vector<RecognizedBarcode>& codes);

// True when everything of the grey picture outside the areas is one even tone (no ink of text
// there), so the picture holds nothing to read but its codes.
bool only_codes(
    const std::vector<uint8_t>& grey, uint64_t width, uint64_t height, const std::vector<NormalizedRect>& areas);

// True when the box lies wholly inside one of the areas.
bool within_areas(const NormalizedRect& box, const std::vector<NormalizedRect>& areas);

}
