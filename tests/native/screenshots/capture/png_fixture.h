/*
 * Reads a PNG back for assertions in two ways: the header fields and chunk names come straight
 * from the bytes, the pixels from libpng. read_png gives nullopt when the file is missing, too
 * short, has another signature or cannot be decoded, so a caller has to test the result before
 * using it.
 */
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// What a PNG file holds, read back with libpng and from its chunk list.
struct ReadPng {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
    std::vector<std::string> chunks;
    // Decoded as 8-bit RGBA.
    std::vector<uint8_t> rgba;
};

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline uint32_t big_endian(const std::string& bytes, size_t at)
{
    // Going through uint8_t keeps a negative char from spreading its sign bits: byte 0x89 has to
    // add 137, not -119.
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16
        | uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

inline std::optional<ReadPng> read_png(const std::filesystem::path& path)
{
    auto bytes = read_bytes(path);
    // 33 bytes are the signature (8) and a whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the fixed offsets below are in range.
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return std::nullopt;
    ReadPng png;
    png.width = big_endian(bytes, 16);
    png.height = big_endian(bytes, 20);
    png.bit_depth = uint8_t(bytes[24]);
    png.colour_type = uint8_t(bytes[25]);
    png.interlace = uint8_t(bytes[28]);
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t length = big_endian(bytes, at);
        png.chunks.push_back(bytes.substr(at + 4, 4));
        // 12 covers the length, type and checksum around the data: IHDR at 8 with 13 bytes leads
        // to 33.
        at += 12 + size_t(length);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    // The size macro reads the format, which is why the format is set first.
    png.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return png;
}
