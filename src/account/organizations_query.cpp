/*
 * Asks the cloud database for the person's organizations and turns the reply into RawOrganization
 * values. fetch_my_organizations first obtains a token for the session, then posts the function
 * call as JSON with that token and hands the response body to the reply reader. The reader accepts
 * the list whole or not at all. Standard exceptions and unusable replies both come back as
 * nothing, which callers can tell from an empty vector.
 */
#include "account/organizations_query.h"

#include "account/auth_api.h"
#include "core/strict_json.h"

namespace tovrenic::account {

namespace {

// The result says whether the member is acceptable, not whether it was found; when it is absent or
// null, out keeps its earlier value.
bool optional_string(const core::Json& object, std::string_view key, std::optional<std::string>& out)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    if (!found->is_string())
        return false;
    out = found->get<std::string>();
    return true;
}

bool required_string(const core::Json& object, std::string_view key, std::optional<std::string>& out)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return false;
    out = found->get<std::string>();
    return true;
}

std::optional<RawOrganization> read_mine_organization(const core::Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    RawOrganization organization;
    if (!required_string(item, "orgId", organization.id) || !required_string(item, "name", organization.name)
        || !optional_string(item, "slug", organization.slug)
        || !optional_string(item, "imageUrl", organization.imageUrl)
        || !required_string(item, "role", organization.role))
        return std::nullopt;
    auto owner = item.find("isOwner");
    if (owner != item.end()) {
        // Unlike slug and imageUrl, a null here makes the item unreadable.
        if (!owner->is_boolean())
            return std::nullopt;
        // The flag outranks the reported role: org:admin with isOwner true becomes owner.
        if (owner->get<bool>())
            organization.role = "owner";
    }
    return organization;
}

}

std::string function_call_body(std::string_view path, const core::Json& args)
{
    return core::to_sorted_compact_json({ { "path", path }, { "args", args }, { "format", "json" } });
}

std::optional<std::vector<RawOrganization>> read_organizations_reply(std::string_view body)
{
    // Unparsable text becomes null and then fails the object check.
    auto json = core::parse_json_value(body, core::reply_reading(kWebReplyLimit)).value_or(nullptr);
    if (!json.is_object())
        return std::nullopt;
    auto status = json.find("status");
    if (status == json.end() || *status != "success")
        return std::nullopt;
    auto value = json.find("value");
    // Success without a value means no organizations, which is different from an unusable reply.
    if (value == json.end() || value->is_null())
        return std::vector<RawOrganization> {};
    if (!value->is_object())
        return std::nullopt;
    auto list = value->find("organizations");
    if (list == value->end() || !list->is_array())
        return std::nullopt;
    std::vector<RawOrganization> organizations;
    for (const auto& item : *list) {
        auto organization = read_mine_organization(item);
        // One bad item discards the reply, so callers never take a partial list for the full one.
        if (!organization)
            return std::nullopt;
        organizations.push_back(std::move(*organization));
    }
    return organizations;
}

std::optional<std::vector<RawOrganization>> fetch_my_organizations(Cloud& cloud, const std::string& session)
{
    try {
        auto token = fetch_backend_token(cloud, snapshot_cloud_settings(cloud).webUrl, session);
        if (!token)
            return std::nullopt;
        core::HttpRequest request;
        request.method = "POST";
        request.url = snapshot_cloud_settings(cloud).convexUrl + "/api/query";
        add_bearer_auth(request, *token);
        request.headers.push_back({ "Content-Type", "application/json" });
        request.body = function_call_body("organizations:mine", core::Json::object());
        return read_organizations_reply(send_request(cloud, request).body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}
