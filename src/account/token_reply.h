#pragma once

#include "account/tenants.h"
#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrenic::account {

// What the sign-in window's bridge reports through auth_token_ready. Null counts as absent for
// the texts and the list; `tenants` must be a boolean when present.
struct TokenReply {
    std::optional<std::string> token;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> error;
    std::optional<std::string> userId;
    std::optional<std::string> imageUrl;
    bool tenants { false };
    std::optional<std::string> organizationId;
    std::optional<std::vector<RawOrganization>> organizations;
};

void from_json(const core::Json& json, TokenReply& reply);

}
