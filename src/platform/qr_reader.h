#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrenic::platform {

struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// One code grid the reader found and decoded, its corners in pixels (they may lie outside the
// picture).
struct DecodedQrCode {
    std::string text;
    std::array<PixelPoint, 4> corners;
};

// The QR codes in a grey picture (one byte a pixel, width x height bytes, row-major), in the
// reader's order. Grids that do not decode are left out; nothing is thrown.
std::vector<DecodedQrCode> read_qr_codes(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height);

}
