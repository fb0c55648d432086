#pragma once

#include "platform/text_recognition.h"
#include "screenshots/text_recognition_result.h"

#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrenic::screenshots {

// The largest side recognised when the engine names no limit of its own.
constexpr uint32_t kFallbackMaxImageDimension = 10000;

// Text lines, words and QR codes of one encoded picture (any format the decoder reads). Throws
// AppError with the sentence to show. May run on several threads at once: the picture is decoded
// and its codes read on one of a few threads kept for that, while the text pass waits its turn for
// the one engine; the caller's pool thread is left to others meanwhile. A picture that holds only
// codes gets no text pass, and lines that lie inside a code (its modules read as letters) are left
// out.
TextRecognition recognize_image_text(std::string_view image);

// The QR codes of one encoded picture, as recognize_image_text finds them, without a text pass.
std::vector<RecognizedBarcode> read_image_qr_codes(std::string_view image);

// Lets the pictures and readings under way finish, then ends the threads that decode pictures and
// the engine's thread, in that order; later recognitions fail. For the end of the program, before
// its exit: nothing they use is torn down while they still run.
void end_text_recognition();

// recognize_image_text as a job that owns the bytes and runs when it is waited for; the future
// holds the result or the AppError.
std::future<TextRecognition> recognize_blocking(std::string image);

// The job's result; a caller on a pool thread leaves the thread to others while it waits.
TextRecognition wait_for_recognition(std::future<TextRecognition>& job);

// The size a decoded picture is recognised at: scaled down to max_dimension on its larger side
// (each side at least 1) when that side is larger; unchanged when max_dimension is 0.
platform::PictureSize recognition_size(platform::PictureSize decoded, uint32_t max_dimension);

// UTF-16 (start, end) offsets of each word in the line, searched in order after the previous
// match; empty when there are more than 64 words or a word is empty or not found.
std::vector<std::pair<uint64_t, uint64_t>> word_offsets(std::string_view line, const std::vector<std::string>& words);

}
