/*
 * Answers requests to read text from an image, given by path or as raw bytes. A path is resolved,
 * must lie beneath the screenshot folder or the library, and is opened once, with the size check
 * and the read both using that descriptor. Both routes enforce the same size limit and meet in
 * recognize_bytes_off_thread, which blocks its caller until the recognition job ends.
 */
#include "screenshots/text_recognition_commands.h"

#include "core/app_error.h"
#include "core/opened_path.h"
#include "screenshots/screenshot_folder.h"
#include "screenshots/text_recognizer.h"

#include <array>
#include <cerrno>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// The image opened from the root it lies in, without following a link on the way; nothing when
// it lies outside the root, the system's message when it cannot be opened so.
std::optional<core::FileDescriptor> open_in_root(const fs::path& root, const fs::path& canonical_path)
{
    std::error_code error;
    auto canonical_root = fs::canonical(root, error);
    // A root that cannot be resolved counts as not containing the image, so recognize_text goes on
    // to the library or to its refusal.
    if (error || !lies_within(canonical_root, canonical_path))
        return std::nullopt;
    if (canonical_path == canonical_root)
        throw AppError::file(core::os_error_text(EISDIR));
    auto entry = core::open_entry_beneath(canonical_root, canonical_path);
    if (!entry)
        throw AppError::file(core::os_error_text(errno));
    auto file = core::open_regular_file_at(entry->parent.get(), entry->name);
    if (file.get() < 0)
        throw AppError::file(core::os_error_text(errno));
    return file;
}

}

TextRecognition recognize_bytes_off_thread(std::string bytes)
{
    auto job = recognize_blocking(std::move(bytes));
    // The order of the handlers matters: AppError passes as it is, and std::future_error, raised
    // when the job is dropped without a result, must come before its base std::exception.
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
    // Links are resolved before the root test, which therefore judges where the file really lies.
    auto image = fs::canonical(fs::path(path), error);
    if (error)
        throw AppError("That image no longer exists");
    auto file = open_in_root(screenshots, image);
    if (!file)
        file = open_in_root(library_root, image);
    if (!file)
        throw AppError("Tovrenic can only read text in its own screenshots and library");
    // A recording's file may be gigabytes: it is never read whole to find it is no picture.
    struct stat facts {};
    if (::fstat(file->get(), &facts) != 0)
        throw AppError::file(core::os_error_text(errno));
    // Exactly 67108864 bytes still pass; one more is refused.
    if (uint64_t(facts.st_size) > kLargestRecognitionBody)
        throw AppError("That image is too large to read text from: its file holds more than 64 MB.");
    return write_text_recognition(recognize_bytes_off_thread(core::read_opened_file(file->get())));
}

core::Json recognize_text_bytes(const library::RequestBody& body)
{
    auto bytes = library::body_bytes(body, "Send the image as raw bytes");
    if (bytes.size() > kLargestRecognitionBody)
        throw AppError("That image is too large to read text from: send at most 64 MB.");
    // The job takes a string of its own, so the body's bytes are copied here.
    return write_text_recognition(recognize_bytes_off_thread(std::string(bytes)));
}

}
