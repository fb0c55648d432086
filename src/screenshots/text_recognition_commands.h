#pragma once

#include "core/json.h"
#include "library/raw_request.h"
#include "screenshots/text_recognition_result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

// The most bytes that recognize_text_bytes reads text from.
inline constexpr size_t kLargestRecognitionBody = 64 * 1024 * 1024;

// Recognises the bytes on the blocking pool and waits for it; the engine's AppError passes
// unchanged, any other end of the job becomes a sentence of its own.
TextRecognition recognize_bytes_off_thread(std::string bytes);

// Reads the text of an image file that lies in the screenshot folder or the library (both
// canonicalised on every call, a missing one skipped).
core::Json recognize_text(
    const std::filesystem::path& screenshots, const std::filesystem::path& library_root, std::string_view path);

// Reads the text of the image bytes the page sent as the call's raw body.
core::Json recognize_text_bytes(const library::RequestBody& body);

}
