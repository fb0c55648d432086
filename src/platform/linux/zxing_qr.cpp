/*
 * Finds the QR codes in an 8-bit grey picture with ZXing and returns the text and four corners of
 * each.
 */
#include "platform/qr_reader.h"

// Must come before the include, because ZXing's headers check it to make text() return UTF-8.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstdio>

namespace tovrenic::platform {

std::vector<DecodedQrCode> read_qr_codes(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height)
{
    std::vector<DecodedQrCode> codes;
    // The view reads width * height bytes without row padding, and its sizes are ints.
    if (width == 0 || height == 0 || grey.size() < size_t { width } * height || width > INT32_MAX || height > INT32_MAX)
        return codes;
    try {
        ZXing::ImageView view(grey.data(), static_cast<int>(width), static_cast<int>(height), ZXing::ImageFormat::Lum);
        auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
        for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
            if (!result.isValid())
                continue;
            DecodedQrCode code;
            code.text = result.text();
            const auto& position = result.position();
            for (size_t i = 0; i < 4; ++i)
                code.corners[i] = { position[i].x, position[i].y };
            codes.push_back(std::move(code));
        }
    } catch (const std::exception& error) {
        // Codes gathered before the exception are still returned.
        std::fprintf(stderr, "qr reader: %s\n", error.what());
    }
    return codes;
}

}
