#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::platform {

// A word as the engine read it, its box in pixels of the recognised picture.
struct EngineWord {
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct EngineLine {
    std::string text;
    std::vector<EngineWord> words;
    // How sure the engine is of the line, 0 to 1.
    float confidence = 1.0f;
};

// The picture that was recognised (after scaling): 4 bytes a pixel (blue, green, red, alpha with
// the colour premultiplied), rows top-down and tightly packed.
struct EnginePicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};

struct EnginePage {
    EnginePicture picture;
    std::vector<EngineLine> lines; // in the engine's reading order
};

enum class EngineFailure {
    no_language,
    unreadable_image,
    recognition_failed,
};

// what() is the engine's own description of the failure, without a sentence around it.
class EngineError : public std::runtime_error {
public:
    EngineError(EngineFailure failure, const std::string& description)
        : std::runtime_error(description)
        , m_failure(failure)
    {
    }

    EngineFailure failure() const { return m_failure; }

private:
    EngineFailure m_failure;
};

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// Given the decoded picture's size, the size to recognise it at.
using PictureFit = std::function<PictureSize(PictureSize decoded)>;

// 0 when the engine has no limit of its own.
uint32_t text_engine_max_dimension();

// A picture decoded for recognition: upright (its orientation tag applied) and fitted. `picture`
// holds its pixels; `native` the engine's own form of them, read only by the engine.
struct DecodedPicture {
    EnginePicture picture;
    std::shared_ptr<const void> native;
};

// Decodes the first picture in the encoded bytes (any format the decoder knows) and scales it to
// fit(size) when that differs. Throws EngineError (unreadable_image).
DecodedPicture decode_for_recognition(std::string_view encoded, const PictureFit& fit);

// Set to true from any thread to end a recognition that is no longer wanted: a job that has not
// started is skipped, a running one stops at its next word; either gives no lines.
using RecognitionStop = std::shared_ptr<std::atomic<bool>>;

// Reads the picture's lines of text, in reading order (columns one after another), on the one
// recognition engine of the process: it stays loaded between calls for the user's languages and
// is loaded again only when they change. Calls queue in order of arrival; the future holds the
// lines or the EngineError.
std::future<std::vector<EngineLine>> read_text_lines(
    std::shared_ptr<const DecodedPicture> picture, RecognitionStop stop = nullptr);

// Throws EngineError (no_language) when the engine has no language to read with.
void check_text_language();

// How many times the engine has loaded its language data since the program started.
uint64_t text_engine_loads();

// Makes the engine's thread now, before anything that gives it work, so that it lasts (it ends
// at exit in the reverse order of making) until the work's own threads have ended.
void start_text_recognition_thread();

// Lets the queued readings finish, lets go of the engine on its thread and ends the thread; later
// readings fail with a broken promise. For the end of the program, before its exit.
void end_text_recognition();

}
