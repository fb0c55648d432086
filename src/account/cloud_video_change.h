#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <variant>

namespace tovrenic::account {

// The call-to-action button under a shared video.
struct Cta {
    std::string label;
    std::string url;

    bool operator==(const Cta&) const = default;
};

// One change of a cloud video's share settings, as the page sends it to update_cloud_video: a
// JSON object whose `kind` names which of these it is. Absent and null fields carry no value.
struct CloudVideoDetails {
    std::optional<std::string> title;
    std::optional<std::string> description;
    bool operator==(const CloudVideoDetails&) const = default;
};
struct CloudVideoPermissions {
    std::optional<bool> allowComments;
    std::optional<bool> allowReactions;
    std::optional<bool> allowDownload;
    bool operator==(const CloudVideoPermissions&) const = default;
};
struct CloudVideoCta {
    std::optional<Cta> cta;
    bool operator==(const CloudVideoCta&) const = default;
};
struct CloudVideoVisibility {
    bool isPublic { false };
    bool operator==(const CloudVideoVisibility&) const = default;
};
struct CloudVideoRegenerateLink {
    bool operator==(const CloudVideoRegenerateLink&) const = default;
};
struct CloudVideoPassword {
    std::optional<std::string> password;
    bool operator==(const CloudVideoPassword&) const = default;
};

using CloudVideoChange = std::variant<CloudVideoDetails, CloudVideoPermissions, CloudVideoCta, CloudVideoVisibility,
    CloudVideoRegenerateLink, CloudVideoPassword>;

// Reads a change strictly: no conversions, required fields present, members of other kinds
// ignored. Throws std::invalid_argument with the reader's message naming the member or kind.
CloudVideoChange read_cloud_video_change(const core::Json& json);

}

namespace nlohmann {

template<> struct adl_serializer<tovrenic::account::CloudVideoChange> {
    static tovrenic::account::CloudVideoChange from_json(const json& value)
    {
        return tovrenic::account::read_cloud_video_change(value);
    }
};

}
