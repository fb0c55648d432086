#pragma once

#include "account/account_view.h"
#include "account/cloud.h"
#include "core/json.h"
#include "library/raw_request.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrenic::guides {

// A draft's cloud copy, kept as cloud.json in its folder: the site and guide it was uploaded to,
// each local image's cloud asset id, and the revision and fingerprint the cloud last confirmed.
struct SopCloudLink {
    std::string convexUrl;
    std::string sopId;
    std::string uid;
    uint64_t revision { 0 };
    // Ordered by the bytes of the local image id.
    std::map<std::string, std::string> assets;
    std::optional<uint64_t> uploadedAt;
    std::string url;
    std::optional<std::string> fingerprint;
    std::optional<std::string> orgId;
    std::optional<std::string> orgName;

    bool operator==(const SopCloudLink&) const = default;
};

// The file's text: two-space indent, no line break at the end, absent optional keys left out.
std::string sop_cloud_link_file_text(const SopCloudLink& link);
// The same keys as the file, as the commands reply them.
core::Json sop_cloud_link_json(const SopCloudLink& link);
// The link read from its text; nothing for a text that is not a valid link.
std::optional<SopCloudLink> parse_sop_cloud_link(std::string_view text);

// The folder's cloud.json; nothing when it is missing, unreadable or not a valid link.
std::optional<SopCloudLink> read_sop_cloud_link(const std::filesystem::path& dir);
// Writes cloud.json.tmp-write, then renames it over cloud.json; the folder must exist.
void write_sop_cloud_link(const std::filesystem::path& dir, const SopCloudLink& link);
// The link when it belongs to this backend address (byte for byte) and names a guide.
std::optional<SopCloudLink> load_sop_cloud_link_for_site(const std::filesystem::path& dir, std::string_view convex_url);
// The signed-in tenant when it is the one the copy was uploaded under; else the tenant message.
account::TenantKey check_guide_tenant(account::Cloud& cloud, const SopCloudLink& link);

// The page's commands. `sops` is the library's sops folder. The writers of one draft's cloud.json
// (begin, asset, save) run one at a time per draft, so two overlapping uploads neither make two
// cloud copies nor lose an image's entry.

core::Json sop_cloud_link(account::Cloud& cloud, const std::filesystem::path& sops, std::string_view id);
core::Json sop_cloud_begin(
    account::Cloud& cloud, const std::filesystem::path& sops, std::string_view id, std::string_view title);
// Answers the cloud asset id; or, when the cloud guide was deleted, {"status": "gone", "message"} as
// the save does, with cloud.json removed so that the next begin makes a new copy.
core::Json sop_cloud_asset(
    account::Cloud& cloud, const std::filesystem::path& sops, std::string_view id, std::string_view asset_id);
core::Json sop_cloud_save(account::Cloud& cloud, const std::filesystem::path& sops, std::string_view id,
    const core::Json& document, bool force, const std::optional<std::string>& fingerprint, uint64_t now_ms);

inline constexpr std::chrono::milliseconds kSiteStatusLimit { 10'000 };
// "on", "off" or "unknown"; never fails.
std::string sop_site_status(account::Cloud& cloud, std::chrono::milliseconds limit = kSiteStatusLimit);

// Thrown for a call name outside the list; the dispatcher reports it as an argument error.
class UnknownCallName : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
core::Json editor_sop_call(account::Cloud& cloud, std::string_view call, const std::optional<core::Json>& args);
// The cloud function, kind and arguments a call sends, without sending it.
struct EditorSopRequest {
    std::string_view kind;
    std::string_view path;
    core::Json args;
};
EditorSopRequest editor_sop_request(std::string_view call, const std::optional<core::Json>& args);

core::Json editor_sop_frame(
    account::Cloud& cloud, const library::RequestBody& body, const library::RequestHeaders& headers);
// "+"? and decimal digits, 1 to 16384; anything else is nothing.
std::optional<uint32_t> frame_dimension_header(const library::RequestHeaders& headers, std::string_view name);

// The bytes of one of the cloud guide's images.
std::string cloud_sop_image(account::Cloud& cloud, std::string_view sop_id, std::string_view url);
// The hosts of the guide's image addresses (`assetUrls` of its sops:get reply).
std::set<std::string> guide_image_hosts(const core::Json& guide);
// A signed (X-Amz-Signature, any case) https address on one of the hosts.
bool is_guide_image_url(std::string_view url, const std::set<std::string>& hosts);
// One GET without redirects: a 2xx PNG, JPEG or WebP of at most 40 MiB, else the refusal.
std::string fetch_guide_image(account::Cloud& cloud, const std::string& url);

}
