#pragma once

#include "account/cloud.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::cloud {

// The most bytes a cloud image may have, declared or received.
inline constexpr uint64_t kMaxCloudImageBytes = 40ull * 1024 * 1024;

// True when the bytes begin like a PNG, a JPEG or a WebP file.
bool is_cloud_image_bytes(std::span<const uint8_t> bytes);

// The bytes of an image behind a pre-signed storage address: one GET with no header of its own and
// no redirect followed. Throws AppError: "Tovrenic storage refused the image (<status>)", "That
// image is too large to read" (declared or received above 40 MiB), "That image is not a PNG, JPEG
// or WebP image", or a network error.
std::vector<uint8_t> fetch_cloud_image(account::Cloud& cloud, const std::string& url);

// One item of "screenshots:list" as the image fetch reads it: the url may be missing.
struct CloudScreenshotEntry {
    std::string id;
    std::optional<std::string> url;
};

// Items must be objects with a text `_id`; throws a project data error otherwise.
std::vector<CloudScreenshotEntry> read_cloud_screenshot_entries(const core::Json& reply);

// The image of one of the account's cloud screenshots, found by its id in "screenshots:list".
// Throws "Not a Tovrenic screenshot" (bad id, nothing sent), "That screenshot is no longer on
// Tovrenic", the backend call's error or fetch_cloud_image's.
std::vector<uint8_t> cloud_screenshot_image(account::Cloud& cloud, std::string_view screenshot_id);

}
