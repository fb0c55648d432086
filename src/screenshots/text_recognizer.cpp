#include "screenshots/text_recognizer.h"

#include "core/app_error.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "platform/image_orientation.h"
#include "platform/png_image.h"
#include "screenshots/qr_codes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrenic::screenshots {

namespace {

constexpr size_t kMaxWordsWithOffsets = 64;

uint32_t scaled_side(uint32_t side, double scale)
{
    double scaled = std::floor(double(side) * scale);
    if (!(scaled >= 1))
        return 1;
    if (scaled > double(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(scaled);
}

uint64_t utf16_length(std::string_view utf8)
{
    uint64_t units = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) == 0x80)
            continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool blank(std::string_view text)
{
    return core::trim_white_space(text).empty();
}

NormalizedRect union_box(const std::vector<platform::EngineWord>& words, double width, double height)
{
    double left = words.front().x, top = words.front().y;
    double right = words.front().x + words.front().width, bottom = words.front().y + words.front().height;
    for (const auto& word : words) {
        left = std::min(left, word.x);
        top = std::min(top, word.y);
        right = std::max(right, word.x + word.width);
        bottom = std::max(bottom, word.y + word.height);
    }
    return normalize_rect(left, top, right - left, bottom - top, width, height);
}

std::optional<RecognizedLine> recognized_line(const platform::EngineLine& line, double width, double height)
{
    if (blank(line.text) || line.words.empty())
        return std::nullopt;
    RecognizedLine result;
    result.text = line.text;
    result.confidence = line.confidence;
    result.box = union_box(line.words, width, height);
    std::vector<std::string> texts;
    for (const auto& word : line.words)
        texts.push_back(word.text);
    auto offsets = word_offsets(line.text, texts);
    for (size_t i = 0; i < offsets.size() && i < line.words.size(); ++i) {
        const auto& word = line.words[i];
        auto box = normalize_rect(word.x, word.y, word.width, word.height, width, height);
        if (box.width > 0 && box.height > 0)
            result.words.push_back({ box, offsets[i].first, offsets[i].second });
    }
    return result;
}

platform::EnginePage recognize_page(std::string_view image)
{
    try {
        uint32_t max_dimension = platform::text_engine_max_dimension();
        if (max_dimension == 0)
            max_dimension = kFallbackMaxImageDimension;
        return platform::recognize_picture(
            image, [max_dimension](platform::PictureSize decoded) { return recognition_size(decoded, max_dimension); });
    } catch (const platform::EngineError& error) {
        switch (error.failure()) {
        case platform::EngineFailure::no_language:
            throw core::AppError(
                "This computer has no text recognition language installed. Install the English data for Tesseract "
                "(tesseract-ocr-eng), then try again.");
        case platform::EngineFailure::unreadable_image:
            throw core::AppError(std::string("This image could not be read: ") + error.what());
        case platform::EngineFailure::recognition_failed:
            break;
        }
        throw core::AppError(std::string("Text recognition failed: ") + error.what());
    }
}

}

TextRecognition recognize_image_text(std::string_view image)
{
    if (image.empty())
        throw core::AppError("The image is empty");
    auto page = recognize_page(image);
    double width = page.picture.width, height = page.picture.height;
    TextRecognition recognition;
    for (const auto& line : page.lines) {
        auto kept = recognized_line(line, width, height);
        if (!kept)
            continue;
        if (!recognition.lines.empty())
            recognition.text += '\n';
        recognition.text += kept->text;
        recognition.lines.push_back(std::move(*kept));
    }
    recognition.barcodes = detect_qr_codes(page.picture.bgra, page.picture.width, page.picture.height);
    if (auto size = platform::read_png_size(image)) {
        // The size of the picture as it is seen: a quarter turn swaps the stored sides.
        bool turned = platform::image_orientation(image) >= 5;
        recognition.width = turned ? size->second : size->first;
        recognition.height = turned ? size->first : size->second;
    }
    return recognition;
}

std::future<TextRecognition> recognize_blocking(std::string image)
{
    return core::blocking_pool().submit([image = std::move(image)] { return recognize_image_text(image); });
}

platform::PictureSize recognition_size(platform::PictureSize decoded, uint32_t max_dimension)
{
    uint32_t larger = std::max(decoded.width, decoded.height);
    if (max_dimension == 0 || larger <= max_dimension)
        return decoded;
    double scale = double(max_dimension) / double(larger);
    return { scaled_side(decoded.width, scale), scaled_side(decoded.height, scale) };
}

std::vector<std::pair<uint64_t, uint64_t>> word_offsets(std::string_view line, const std::vector<std::string>& words)
{
    if (words.size() > kMaxWordsWithOffsets)
        return {};
    std::vector<std::pair<uint64_t, uint64_t>> offsets;
    size_t position = 0;
    for (const auto& word : words) {
        if (word.empty())
            return {};
        auto match = line.find(word, position);
        if (match == std::string_view::npos)
            return {};
        position = match + word.size();
        offsets.emplace_back(utf16_length(line.substr(0, match)), utf16_length(line.substr(0, position)));
    }
    return offsets;
}

}
