/*
 * Fetches images from cloud storage and accepts them by their leading bytes, not by a declared
 * type. A screenshot is looked up by id in the account's list, its address is taken from the
 * matching entry, and the image behind that address is streamed into memory under a size cap.
 * Status and format are judged once the stream has ended, so a caller gets either a complete,
 * recognised image or an exception.
 */
#include "cloud/cloud_image.h"

#include "cloud/backend_call.h"
#include "core/app_error.h"
#include "core/http_status.h"
#include "core/text.h"

namespace tovrenic::cloud {

using core::AppError;
using core::Json;

namespace {

// An error page of a refused answer is kept only this far.
constexpr uint64_t kRefusedBodyLimit = 64 * 1024;

bool starts_with(std::span<const uint8_t> bytes, size_t at, std::initializer_list<uint8_t> expected)
{
    // The length is checked before any indexing, so input shorter than the signature gives false
    // instead of a read past the end.
    if (bytes.size() < at + expected.size())
        return false;
    size_t i = at;
    for (auto byte : expected) {
        if (bytes[i++] != byte)
            return false;
    }
    return true;
}

const char* const kTooLarge = "That image is too large to read";

}

bool is_cloud_image_bytes(std::span<const uint8_t> bytes)
{
    if (starts_with(bytes, 0, { 0x89, 0x50, 0x4E, 0x47 }))
        return true;
    if (starts_with(bytes, 0, { 0xFF, 0xD8, 0xFF }))
        return true;
    // Bytes 4 to 7 hold the RIFF length and are skipped. The two tags end at byte 12, so 13 asks
    // for at least one byte after them.
    return bytes.size() >= 13 && starts_with(bytes, 0, { 'R', 'I', 'F', 'F' })
        && starts_with(bytes, 8, { 'W', 'E', 'B', 'P' });
}

std::vector<uint8_t> fetch_cloud_image(account::Cloud& cloud, const std::string& url)
{
    core::HttpRequest request;
    request.url = url;
    request.follow_redirects = false;
    request.max_body_bytes = kRefusedBodyLimit;
    std::vector<uint8_t> bytes;
    auto response = cloud.http_client.stream(request, [&](std::span<const uint8_t> chunk, std::optional<uint64_t> total) {
        // An announced length above the cap stops the transfer at the first chunk; the check below
        // covers answers that announce none or send more than they said.
        if (total && *total > kMaxCloudImageBytes)
            throw AppError(kTooLarge);
        if (bytes.size() + chunk.size() > kMaxCloudImageBytes)
            throw AppError(kTooLarge);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    });
    // The status is judged before the signature, so a refusal is reported with its status and not
    // as a wrong image format.
    if (!response.ok())
        throw AppError("Tovrenic storage refused the image (" + core::http_status_text(response.status) + ")");
    if (!is_cloud_image_bytes(bytes))
        throw AppError("That image is not a PNG, JPEG or WebP image");
    return bytes;
}

std::vector<CloudScreenshotEntry> read_cloud_screenshot_entries(const Json& reply)
{
    if (!reply.is_array())
        throw AppError::data("expected a list of screenshots");
    std::vector<CloudScreenshotEntry> entries;
    size_t index = 0;
    for (const auto& item : reply) {
        // Positions count from 0, so the third item is named "screenshot 2" in errors.
        auto where = "screenshot " + std::to_string(index++);
        if (!item.is_object())
            throw AppError::data(where + ": expected an object with `_id`");
        auto id = item.find("_id");
        if (id == item.end() || !id->is_string())
            throw AppError::data(where + ": missing text field `_id`");
        CloudScreenshotEntry entry { id->get<std::string>(), std::nullopt };
        auto link = item.find("url");
        if (link != item.end() && !link->is_null()) {
            if (!link->is_string())
                throw AppError::data(where + ": `url` must be a text or null");
            entry.url = link->get<std::string>();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<uint8_t> cloud_screenshot_image(account::Cloud& cloud, std::string_view screenshot_id)
{
    if (!core::is_cloud_id(screenshot_id))
        throw AppError("Not a Tovrenic screenshot");
    // The whole list is read before the search, so one malformed entry fails the lookup even when
    // the wanted screenshot is well formed.
    auto entries = read_cloud_screenshot_entries(cloud_call(cloud, kQuery, "screenshots:list", Json::object()));
    for (const auto& entry : entries) {
        if (entry.id != screenshot_id)
            continue;
        if (!entry.url)
            break;
        return fetch_cloud_image(cloud, *entry.url);
    }
    throw AppError("That screenshot is no longer on Tovrenic");
}

}
