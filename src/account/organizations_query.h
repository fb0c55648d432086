#pragma once

#include "account/cloud.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrenic::account {

// The person's organizations from the cloud database ("organizations:mine"), with a backend token
// fetched for this query alone. Nothing on any failure; an empty list is a real answer.
std::optional<std::vector<RawOrganization>> fetch_my_organizations(Cloud& cloud, const std::string& session);

// The body of a cloud database function call over HTTP: {args, format: "json", path}, compact,
// with the members of every object in ascending order of their names.
std::string function_call_body(std::string_view path, const core::Json& args);

// The reply's list, or nothing when it is unusable.
std::optional<std::vector<RawOrganization>> read_organizations_reply(std::string_view body);

}
