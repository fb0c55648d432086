/*
 * Makes sure a model file is in the models folder and returns its path, at once if a file of the
 * right size is there. Otherwise the response is streamed into a ".part" file beside the target,
 * which gets the final name only after its size and SHA-256 match the row. One lock for the whole
 * process covers check and download, so a second caller waits and then finds the finished file.
 */
#include "transcription/model_download.h"

#include "core/app_error.h"
#include "core/http_status.h"
#include "core/part_file.h"
#include "transcription/progress.h"
#include "transcription/transcriber.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tovrenic::transcription {

namespace {

constexpr const char* kDamaged = "The downloaded model was damaged or incomplete. Retry to download it again.";

std::mutex& download_lock()
{
    static std::mutex lock;
    return lock;
}

[[noreturn]] void fail_file(int code)
{
    throw core::AppError::file(core::os_error_text(code));
}

// Private to this code, so that stopping from inside the stream callback can be told from a real
// failure.
class Cancelled : public std::exception { };

// Ignores errors so that a failed cleanup doesn't replace the failure being reported.
void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}

std::string http_status_text(long status)
{
    return core::http_status_text(status);
}

// Reads in blocks of 1 MiB, so a model of several hundred megabytes is never held in memory; the
// result is 64 lowercase digits.
std::string hash_model_file(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail_file(errno);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    std::vector<uint8_t> buffer(1'048'576);
    while (true) {
        auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            // A read interrupted by a signal is repeated and doesn't count as a failure.
            if (errno == EINTR)
                continue;
            // Saved first because close may overwrite errno.
            int code = errno;
            ::close(fd);
            fail_file(code);
        }
        if (count == 0)
            break;
        EVP_DigestUpdate(digest.get(), buffer.data(), size_t(count));
    }
    ::close(fd);
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), bytes, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

std::filesystem::path ensure_model_file(Transcriber& transcriber, const TranscriptionModel& model,
    const library::EventEmitter& emit, std::string_view project_id, const CancelFlag& cancel)
{
    std::lock_guard lock(download_lock());
    auto target = transcriber.models_dir() / std::string(model.file);
    // Asked under the lock, so a file that another caller has just finished is seen here.
    if (model_file_present(transcriber.models_dir(), model))
        return target;
    std::error_code error;
    std::filesystem::create_directories(transcriber.models_dir(), error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));
    auto part = target;
    part += ".part";
    auto url = transcriber.model_base_url() + "/" + std::string(model.file);

    core::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(0);
    request.stall_timeout = transcriber.model_stall_limit();
    // Only the status of a refusal is read; its body is kept this far.
    request.max_body_bytes = 64 * 1024;
    std::unique_ptr<core::PartFile> file;
    uint64_t written = 0;
    uint64_t reported = 0;
    auto message = "Downloading the " + std::string(model.label) + " model";
    core::HttpResponse response;
    try {
        response
            = transcriber.http().stream(request, [&](std::span<const uint8_t> chunk, std::optional<uint64_t> total) {
                  // Opened with the first chunk, so a request that delivers none creates no file
                  // at this point.
                  if (!file)
                      file = std::make_unique<core::PartFile>(part);
                  // Asked once per chunk, before it is written; a null flag means the download
                  // can't be cancelled.
                  if (cancel && cancel->load())
                      throw Cancelled();
                  file->write(chunk);
                  written += chunk.size();
                  // Reports only after another kDownloadReportStep bytes, to spare the page an
                  // event for each chunk.
                  if (written - reported >= kDownloadReportStep) {
                      reported = written;
                      // Uses the catalogue's size when the server names no total; a total of zero
                      // is replaced by 1 below to avoid dividing by it.
                      double expected = double(total.value_or(model.size_bytes));
                      emit_transcription_progress(
                          emit, project_id, "model", double(written) / (expected == 0 ? 1 : expected), message);
                  }
              });
    } catch (const Cancelled&) {
        // The part file is let go before its path is removed.
        file.reset();
        remove_quietly(part);
        throw core::AppError("cancelled");
    }
    if (!response.ok())
        throw core::AppError("The model download was refused (" + http_status_text(response.status) + ")");
    // An accepted response with no body still gets an empty file, so the steps below work and end
    // in the damaged message.
    if (!file)
        file = std::make_unique<core::PartFile>(part);
    // Must come before hashing, which opens the path anew and has to see every byte.
    file->sync_and_close();
    auto digest = hash_model_file(part);
    if (written != model.size_bytes || digest != model.sha256) {
        remove_quietly(part);
        throw core::AppError(kDamaged);
    }
    // Both names are in one folder, so the rename swaps the checked file in whole and replaces a
    // target of the wrong size.
    std::filesystem::rename(part, target, error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));
    return target;
}

}
