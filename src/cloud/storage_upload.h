#pragma once

#include "account/account_view.h"
#include "account/cloud.h"
#include "cloud/backend_call.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovrenic::cloud {

// One file to put into cloud storage.
struct UploadRequest {
    // Copied into `projectId` of every progress event: the project's id, or a fixed word for
    // uploads that belong to no project ("screenshot", "settings-thumbnail").
    std::string progress_key;
    std::filesystem::path path;
    std::string file_name;
    // Told to the backend when the session begins; the parts themselves carry no content type.
    std::string content_type;
    // Copied into `stage` of every progress event ("video", "thumbnail", "audio", ...).
    std::string stage;
    // Whose storage; none: the tenant active when the upload starts, kept for all its calls.
    std::optional<account::TenantKey> tenant;
    // The existing cloud video the file belongs to (a project sync).
    std::optional<std::string> video_id;
};

// A part is sent up to this many times.
inline constexpr int kPartAttempts = 3;
// Before the n-th attempt (n > 1) the upload waits this long times n - 1.
inline constexpr std::chrono::milliseconds kPartRetryStep { 800 };
// A session asking for more parts than storage services take is refused (and aborted).
inline constexpr uint64_t kMaxPartCount = 10'000;
// A part's PUT that moves slower than the client's minimum rate for this long has failed.
inline constexpr std::chrono::milliseconds kPartStallLimit { core::kDefaultStallLimit };

struct UploadPacing {
    // Waits between attempts; the clock tests replace.
    std::function<void(std::chrono::milliseconds)> wait;
    std::chrono::milliseconds part_stall_limit { kPartStallLimit };
    CallLimits call_limits;
};

// Puts the file into storage in the parts the backend chooses and answers its storage id. The file
// is read from disk as each part is sent, so memory stays small whatever its size. Each part is
// signed, PUT with its exact length and no other header, and recorded with the storage's ETag;
// "upload-progress" follows each recorded part. A failed part (after up to three attempts for
// refused or broken PUTs) aborts the session. Throws AppError: "The file to upload is empty",
// "Storage refused part <n> (<status>)", "Storage did not return an upload ETag", a file error
// ("File error: early eof" when the file ends before a part does), a network error, or the error
// of a backend call.
std::string multipart_upload(account::Cloud& cloud, const UploadRequest& request, const UploadPacing& pacing = {});

// multipart_upload without a video id.
std::string upload_to_storage(account::Cloud& cloud, UploadRequest request, const UploadPacing& pacing = {});

}
