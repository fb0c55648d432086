#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tovrenic::transcription {

// One downloadable speech-recognition model: `file` is its name in the models folder and on the
// model host; `sha256` (lowercase hex) and `size_bytes` describe the published file exactly.
struct TranscriptionModel {
    std::string_view id;
    std::string_view label;
    std::string_view description;
    std::string_view file;
    std::string_view sha256;
    uint64_t size_bytes { 0 };
};

// The three models, in the order the page lists them.
const std::array<TranscriptionModel, 3>& transcription_models();

// The row with exactly this id; throws "Unknown transcription model <id>".
const TranscriptionModel& find_transcription_model(std::string_view id);

// The model's file exists (links followed) and has exactly the published size; the content is not read.
bool model_file_present(const std::filesystem::path& models_dir, const TranscriptionModel& model);

}
