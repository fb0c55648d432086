#pragma once

#include "library/events.h"
#include "transcription/catalogue.h"
#include "transcription/recognition.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrenic::transcription {

class Transcriber;

// Progress is reported after every further 4 MiB of a download.
inline constexpr uint64_t kDownloadReportStep = 4'194'304;

// The model's file in the models folder, downloaded first when it is absent or of the wrong size:
// into "<file>.part", checked against the published size and SHA-256, then renamed into place. One
// download at a time. Throws "cancelled" (the part file deleted) when the flag is set between chunks.
std::filesystem::path ensure_model_file(Transcriber& transcriber, const TranscriptionModel& model,
    const library::EventEmitter& emit, std::string_view project_id, const CancelFlag& cancel);

// Lowercase hex SHA-256 of the file, read in 1 MiB pieces; "File error: ..." when it cannot be read.
std::string hash_model_file(const std::filesystem::path& path);

// "404 Not Found"; a code without a standard phrase is followed by "<unknown status code>".
std::string http_status_text(long status);

}
