#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Another host for the models, with the files it serves in place of the published ones: for a
// mirror, or a test's own small model. Each row names a catalogue id and the exact file, size and
// digest that host serves for it; a download is checked against those as strictly as ever.
struct ModelSource {
    struct Row {
        std::string id;
        std::string file;
        std::string sha256;
        uint64_t size_bytes { 0 };
    };
    // An https address, or http on this computer's loopback address; no slash at its end.
    std::string base_url;
    std::vector<Row> rows;
};

// The JSON file {"baseUrl": ..., "models": [{"id", "file", "sha256", "sizeBytes"}]}. Throws AppError
// with the reason when it cannot be read or a value is not allowed (an id outside the catalogue, a
// file name that is not a plain "*.bin", a digest that is not 64 lowercase hex digits, an address
// that is neither https nor loopback http).
ModelSource read_model_source(const std::filesystem::path& file);

// The three rows in use: the published ones, with the rows of a model source in their place.
class ModelCatalogue {
public:
    explicit ModelCatalogue(const std::optional<ModelSource>& source = std::nullopt);
    ModelCatalogue(const ModelCatalogue&) = delete;
    ModelCatalogue& operator=(const ModelCatalogue&) = delete;

    const std::array<TranscriptionModel, 3>& rows() const { return m_rows; }
    // Throws "Unknown transcription model <id>".
    const TranscriptionModel& find(std::string_view id) const;

private:
    std::array<TranscriptionModel, 3> m_rows;
    // The texts the replaced rows point into.
    std::deque<std::string> m_texts;
};

}
