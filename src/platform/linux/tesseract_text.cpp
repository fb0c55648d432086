#include "platform/linux/tesseract_text.h"

#include "platform/image_orientation.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tovrenic::platform {

namespace {

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// More pixels than any screen or photo has: a picture that claims more is refused before it is decoded.
constexpr uint64_t kMostPixels = 200'000'000;

PixPtr decode(std::string_view encoded)
{
    auto data = reinterpret_cast<const l_uint8*>(encoded.data());
    l_int32 format = 0;
    l_int32 width = 0;
    l_int32 height = 0;
    l_int32 bits = 0;
    l_int32 samples = 0;
    l_int32 colour_map = 0;
    if (pixReadHeaderMem(data, encoded.size(), &format, &width, &height, &bits, &samples, &colour_map) == 0
        && uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) > kMostPixels)
        throw EngineError(EngineFailure::unreadable_image, "the picture has more than 200 million pixels");
    PixPtr pix(pixReadMem(data, encoded.size()));
    if (!pix)
        throw EngineError(EngineFailure::unreadable_image, "the data is not a picture in a known format");
    return pix;
}

// Turns the picture the way its orientation tag says it is to be shown.
PixPtr upright(PixPtr pix, int orientation)
{
    auto turned = [](Pix* from, int quarters) { return PixPtr(pixRotateOrth(from, quarters)); };
    PixPtr result;
    switch (orientation) {
    case 2:
        result.reset(pixFlipLR(nullptr, pix.get()));
        break;
    case 3:
        result = turned(pix.get(), 2);
        break;
    case 4:
        result.reset(pixFlipTB(nullptr, pix.get()));
        break;
    case 5:
        result = turned(pix.get(), 1);
        if (result)
            pixFlipLR(result.get(), result.get());
        break;
    case 6:
        result = turned(pix.get(), 1);
        break;
    case 7:
        result = turned(pix.get(), 1);
        if (result)
            pixFlipTB(result.get(), result.get());
        break;
    case 8:
        result = turned(pix.get(), 3);
        break;
    default:
        return pix;
    }
    return result ? std::move(result) : std::move(pix);
}

// The Tesseract name of the language the user reads, from the locale's variables.
std::optional<std::string> locale_language()
{
    std::string value;
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* text = std::getenv(name);
        if (text && *text) {
            value = text;
            break;
        }
    }
    // "de_DE.UTF-8", "pt_BR:pt", "zh_TW"; the first of a list counts.
    value = value.substr(0, value.find(':'));
    std::string language = value.substr(0, value.find_first_of("_.@"));
    if (language.empty() || language == "C" || language == "POSIX")
        return std::nullopt;
    if (language == "zh")
        return value.find("TW") != std::string::npos || value.find("HK") != std::string::npos ? "chi_tra" : "chi_sim";
    static constexpr std::array<std::pair<const char*, const char*>, 30> kNames { {
        { "en", "eng" }, { "de", "deu" }, { "fr", "fra" }, { "es", "spa" }, { "it", "ita" }, { "pt", "por" },
        { "nl", "nld" }, { "sv", "swe" }, { "da", "dan" }, { "nb", "nor" }, { "no", "nor" }, { "nn", "nor" },
        { "fi", "fin" }, { "pl", "pol" }, { "cs", "ces" }, { "sk", "slk" }, { "hu", "hun" }, { "ro", "ron" },
        { "el", "ell" }, { "tr", "tur" }, { "ru", "rus" }, { "uk", "ukr" }, { "bg", "bul" }, { "hr", "hrv" },
        { "sl", "slv" }, { "ja", "jpn" }, { "ko", "kor" }, { "ar", "ara" }, { "he", "heb" }, { "ca", "cat" },
    } };
    for (const auto& [code, name] : kNames) {
        if (language == code)
            return std::string(name);
    }
    return std::nullopt;
}

// The language set the engine reads with: the locale's language with English beside it when its
// data is installed, else English alone. Loaded once and kept while the wanted set stays the same.
class Engine {
public:
    // Throws EngineError (no_language) when not even the English data loads.
    tesseract::TessBaseAPI& for_languages(const std::optional<std::string>& language)
    {
        std::string wanted = language && *language != "eng" ? *language + "+eng" : "eng";
        if (m_loaded && wanted == m_wanted)
            return m_api;
        m_loaded = false;
        m_api.End();
        m_wanted = wanted;
        ++g_loads;
        if (wanted != "eng" && m_api.Init(nullptr, wanted.c_str(), tesseract::OEM_LSTM_ONLY) == 0)
            m_loaded = true;
        else if (m_api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0)
            m_loaded = true;
        if (!m_loaded)
            throw EngineError(EngineFailure::no_language, "the English recognition data is not installed");
        // Columns, tables and scattered labels are found as blocks of their own, as the tesseract command does.
        m_api.SetPageSegMode(tesseract::PSM_AUTO);
        return m_api;
    }

