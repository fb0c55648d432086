#pragma once

#include "account/account_view.h"
#include "account/cloud.h"
#include "core/json.h"
#include "library/library.h"
#include "library/project.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovrenic::cloud {

// The copy was never made, or it lives on another site (its server as stored).
struct NoCloudCopy { };
struct CopyOnOtherSite {
    std::string server;
};
using CopyOnSite = std::variant<NoCloudCopy, CopyOnOtherSite, library::CloudCopy>;

// The copy when its server is `web_url`, both without trailing "/" and compared byte for byte.
CopyOnSite cloud_copy_on_site(const std::optional<library::CloudCopy>& copy, std::string_view web_url);

// True when the copy belongs to another organization than the active one (absent equals absent).
bool copy_of_other_tenant(const library::CloudCopy& copy, const std::optional<std::string>& active_org);

// The active tenant when the copy belongs to it; else the organization mismatch text for a
// "recording". The sign-in layer's error passes unchanged.
account::TenantKey check_recording_tenant(account::Cloud& cloud, const library::CloudCopy& copy);

struct CloudCta {
    std::string label;
    std::string url;
};

struct CloudVideoSettings {
    std::string videoId;
    std::string title;
    std::string description;
    bool isPublic { false };
    std::optional<std::string> shareUrl;
    bool hasPassword { false };
    bool allowComments { true };
    bool allowReactions { true };
    bool allowDownload { false };
    std::optional<CloudCta> cta;
};

struct CloudVideoAnalytics {
    uint64_t views { 0 };
    uint64_t viewers { 0 };
    uint64_t avgPercentWatched { 0 };
    uint64_t completionRate { 0 };
};

// The state of "videos:get" and "videos:analytics" as the share panel reads it: "ready" with the
// settings, or "gone" with its message.
struct CloudVideoRead {
    std::optional<std::string> gone;
    CloudVideoSettings settings;
    std::optional<CloudVideoAnalytics> analytics;
};

inline constexpr std::string_view kCopyDeletedText
    = "The Tovrenic copy of this recording was deleted. Share it again to make a new one.";
inline constexpr std::string_view kCopyUnreachableText
    = "The Tovrenic copy of this recording was deleted or "
      "belongs to another account. Share it again to make a new one.";
inline constexpr std::string_view kShareFirstText = "Share this recording to Tovrenic first";

// The settings from a "videos:get" value (defaults for what is missing or mistyped).
CloudVideoSettings read_video_settings(const core::Json& video, std::string_view web_url);
// Whole, non-negative, rounded, capped figures; 0 for what is missing or negative.
CloudVideoAnalytics read_video_analytics(const core::Json& reply);

CloudVideoRead fetch_cloud_video_settings(
    account::Cloud& cloud, const library::CloudCopy& copy, const account::TenantKey& tenant);

// {"status": "ready", "settings", "analytics"} or {"status": "gone", "message"}.
core::Json cloud_video_state_json(const CloudVideoRead& read);

// The share panel's state of the project's cloud copy: none, otherSite, otherTenant, gone, ready.
core::Json cloud_video_settings(library::Library& library, account::Cloud& cloud, std::string_view id);

// One change of the share panel; read from its JSON form with its kind's members.
struct CloudVideoChange {
    enum class Kind { Details, Permissions, Cta, Visibility, RegenerateLink, Password };
    Kind kind { Kind::Details };
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<bool> allowComments;
    std::optional<bool> allowReactions;
    std::optional<bool> allowDownload;
    std::optional<CloudCta> cta;
    bool isPublic { false };
    std::optional<std::string> password;
};

// Throws std::invalid_argument with what is wrong.
CloudVideoChange read_cloud_video_change(const core::Json& json);

// The call the change makes: kind, function and arguments, after its own rules (which throw the
// user's texts).
struct CloudVideoCall {
    std::string_view kind;
    std::string_view path;
    core::Json args;
};
CloudVideoCall cloud_video_call(const CloudVideoChange& change, const std::string& video_id);

// A button link as the address parser serialises it; "Enter a full link, starting with https://"
// when it does not parse.
std::string normalize_cta_url(std::string_view text);

// Changes the cloud copy and answers its state as it now stands; writes nothing locally.
core::Json update_cloud_video(
    library::Library& library, account::Cloud& cloud, std::string_view id, const CloudVideoChange& change);

// Uploads the project's thumbnail and makes it the cloud copy's; answers null.
core::Json upload_cloud_thumbnail(library::Library& library, account::Cloud& cloud, std::string_view id);

}
