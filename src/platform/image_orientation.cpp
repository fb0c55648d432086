#include "platform/image_orientation.h"

#include <cstdint>
#include <optional>

namespace tovrenic::platform {

namespace {

uint32_t big_endian(std::string_view bytes, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The orientation in a TIFF structure: the byte order, the first directory and its entry 0x0112.
std::optional<int> tiff_orientation(std::string_view tiff)
{
    if (tiff.size() < 8)
        return std::nullopt;
    bool little = tiff.substr(0, 4) == std::string_view("II*\0", 4);
    if (!little && tiff.substr(0, 4) != std::string_view("MM\0*", 4))
        return std::nullopt;
    auto number = [&](size_t at, size_t count) -> std::optional<uint32_t> {
        if (at > tiff.size() || count > tiff.size() - at)
            return std::nullopt;
        if (!little)
            return big_endian(tiff, at, count);
        uint32_t value = 0;
        for (size_t i = count; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(tiff[at + i]);
        return value;
    };
    auto directory = number(4, 4);
    if (!directory)
        return std::nullopt;
    auto entries = number(*directory, 2);
    if (!entries)
        return std::nullopt;
    for (uint32_t i = 0; i < *entries; ++i) {
        size_t entry = size_t(*directory) + 2 + size_t(i) * 12;
        auto tag = number(entry, 2);
        auto type = number(entry + 2, 2);
        if (!tag || !type)
            return std::nullopt;
        if (*tag != 0x0112)
            continue;
        // A SHORT, stored in the first two bytes of the value field.
        auto value = *type == 3 ? number(entry + 8, 2) : std::nullopt;
        if (!value || *value < 1 || *value > 8)
            return std::nullopt;
        return int(*value);
    }
    return std::nullopt;
}

std::optional<int> png_orientation(std::string_view png)
{
    size_t at = 8;
    while (at + 12 <= png.size()) {
        size_t length = big_endian(png, at, 4);
        auto type = png.substr(at + 4, 4);
        if (length > png.size() - at - 12)
            return std::nullopt;
        if (type == "eXIf")
            return tiff_orientation(png.substr(at + 8, length));
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        at += 12 + length;
    }
    return std::nullopt;
}

std::optional<int> jpeg_orientation(std::string_view jpeg)
{
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        size_t length = big_endian(jpeg, at + 2, 2);
        if (length < 2 || length > jpeg.size() - at - 2)
            return std::nullopt;
        auto segment = jpeg.substr(at + 4, length - 2);
        if (marker == 0xE1 && segment.substr(0, 6) == std::string_view("Exif\0\0", 6))
            return tiff_orientation(segment.substr(6));
        at += 2 + length;
    }
    return std::nullopt;
}

}

int image_orientation(std::string_view encoded)
{
    std::optional<int> orientation;
    if (encoded.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        orientation = png_orientation(encoded);
    else if (encoded.substr(0, 2) == std::string_view("\xFF\xD8", 2))
        orientation = jpeg_orientation(encoded);
    return orientation.value_or(1);
}

}
