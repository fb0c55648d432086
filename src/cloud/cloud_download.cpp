/*
 * Downloads a cloud file into a folder and works out file extensions from content types. The body
 * is streamed into a ".part" file beside the target, with each chunk checked against the size
 * bound and the free space before it is written, and the file gets its final name only after it is
 * complete and synced. Separately, fetch_content_type asks for a URL's type and
 * extension_for_content_type maps it to an extension, with a fallback for whatever is missing or
 * unknown.
 */
#include "cloud/cloud_download.h"

#include "core/part_file.h"

#include "core/app_error.h"
#include "core/http_status.h"
#include "core/part_file.h"
#include "library/video_import.h"

#include <algorithm>
#include <array>

namespace tovrenic::cloud {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// Accepts tabs and printable ASCII, 32 to 126. The loop variable is unsigned so that bytes above
// 127 do not turn negative where char is signed.
bool is_header_text(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    }
    return true;
}

// Reduces a header value to the bare type the table is keyed by: " Video/MP4; codecs=x" becomes
// "video/mp4". Without a semicolon, find gives npos and substr keeps the whole text.
std::string normalized_content_type(std::string_view text)
{
    text = text.substr(0, text.find(';'));
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

struct Extension {
    std::string_view content_type;
    std::string_view extension;
};

// The content types must be in lower case and without parameters, because they are compared with
// the normalized text exactly.
constexpr std::array kExtensions {
    Extension { "video/mp4", "mp4" },
    Extension { "video/webm", "webm" },
    Extension { "video/quicktime", "mov" },
    Extension { "audio/mp4", "m4a" },
    Extension { "audio/m4a", "m4a" },
    Extension { "audio/aac", "m4a" },
    Extension { "audio/x-m4a", "m4a" },
    Extension { "audio/webm", "webm" },
    Extension { "audio/ogg", "ogg" },
    Extension { "audio/opus", "ogg" },
    Extension { "image/png", "png" },
    Extension { "image/jpeg", "jpg" },
    Extension { "image/webp", "webp" },
};

}

// Every failure, whether a network error, a refusal or a missing or unprintable header, gives
// nothing, so the caller can go on with its fallback extension. The value is returned as sent,
// parameters included.
std::optional<std::string> fetch_content_type(account::Cloud& cloud, const std::string& url)
{
    try {
        core::HttpRequest request;
        request.method = "HEAD";
        request.url = url;
        auto response = cloud.http_client.send(request);
        if (!response.ok())
            return std::nullopt;
        auto value = response.header("content-type");
        if (!value || !is_header_text(*value))
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string extension_for_content_type(const std::optional<std::string>& content_type, std::string_view fallback)
{
    if (content_type) {
        auto wanted = normalized_content_type(*content_type);
        for (const auto& entry : kExtensions) {
            if (entry.content_type == wanted)
                return std::string(entry.extension);
        }
    }
    return std::string(fallback);
}

namespace {

// A body past one of the download's bounds: the part file goes.
class DownloadTooLarge : public AppError {
public:
    using AppError::AppError;
};

uint64_t free_space(const fs::path& folder)
{
    std::error_code error;
    auto space = fs::space(folder, error);
    // When the space cannot be read, the largest value is returned, so a failed query does not
    // block the download.
    if (error)
        return UINT64_MAX;
    return space.available;
}

}

// Allows the larger of twice the declared size and the declared size plus the slack: files smaller
// than the slack get the slack on top, larger ones may double. Both sums stop at UINT64_MAX
// instead of wrapping round to a small bound.
uint64_t download_size_bound(uint64_t declared)
{
    auto twice = declared > UINT64_MAX / 2 ? UINT64_MAX : declared * 2;
    auto slack = declared > UINT64_MAX - kDownloadSizeSlack ? UINT64_MAX : declared + kDownloadSizeSlack;
    return std::max(twice, slack);
}

void download_cloud_file(account::Cloud& cloud, const library::EventEmitter& emit, const DownloadRequest& request)
{
    auto room = free_space(request.folder);
    // Stops at 0, since an unsigned subtraction would wrap to a huge number when less than the
    // reserve is free. With 0 left, check_size refuses any non-empty body.
    room = room > kDownloadFreeSpaceReserve ? room - kDownloadFreeSpaceReserve : 0;
    std::optional<uint64_t> bound;
    if (request.declared_size)
        bound = download_size_bound(*request.declared_size);
    // Used both for the length the server declares and for the running total, as a declared length
    // can be absent or wrong. Without a declared size in the request, only the free space limits
    // the download.
    auto check_size = [&](uint64_t size) {
        if (bound && size > *bound)
            throw DownloadTooLarge("The " + request.label + " download is larger than Tovrenic said it would be.");
        if (size > room)
            throw DownloadTooLarge("There is not enough free space for the " + request.label + " download.");
    };
    auto final_path = request.folder / request.file_name;
    // In the same folder as the target, so the final rename stays within one file system and moves
    // no data.
    auto part_path = request.folder / (request.file_name + ".part");
    std::optional<core::PartFile> part;
    uint64_t total = 0;
    uint64_t received = 0;
    uint64_t last_reported = 0;
    auto report = [&] {
        library::emit_import_progress(
            emit, { request.project_id, "downloading", request.label, received, total, std::nullopt });
    };

    core::HttpRequest get;
    get.url = request.url;
    // Only a refusal's body is kept, and only as far as an error page goes.
    get.max_body_bytes = 64 * 1024;
    core::HttpResponse response;
    try {
        response = cloud.http_client.stream(get, [&](std::span<const uint8_t> chunk, std::optional<uint64_t> declared) {
            if (!part) {
                total = declared.value_or(0);
                // Checked before the part file is opened, so a length that is already too large
                // writes nothing. An undeclared length counts as 0 and passes.
                check_size(total);
                part.emplace(part_path);
            }
            // Counts the chunk before writing it, so the file never grows past the limits.
            check_size(received + chunk.size());
            part->write(chunk);
            received += chunk.size();
            // Reports once per step, and also when the declared total is reached, so that the bar
            // can fill. A total of 0 means unknown and switches that second condition off.
            if (received - last_reported >= kDownloadProgressStep || (total != 0 && received >= total)) {
                last_reported = received;
                report();
            }
        });
    } catch (const DownloadTooLarge&) {
        // The part object is destroyed first, so that it no longer holds the file when the file is
        // removed.
        part.reset();
        std::error_code ignored;
        fs::remove(part_path, ignored);
        throw;
    }
    if (!response.ok())
        throw AppError("Tovrenic storage refused the " + request.label + " download ("
            + core::http_status_text(response.status) + ")");
    // No chunk arrived, so the part was never opened; opening it here lets the close and the empty
    // check below run as usual.
    if (!part)
        part.emplace(part_path);
    // Has to come before the rename, so that the final name does not appear on a file whose data
    // is still unwritten.
    part->sync_and_close();
    if (received == 0) {
        std::error_code ignored;
        fs::remove(part_path, ignored);
        throw AppError("The " + request.label + " download was empty");
    }
    std::error_code error;
    // Replaces a file that already has the final name.
    fs::rename(part_path, final_path, error);
    if (error)
        throw AppError::file(core::os_error_text(error));
}

}