    void end()
    {
        m_api.End();
        m_loaded = false;
    }

    static inline std::atomic<uint64_t> g_loads { 0 };

private:
    tesseract::TessBaseAPI m_api;
    std::string m_wanted;
    bool m_loaded = false;
};

// The engine lives on the one thread that recognises, and ends with it.
Engine& thread_engine()
{
    thread_local Engine engine;
    return engine;
}

bool stop_requested(void* stop, int)
{
    return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed);
}

PixPtr fitted_rgba(PixPtr pix, const PictureFit& fit)
{
    PictureSize decoded { static_cast<uint32_t>(pixGetWidth(pix.get())),
        static_cast<uint32_t>(pixGetHeight(pix.get())) };
    bool has_alpha = pixGetSpp(pix.get()) == 4;
    PixPtr rgba(pixConvertTo32(pix.get()));
    if (!rgba)
        throw EngineError(EngineFailure::unreadable_image, "the picture's pixels could not be converted");
    if (!has_alpha)
        pixSetSpp(rgba.get(), 3);
    auto size = fit(decoded);
    if (size == decoded)
        return rgba;
    PixPtr scaled(pixScaleToSize(rgba.get(), static_cast<l_int32>(size.width), static_cast<l_int32>(size.height)));
    if (!scaled)
        throw EngineError(EngineFailure::unreadable_image, "the picture could not be scaled down");
    return scaled;
}

EnginePicture picture_bytes(Pix* pix)
{
    EnginePicture picture;
    picture.width = static_cast<uint32_t>(pixGetWidth(pix));
    picture.height = static_cast<uint32_t>(pixGetHeight(pix));
    bool has_alpha = pixGetSpp(pix) == 4;
    picture.bgra.resize(size_t { 4 } * picture.width * picture.height);
    const l_uint32* data = pixGetData(pix);
    auto words_per_line = static_cast<size_t>(pixGetWpl(pix));
    auto* out = picture.bgra.data();
    for (uint32_t y = 0; y < picture.height; ++y) {
        const l_uint32* row = data + y * words_per_line;
        for (uint32_t x = 0; x < picture.width; ++x) {
            l_uint32 value = row[x];
            uint32_t alpha = has_alpha ? (value & 0xff) : 255;
            auto premultiplied = [alpha](uint32_t channel) { return static_cast<uint8_t>(channel * alpha / 255); };
            *out++ = premultiplied((value >> 8) & 0xff);
            *out++ = premultiplied((value >> 16) & 0xff);
            *out++ = premultiplied(value >> 24);
            *out++ = static_cast<uint8_t>(alpha);
        }
    }
    return picture;
}

std::string take_text(char* text)
{
    if (!text)
        return {};
    std::string result(text);
    delete[] text;
    return result;
}

// The recognised lines and, for each, the number of the layout block it stands in.
struct PageLines {
    std::vector<EngineLine> lines;
    std::vector<int> blocks;
};

PageLines read_lines(tesseract::TessBaseAPI& api)
{
    PageLines page;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return page;
    int block = -1;
    bool line_starts = true;
    do {
        // Looked at before an empty word is passed over, so that a block or line beginning with one
        // still begins where it does.
        if (it->IsAtBeginningOf(tesseract::RIL_BLOCK))
            ++block;
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            line_starts = true;
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        if (page.lines.empty() || line_starts) {
            auto text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            // The engine gives its confidence in percent.
            float confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
            page.lines.push_back({ std::move(text), {}, confidence });
            page.blocks.push_back(std::max(block, 0));
            line_starts = false;
        }
        int left = 0, top = 0, right = 0, bottom = 0;
        auto text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
            continue;
        page.lines.back().words.push_back(
            { std::move(text), double(left), double(top), double(right - left), double(bottom - top) });
    } while (it->Next(tesseract::RIL_WORD));
    return page;
}

struct Span {
    double left = 0, top = 0, right = 0, bottom = 0;
};

Span span_of(const EngineLine& line)
{
    Span span { line.words.front().x, line.words.front().y, line.words.front().x + line.words.front().width,
        line.words.front().y + line.words.front().height };
    for (const auto& word : line.words) {
        span.left = std::min(span.left, word.x);
        span.top = std::min(span.top, word.y);
        span.right = std::max(span.right, word.x + word.width);
        span.bottom = std::max(span.bottom, word.y + word.height);
    }
    return span;
}

