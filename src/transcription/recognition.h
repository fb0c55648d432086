#pragma once

#include "transcription/transcript_file.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::transcription {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What one recognition run is given: 16 kHz mono samples and where to report its percentage.
struct RecognitionRequest {
    std::string model_id;
    std::filesystem::path model_path;
    std::vector<float> samples;
    std::function<void(int percentage)> progress;
    CancelFlag cancel;
};

struct RecognitionResult {
    std::vector<TimedText> segments;
    std::vector<TimedText> words;
    std::optional<std::string> language;
};

class Transcriber;

// Turns samples into timed text; throws an AppError with the user's text ("cancelled" when stopped).
using Recognizer = std::function<RecognitionResult(Transcriber&, RecognitionRequest)>;

}
