/*
 * Fills a TokenReply from the JSON object sent by the sign-in window and refuses anything but an
 * object.
 */
#include "account/token_reply.h"

#include "account/helpers.h"

namespace tovrenic::account {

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
    // A null here throws, since get<bool> accepts only a boolean.
    reply.tenants = tenants != json.end() && tenants->get<bool>();
    reply.organizationId = optional_text(json, "organizationId");
    // An empty list is stored as present, and auth_token_ready then applies it.
    auto organizations = json.find("organizations");
    if (organizations != json.end() && !organizations->is_null())
        reply.organizations = organizations->get<std::vector<RawOrganization>>();
}

}
