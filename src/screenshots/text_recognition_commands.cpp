#include "screenshots/text_recognition_commands.h"

#include "core/app_error.h"
#include "screenshots/screenshot_folder.h"
#include "screenshots/text_recognizer.h"

#include <array>
#include <future>
#include <system_error>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;
using core::AppError;

namespace {

bool lies_in_root(const fs::path& root, const fs::path& canonical_path)
{
    std::error_code error;
    auto canonical_root = fs::canonical(root, error);
    return !error && lies_within(canonical_root, canonical_path);
}

}

TextRecognition recognize_bytes_off_thread(std::string bytes)
{
    auto job = recognize_blocking(std::move(bytes));
    try {
        return wait_for_recognition(job);
    } catch (const AppError&) {
        throw;
    } catch (const std::future_error&) {
        throw AppError("Text recognition failed: the recognition job was cancelled");
    } catch (const std::exception& error) {
        throw AppError(std::string("Text recognition failed: the recognition job stopped: ") + error.what());
    }
}

core::Json recognize_text(const fs::path& screenshots, const fs::path& library_root, std::string_view path)
{
    std::error_code error;
    auto image = fs::canonical(fs::path(path), error);
    if (error)
        throw AppError("That image no longer exists");
    if (!lies_in_root(screenshots, image) && !lies_in_root(library_root, image))
        throw AppError("Tovrenic can only read text in its own screenshots and library");
    return write_text_recognition(recognize_bytes_off_thread(read_file_bytes(image)));
}

core::Json recognize_text_bytes(const library::RequestBody& body)
{
    auto bytes = library::body_bytes(body, "Send the image as raw bytes");
    if (bytes.size() > kLargestRecognitionBody)
        throw AppError("That image is too large to read text from: send at most 64 MB.");
    return write_text_recognition(recognize_bytes_off_thread(std::string(bytes)));
}

}
