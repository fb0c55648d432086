#include "screenshots/text_recognizer.h"

#include "core/app_error.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "platform/image_orientation.h"
#include "platform/png_image.h"
#include "screenshots/qr_codes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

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

[[noreturn]] void throw_engine_sentence(const platform::EngineError& error)
{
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

// Waits for a job of another thread, leaving the caller's pool thread to other work meanwhile.
template<typename T>
T wait_outside(std::future<T>& job)
{
    core::ThreadPool::WaitOutside waiting;
    return job.get();
}

std::shared_ptr<const platform::DecodedPicture> decode_picture(std::string_view image)
{
    if (image.empty())
        throw core::AppError("The image is empty");
    uint32_t max_dimension = platform::text_engine_max_dimension();
    if (max_dimension == 0)
        max_dimension = kFallbackMaxImageDimension;
    auto fit = [max_dimension](platform::PictureSize decoded) { return recognition_size(decoded, max_dimension); };
    try {
        return std::make_shared<const platform::DecodedPicture>(platform::decode_for_recognition(image, fit));
    } catch (const platform::EngineError& error) {
        // Without a language nothing can be read, whatever the bytes are: that is the sentence to show.
        try {
            platform::check_text_language();
        } catch (const platform::EngineError& language) {
            throw_engine_sentence(language);
        }
        throw_engine_sentence(error);
    }
}

void add_png_size(TextRecognition& recognition, std::string_view image)
{
    if (auto size = platform::read_png_size(image)) {
        // The size of the picture as it is seen: a quarter turn swaps the stored sides.
        bool turned = platform::image_orientation(image) >= 5;
        recognition.width = turned ? size->second : size->first;
        recognition.height = turned ? size->first : size->second;
    }
}

// Pictures are decoded and their codes read on these few threads that last as long as the
// program, never on the pool threads of the callers: each thread keeps the memory of the pictures
// it held for the next one, so pictures spread over many (and ever new) threads would keep that
// memory many times over. The jobs never wait for the engine, so the threads are free for the next
// picture while a page's text is read.
// The pool is never destroyed: a caller that comes late at exit finds it stopped (its job is
// dropped and its wait fails) rather than gone. It stops before the engine's thread, which its jobs
// give work to: at the program's end (end_text_recognition) or else at exit, where the engine's
// thread, made before, ends after it.
std::atomic<bool> g_decoding_made { false };

core::ThreadPool& decoding_threads()
{
    static core::ThreadPool* pool = [] {
        platform::start_text_recognition_thread();
        g_decoding_made.store(true);
        auto* made = new core::ThreadPool("decoding", 2);
        std::atexit([] { decoding_threads().stop(); });
        return made;
    }();
    return *pool;
}

// Runs the work on a decoding thread while the caller waits outside its own pool.
template<typename F>
auto on_decoding_thread(F&& work)
{
    auto job = decoding_threads().submit(std::forward<F>(work));
    return wait_outside(job);
}

// What a picture gives before its text: the codes, and the text pass already queued for the engine.
struct CodesRead {
    std::shared_ptr<const platform::DecodedPicture> decoded;
    TextRecognition recognition;
    std::vector<NormalizedRect> areas;
    std::future<std::vector<platform::EngineLine>> text_pass;
};

// Before the first text pass: the engine is loaded (and with it the engine's own lasting objects
// are made), then the end of recognition is set for exit. An exit then ends, in this order, the
// decoding threads, the readings under way and the engine, and only after them the engine's
// objects, which go in the reverse order of their making.
void end_recognition_at_exit()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        try {
            platform::check_text_language();
        } catch (const platform::EngineError&) {
            // No language: the text pass says so itself.
        }
        std::atexit([] { end_text_recognition(); });
    });
}

CodesRead read_codes_and_queue_text(std::string_view image)
{
    CodesRead read;
    read.decoded = decode_picture(image);
    end_recognition_at_exit();
    const auto& picture = read.decoded->picture;
    // The text pass queues for the engine and runs while the codes are read here.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    read.text_pass = platform::read_text_lines(read.decoded, stop);
    auto grey = bgra_to_grey(picture.bgra);
    read.recognition.barcodes = detect_grey_qr_codes(grey, picture.width, picture.height);
    read.areas = code_areas(read.recognition.barcodes);
    if (!read.areas.empty() && only_codes(grey, picture.width, picture.height, read.areas)) {
        // Nothing but codes: no text to wait for (the engine would only read their modules as letters).
        stop->store(true);
        read.text_pass = {};
        // Without a language the answer is that sentence, codes or not.
        try {
            platform::check_text_language();
        } catch (const platform::EngineError& error) {
            throw_engine_sentence(error);
        }
    }
    return read;
}

}

TextRecognition recognize_image_text(std::string_view image)
{
    auto read = on_decoding_thread([image] { return read_codes_and_queue_text(image); });
    auto& recognition = read.recognition;
    add_png_size(recognition, image);
    if (!read.text_pass.valid())
        return std::move(recognition);
    std::vector<platform::EngineLine> lines;
    try {
        lines = wait_outside(read.text_pass);
    } catch (const platform::EngineError& error) {
        throw_engine_sentence(error);
    }
    double width = read.decoded->picture.width, height = read.decoded->picture.height;
    for (const auto& line : lines) {
        auto kept = recognized_line(line, width, height);
        if (!kept || within_areas(kept->box, read.areas))
            continue;
        if (!recognition.lines.empty())
            recognition.text += '\n';
        recognition.text += kept->text;
        recognition.lines.push_back(std::move(*kept));
    }
    return std::move(recognition);
}

std::vector<RecognizedBarcode> read_image_qr_codes(std::string_view image)
{
    return on_decoding_thread([image] {
        auto decoded = decode_picture(image);
        return detect_qr_codes(decoded->picture.bgra, decoded->picture.width, decoded->picture.height);
    });
}

void end_text_recognition()
{
    // Nothing to end when nothing was recognised.
    if (!g_decoding_made.load())
        return;
    decoding_threads().stop();
    platform::end_text_recognition();
}

std::future<TextRecognition> recognize_blocking(std::string image)
{
    // Run by the thread that waits for it: the picture's work goes to the decoding threads and the
    // engine in any case, so a pool thread in between would only wait.
    return std::async(std::launch::deferred, [image = std::move(image)] { return recognize_image_text(image); });
}

TextRecognition wait_for_recognition(std::future<TextRecognition>& job)
{
    return wait_outside(job);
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
