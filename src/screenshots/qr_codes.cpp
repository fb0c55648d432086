#include "screenshots/qr_codes.h"

#include "platform/qr_reader.h"

#include <algorithm>

namespace tovrenic::screenshots {

namespace {

constexpr uint64_t kMaxScannedPixels = uint64_t(1) << 30;

bool has_payload(const std::vector<RecognizedBarcode>& codes, const std::string& payload)
{
    return std::any_of(codes.begin(), codes.end(), [&](const auto& code) { return code.payload == payload; });
}

NormalizedRect corner_box(const platform::DecodedQrCode& code, uint64_t width, uint64_t height)
{
    auto [min_x, max_x] = std::minmax({ code.corners[0].x, code.corners[1].x, code.corners[2].x, code.corners[3].x });
    auto [min_y, max_y] = std::minmax({ code.corners[0].y, code.corners[1].y, code.corners[2].y, code.corners[3].y });
    return normalize_rect(min_x, min_y, double(max_x) - min_x, double(max_y) - min_y, double(width), double(height));
}

}

std::vector<RecognizedBarcode> detect_qr_codes(const std::vector<uint8_t>& bgra, uint64_t width, uint64_t height)
{
    std::vector<RecognizedBarcode> codes;
    if (width == 0 || height == 0 || width >= kMaxScannedPixels || height >= kMaxScannedPixels)
        return codes;
    uint64_t pixels = width * height;
    if (pixels >= kMaxScannedPixels || bgra.size() < 4 * pixels)
        return codes;
    auto grey = bgra_to_grey(bgra);
    for (auto& code : platform::read_qr_codes(grey, uint32_t(width), uint32_t(height))) {
        if (code.text.empty() || has_payload(codes, code.text))
            continue;
        auto box = corner_box(code, width, height);
        codes.push_back({ std::move(code.text), "QR", box });
    }
    return codes;
}

std::vector<uint8_t> bgra_to_grey(const std::vector<uint8_t>& bgra)
{
    std::vector<uint8_t> grey;
    grey.reserve(bgra.size() / 4);
    for (size_t i = 0; i + 4 <= bgra.size(); i += 4) {
        uint32_t blue = bgra[i], green = bgra[i + 1], red = bgra[i + 2];
        grey.push_back(static_cast<uint8_t>((299 * red + 587 * green + 114 * blue) / 1000));
    }
    return grey;
}

}
