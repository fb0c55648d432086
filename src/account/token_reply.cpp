#include "account/token_reply.h"

namespace tovrenic::account {

namespace {

std::optional<std::string> optional_text(const core::Json& json, std::string_view key)
{
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

}

void from_json(const core::Json& json, TokenReply& reply)
{
    if (!json.is_object())
        throw std::invalid_argument("expected an object");
    reply.token = optional_text(json, "token");
    reply.name = optional_text(json, "name");
    reply.email = optional_text(json, "email");
    reply.error = optional_text(json, "error");
    reply.userId = optional_text(json, "userId");
    reply.imageUrl = optional_text(json, "imageUrl");
    auto tenants = json.find("tenants");
    reply.tenants = tenants != json.end() && tenants->get<bool>();
    reply.organizationId = optional_text(json, "organizationId");
    auto organizations = json.find("organizations");
    if (organizations != json.end() && !organizations->is_null())
        reply.organizations = organizations->get<std::vector<RawOrganization>>();
}

}
