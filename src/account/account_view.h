#pragma once

#include "account/tenants.h"
#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrenic::account {

// The account view the page sees; the stored record has only the first four fields set.
struct AccountPayload {
    bool signedIn { false };
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> imageUrl;
    bool organizationsEnabled { false };
    std::vector<OrganizationEntry> organizations;
    std::optional<std::string> activeOrgId;

    bool operator==(const AccountPayload&) const = default;
};

// All seven keys, always, in this order; null for what is absent.
core::Json account_payload_json(const AccountPayload& account);

// The name of the organization whose id is activeOrgId, if it is listed.
std::optional<std::string> active_org_name(const AccountPayload& account);

// Whom a backend token is for.
struct TenantKey {
    enum class Kind { Untenanted, Personal, Organization };
    Kind kind { Kind::Untenanted };
    std::string org_id;

    static TenantKey untenanted() { return {}; }
    static TenantKey personal() { return { Kind::Personal, {} }; }
    static TenantKey organization(std::string id) { return { Kind::Organization, std::move(id) }; }

    bool operator==(const TenantKey&) const = default;
    auto operator<=>(const TenantKey&) const = default;

    // The organization id for Organization, nothing for the other two.
    std::optional<std::string> wanted_organization() const;
};

}
