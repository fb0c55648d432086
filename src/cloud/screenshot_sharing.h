#pragma once

#include "account/cloud.h"
#include "core/json.h"
#include "library/events.h"
#include "library/library.h"
#include "library/raw_request.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::cloud {

// The share link of a cloud screenshot rebuilt on this site: `web_url` without trailing "/",
// "/s/" and 24 to 64 hexadecimal digits; nothing for any other text.
std::optional<std::string> normalize_share_url(const std::optional<std::string>& link, std::string_view web_url);

// Puts the text on the system clipboard; a failure is the writer's own business.
using ClipboardWriter = std::function<void(const std::string&)>;

// Uploads a screenshot of the folder, creates its cloud screenshot, copies the link, records it
// beside the file and answers {"shareUrl"}.
core::Json upload_screenshot(account::Cloud& cloud, const std::filesystem::path& folder, std::string_view path,
    std::optional<uint32_t> width, std::optional<uint32_t> height, const ClipboardWriter& copy_text);

// Stores PNG bytes fetched from the cloud as a new screenshot titled by "x-title", with the share
// link of "x-share-url" when it is one of this site's; answers its entry.
core::Json save_cloud_screenshot(account::Cloud& cloud, const std::filesystem::path& folder,
    const library::RequestHeaders& headers, const library::RequestBody& body, const library::EventEmitter& emit);

struct ListedScreenshot {
    std::string id;
    std::string url;
};

// The items of a "screenshots:list" reply; throws AppError::data for the first that does not read.
std::vector<ListedScreenshot> read_listed_screenshots(const core::Json& reply);

}
