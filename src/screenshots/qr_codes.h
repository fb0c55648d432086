#pragma once

#include "screenshots/text_recognition_result.h"

#include <cstdint>
#include <vector>

namespace tovrenic::screenshots {

// The QR codes of a recognised picture (blue, green, red, alpha bytes), in the reader's order, no
// two with the same payload. Never throws: a picture of 2^30 pixels or more is not scanned.
std::vector<RecognizedBarcode> detect_qr_codes(const std::vector<uint8_t>& bgra, uint64_t width, uint64_t height);

// (299 R + 587 G + 114 B) / 1000 a pixel, alpha ignored; an incomplete last pixel is dropped.
std::vector<uint8_t> bgra_to_grey(const std::vector<uint8_t>& bgra);

}
