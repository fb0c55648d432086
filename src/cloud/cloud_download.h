#pragma once

#include "account/cloud.h"
#include "library/events.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::cloud {

// The storage's content type for an address, asked with one HEAD request: the header's value when
// the answer is 2xx and the value is visible ASCII or tabs; nothing in every other case. Never fails.
std::optional<std::string> fetch_content_type(account::Cloud& cloud, const std::string& url);

// The file extension a media content type stands for ("video/mp4; codecs=..." gives "mp4"); the
// fallback for anything not known, or no content type.
std::string extension_for_content_type(const std::optional<std::string>& content_type, std::string_view fallback);

// One storage file to bring into a project folder.
struct DownloadRequest {
    std::string project_id;
    std::string url;
    // "screen", "camera", "audio" or "thumbnail": names the file in events and messages.
    std::string label;
    std::filesystem::path folder;
    std::string file_name;
    // The file's size as the cloud's record gives it, when it gives one: a loose bound, since a
    // record can lag behind its file (see download_size_bound).
    std::optional<uint64_t> declared_size;
};

// The most bytes a download whose record gives `declared` bytes may bring: twice that, or that and
// kDownloadSizeSlack, whichever is larger.
inline constexpr uint64_t kDownloadSizeSlack = 256ull * 1024 * 1024;
uint64_t download_size_bound(uint64_t declared);

// Room a download leaves free on its disk.
inline constexpr uint64_t kDownloadFreeSpaceReserve = 64ull * 1024 * 1024;

// Progress is announced after at least this many bytes since the last event.
inline constexpr uint64_t kDownloadProgressStep = 2ull * 1024 * 1024;

// Streams the file into "<file name>.part" in the folder, announcing "import-progress" (stage
// "downloading") every 2 MiB and once the announced length is reached, then renames it into place.
// The body may not pass the declared size, nor fill the disk past the reserve; either is known as
// soon as the storage announces its length, or else once the bytes pass the bound.
// Throws AppError: "Tovrenic storage refused the <label> download (<status>)" (nothing written),
// "The <label> download was empty" (no file left), "The <label> download is larger than Tovrenic
// said it would be." or "There is not enough free space for the <label> download." (no file left),
// a network error (the part file stays) or a file error.
void download_cloud_file(account::Cloud& cloud, const library::EventEmitter& emit, const DownloadRequest& request);

}
