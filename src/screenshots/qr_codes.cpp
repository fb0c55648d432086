/*
 * Finds the QR codes in a picture and tells whether anything else is left to read. Colour input is
 * reduced to grey samples for the platform's reader, whose corner points become normalized boxes.
 * Widened by code_areas, those boxes let only_codes check the rest of the picture for ink and
 * within_areas check whether another box belongs to a code. Buffers too short for the stated size
 * give no codes, or false.
 */
#include "screenshots/qr_codes.h"

#include "platform/qr_reader.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::screenshots {

namespace {

constexpr uint64_t kMaxScannedPixels = uint64_t(1) << 30;

bool has_payload(const std::vector<RecognizedBarcode>& codes, const std::string& payload)
{
    return std::any_of(codes.begin(), codes.end(), [&](const auto& code) { return code.payload == payload; });
}

// A code may be rotated, so the box spans the extremes of all four corners rather than trusting
// their order.
NormalizedRect corner_box(const platform::DecodedQrCode& code, uint64_t width, uint64_t height)
{
    auto [min_x, max_x] = std::minmax({ code.corners[0].x, code.corners[1].x, code.corners[2].x, code.corners[3].x });
    auto [min_y, max_y] = std::minmax({ code.corners[0].y, code.corners[1].y, code.corners[2].y, code.corners[3].y });
    return normalize_rect(min_x, min_y, double(max_x) - min_x, double(max_y) - min_y, double(width), double(height));
}

// Both sides are bounded before they are multiplied: below 2^30 each, their product stays below
// 2^60 and cannot overflow 64 bits.
bool scannable(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width < kMaxScannedPixels && height < kMaxScannedPixels
        && width * height < kMaxScannedPixels;
}

}

std::vector<RecognizedBarcode> detect_qr_codes(const std::vector<uint8_t>& bgra, uint64_t width, uint64_t height)
{
    if (!scannable(width, height) || bgra.size() < 4 * width * height)
        return {};
    return detect_grey_qr_codes(bgra_to_grey(bgra), width, height);
}

std::vector<RecognizedBarcode> detect_grey_qr_codes(const std::vector<uint8_t>& grey, uint64_t width, uint64_t height)
{
    std::vector<RecognizedBarcode> codes;
    if (!scannable(width, height) || grey.size() < width * height)
        return codes;
    for (auto& code : platform::read_qr_codes(grey, uint32_t(width), uint32_t(height))) {
        // The first code with a given text wins; later ones are dropped even when they sit
        // elsewhere in the picture.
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
        // The weights add up to 1000, so white stays 255. Pure red gives 299 * 255 / 1000 = 76,
        // rounded down.
        grey.push_back(static_cast<uint8_t>((299 * red + 587 * green + 114 * blue) / 1000));
    }
    return grey;
}

}

namespace tovrenic::screenshots {

std::vector<NormalizedRect> code_areas(const std::vector<RecognizedBarcode>& codes)
{
    std::vector<NormalizedRect> areas;
    for (const auto& code : codes) {
        // A box at x 0.05 with width 0.4 gets a margin of 0.05, so it starts at 0 and is 0.5 wide.
        // The result may reach outside 0 to 1; only_codes clamps it.
        double margin_x = code.box.width / 8, margin_y = code.box.height / 8;
        areas.push_back({ code.box.x - margin_x, code.box.y - margin_y, code.box.width + 2 * margin_x,
            code.box.height + 2 * margin_y });
    }
    return areas;
}

bool only_codes(
    const std::vector<uint8_t>& grey, uint64_t width, uint64_t height, const std::vector<NormalizedRect>& areas)
{
    // Tones closer than this are one background (noise, a faint gradient); text ink is far darker or lighter.
    constexpr int kEvenTone = 40;
    if (width == 0 || height == 0 || grey.size() < width * height)
        return false;
    struct Span {
        uint64_t left, top, right, bottom;
    };
    std::vector<Span> spans;
    for (const auto& area : areas) {
        // Left and top round down, right and bottom round up, so partly covered pixels count as
        // covered. In a picture 100 wide, an area from 0.105 to 0.305 covers columns 10 up to but
        // not including 31.
        auto at = [](double fraction, uint64_t side) {
            return uint64_t(std::clamp(std::floor(fraction * double(side)), 0.0, double(side)));
        };
        auto right = [](double fraction, uint64_t side) {
            return uint64_t(std::clamp(std::ceil(fraction * double(side)), 0.0, double(side)));
        };
        spans.push_back({ at(area.x, width), at(area.y, height), right(area.x + area.width, width),
            right(area.y + area.height, height) });
    }
    // Starting from the opposite extremes lets the first sample set both. If the areas cover
    // everything, the two stay as they are and the answer is true.
    int darkest = 255, lightest = 0;
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.data() + y * width;
        uint64_t x = 0;
        while (x < width) {
            // Jumps over the code areas that cover this row at x.
            bool skipped = false;
            for (const auto& span : spans) {
                if (y >= span.top && y < span.bottom && x >= span.left && x < span.right) {
                    // The jump goes forward, and the scan then restarts with the whole list, so
                    // overlapping areas are handled in any order. The loop condition is checked
                    // again before a sample is read, as x may now equal width.
                    x = span.right;
                    skipped = true;
                }
            }
            if (skipped)
                continue;
            darkest = std::min<int>(darkest, row[x]);
            lightest = std::max<int>(lightest, row[x]);
            // The range is kept over the whole picture, not per row: tones from 100 to 140 pass,
            // from 100 to 141 they do not, however gradual the change.
            if (lightest - darkest > kEvenTone)
                return false;
            ++x;
        }
    }
    return true;
}

// Touching an edge counts as inside, but a box spread over two neighbouring areas does not, as one
// area must hold it whole.
bool within_areas(const NormalizedRect& box, const std::vector<NormalizedRect>& areas)
{
    return std::any_of(areas.begin(), areas.end(), [&](const NormalizedRect& area) {
        return box.x >= area.x && box.y >= area.y && box.x + box.width <= area.x + area.width
            && box.y + box.height <= area.y + area.height;
    });
}

}
