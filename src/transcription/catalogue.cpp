#include "transcription/catalogue.h"

#include "core/app_error.h"

#include <string>
#include <system_error>

namespace tovrenic::transcription {

const std::array<TranscriptionModel, 3>& transcription_models()
{
    static const std::array<TranscriptionModel, 3> models { {
        { "base", "Fast", "Whisper base. Quick on any computer; good for clear speech.", "ggml-base.bin",
            "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147'951'465 },
        { "small", "Balanced", "Whisper small. More accurate, about three times slower.", "ggml-small.bin",
            "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487'601'967 },
        { "large-v3-turbo", "Best", "Whisper large-v3 turbo (quantized). The most accurate; best on a fast processor.",
            "ggml-large-v3-turbo-q5_0.bin", "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
            574'041'195 },
    } };
    return models;
}

const TranscriptionModel& find_transcription_model(std::string_view id)
{
    for (const auto& model : transcription_models()) {
        if (model.id == id)
            return model;
    }
    throw core::AppError("Unknown transcription model " + std::string(id));
}

bool model_file_present(const std::filesystem::path& models_dir, const TranscriptionModel& model)
{
    std::error_code error;
    auto path = models_dir / std::string(model.file);
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    auto size = std::filesystem::file_size(path, error);
    return !error && size == model.size_bytes;
}

}