bool blank_text(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Whether the page layout has cut text standing in aligned columns (a terminal's `ls -l`, a table)
// into a block per column, so that its rows would come back column by column, often with stretches
// of a column lumped into a block that the engine reads as nothing. That is so when lines of
// different blocks stand side by side on the same rows and those lines are mostly of one or two
// words, or of three beside such an unread block several lines high. The lines of newspaper
// columns side by side are longer, and their columns stay blocks of their own.
bool cut_into_columns(const PageLines& page)
{
    constexpr size_t kFewestSideBySide = 4;
    constexpr size_t kMostWordsOfACell = 2;
    constexpr size_t kMostWordsBesideUnread = 3;
    constexpr double kUnreadLines = 2;
    size_t count = page.lines.size();
    std::vector<Span> spans(count);
    std::vector<bool> blank(count);
    std::vector<double> heights;
    for (size_t i = 0; i < count; ++i) {
        if (page.lines[i].words.empty())
            continue;
        spans[i] = span_of(page.lines[i]);
        blank[i] = blank_text(page.lines[i].text);
        if (!blank[i])
            heights.push_back(spans[i].bottom - spans[i].top);
    }
    if (heights.empty())
        return false;
    std::sort(heights.begin(), heights.end());
    double line_height = heights[heights.size() / 2];
    auto beside_another_block = [&](size_t i) {
        const auto& a = spans[i];
        for (size_t j = 0; j < count; ++j) {
            if (page.blocks[j] == page.blocks[i] || page.lines[j].words.empty())
                continue;
            const auto& b = spans[j];
            double overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
            double lower = std::min(a.bottom - a.top, b.bottom - b.top);
            if (lower > 0 && overlap >= 0.5 * lower && (a.right <= b.left || b.right <= a.left))
                return true;
        }
        return false;
    };
    std::vector<size_t> word_counts;
    bool unread_stretch = false;
    for (size_t i = 0; i < count; ++i) {
        if (page.lines[i].words.empty() || !beside_another_block(i))
            continue;
        if (!blank[i])
            word_counts.push_back(page.lines[i].words.size());
        else if (spans[i].bottom - spans[i].top >= kUnreadLines * line_height)
            unread_stretch = true;
    }
    if (word_counts.size() < kFewestSideBySide)
        return false;
    std::sort(word_counts.begin(), word_counts.end());
    size_t middle = word_counts[word_counts.size() / 2];
    return middle <= kMostWordsOfACell || (unread_stretch && middle <= kMostWordsBesideUnread);
}

}

uint32_t tesseract_max_dimension()
{
    return 0;
}

DecodedPicture tesseract_decode(std::string_view encoded, const PictureFit& fit)
{
    auto pix = fitted_rgba(upright(decode(encoded), image_orientation(encoded)), fit);
    DecodedPicture decoded;
    decoded.picture = picture_bytes(pix.get());
    decoded.native = std::shared_ptr<const void>(pix.release(), [](const void* pix) {
        auto* owned = static_cast<Pix*>(const_cast<void*>(pix));
        pixDestroy(&owned);
    });
    return decoded;
}

void tesseract_check_language()
{
    thread_engine().for_languages(locale_language());
}

std::vector<EngineLine> tesseract_read_lines(const DecodedPicture& picture, const std::atomic<bool>* stop)
{
    auto& api = thread_engine().for_languages(locale_language());
    auto* pix = static_cast<Pix*>(const_cast<void*>(picture.native.get()));
    if (!pix)
        throw EngineError(EngineFailure::unreadable_image, "the picture was not decoded for this engine");
    api.SetImage(pix);
    tesseract::ETEXT_DESC monitor;
    if (stop) {
        monitor.cancel = &stop_requested;
        monitor.cancel_this = const_cast<std::atomic<bool>*>(stop);
    }
    auto stopped = [stop] { return stop && *stop; };
    bool failed = api.Recognize(&monitor) != 0;
    PageLines page;
    if (!failed && !stopped())
        page = read_lines(api);
    // The whole picture read once more as one block, rows in order: when the page's layout found no
    // text block (faint or blurred print in a small area), and when it cut aligned columns apart.
    if (!failed && !stopped() && (page.lines.empty() || cut_into_columns(page))) {
        api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        api.SetImage(pix);
        failed = api.Recognize(&monitor) != 0;
        if (!failed && !stopped()) {
            auto block = read_lines(api);
            if (!block.lines.empty())
                page = std::move(block);
        }
        api.SetPageSegMode(tesseract::PSM_AUTO);
    }
    auto lines = std::move(page.lines);
    // The page's results and picture go; the language data stays loaded for the next call.
    api.Clear();
    if (failed && !(stop && *stop))
        throw EngineError(EngineFailure::recognition_failed, "the recognition engine stopped with an error");
    return lines;
}

void tesseract_end()
{
    thread_engine().end();
}

uint64_t tesseract_engine_loads()
{
    return Engine::g_loads.load();
}

}
