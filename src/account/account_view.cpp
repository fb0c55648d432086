/*
 * Turns the account view into the JSON object the page reads, and answers two lookups: the active
 * organization's name and the organization a tenant key asks for.
 */
#include "account/account_view.h"

#include "account/helpers.h"

namespace tovrenic::account {

core::Json account_payload_json(const AccountPayload& account)
{
    core::Json organizations = core::Json::array();
    for (const auto& entry : account.organizations)
        organizations.push_back(to_json(entry));
    return { { "signedIn", account.signedIn }, { "name", optional_json(account.name) },
        { "email", optional_json(account.email) }, { "imageUrl", optional_json(account.imageUrl) },
        { "organizationsEnabled", account.organizationsEnabled }, { "organizations", organizations },
        { "activeOrgId", optional_json(account.activeOrgId) } };
}

std::optional<std::string> active_org_name(const AccountPayload& account)
{
    if (!account.activeOrgId)
        return std::nullopt;
    for (const auto& entry : account.organizations) {
        if (entry.id == *account.activeOrgId)
            return entry.name;
    }
    // The active id may be missing from the list; that gives no name, just as having no active
    // organization does.
    return std::nullopt;
}

std::optional<std::string> TenantKey::wanted_organization() const
{
    if (kind == Kind::Organization)
        return org_id;
    return std::nullopt;
}

}
