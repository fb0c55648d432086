#pragma once

#include "framework/permissions.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::config {

struct PermissionOptions {
    // The web application address the sign-in page is served from.
    std::string web_url;
    // Development builds also let the sign-in page of the local development server call in.
    bool development { false };
};

// The options of this build: the built-in web application address, and whether it is a
// development build.
PermissionOptions build_permission_options();

// Which window may call which command and framework operation, from which page origin.
framework::PermissionSet permission_set(const PermissionOptions& options = build_permission_options());

// The grant for a framework name of the data file: the name itself when it is the basic bundle
// or an operation this framework has; nothing otherwise.
std::optional<std::string_view> framework_grant(std::string_view data_name);

// Lets the sign-in window call in from the configured web application address, under the grant's
// `identifier` (one that starts with the sign-in group's name; the group's name otherwise), replacing
// the group added for an earlier address. An address that is neither https nor on this machine
// grants nothing: the earlier group is removed and false is answered.
bool allow_sign_in_origin(
    framework::PermissionSet& permissions, std::string_view web_url, std::string_view identifier = {});

}
