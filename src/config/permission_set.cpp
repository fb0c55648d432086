/*
 * Turns the build's access group tables into the framework's permission set, and later grants the
 * sign-in window its own group. Each table entry becomes one group: its origins are filtered by
 * build kind and resolved to addresses, its framework names are checked, and its commands are
 * appended. The sign-in group is put into a set that already exists, so it comes after the set is
 * built.
 */
#include "config/permission_set.h"

#include "config/build_values.h"
#include "config/permission_lists.h"
#include "core/app_error.h"
#include "framework/operations.h"

namespace tovrenic::config {

namespace {

std::string remote_address(
    const GroupDefinition& group, const OriginDefinition& origin, const PermissionOptions& options)
{
    if (origin.setting.empty())
        return std::string(origin.address);
    if (origin.setting == "webUrl")
        return options.web_url;
    // An unknown setting stops the whole set from being built, rather than leaving the group with
    // one origin fewer and no sign of it.
    throw core::AppError("The access group " + std::string(group.name) + " names an unknown setting "
        + std::string(origin.setting) + ".");
}

framework::AccessGroup access_group(const GroupDefinition& group, const PermissionOptions& options)
{
    framework::AccessGroup access;
    access.identifier = std::string(group.name);
    access.window_patterns.assign(group.windows.begin(), group.windows.end());
    // Local pages get in only when the loop below meets a local origin.
    access.local = false;
    for (const auto& origin : group.origins) {
        // Skipped before the address is resolved, so outside development builds the setting of
        // such an origin is not even looked at.
        if (origin.development_only && !options.development)
            continue;
        if (origin.kind == OriginKind::Local) {
            access.local = true;
            continue;
        }
        access.remote_origins.push_back(remote_address(group, origin, options));
    }
    for (auto name : group.framework) {
        auto grant = framework_grant(name);
        if (!grant)
            throw core::AppError("The access group " + std::string(group.name)
                + " names an unknown framework operation " + std::string(name) + ".");
        access.grants.emplace_back(*grant);
    }
    // Commands are appended as listed; only the framework names above are looked up.
    access.grants.insert(access.grants.end(), group.commands.begin(), group.commands.end());
    return access;
}

}

PermissionOptions build_permission_options()
{
    return { std::string(kDefaultWebUrl), kDevelopmentBuild };
}

std::optional<std::string_view> framework_grant(std::string_view data_name)
{
    // The result views the caller's own text, so it is valid only as long as that text is.
    if (data_name == framework::kFrameworkBasics || framework::is_framework_operation(data_name))
        return data_name;
    return std::nullopt;
}

framework::PermissionSet permission_set(const PermissionOptions& options)
{
    std::vector<framework::AccessGroup> groups;
    for (const auto& group : group_definitions())
        groups.push_back(access_group(group, options));
    return framework::PermissionSet(std::move(groups));
}

bool allow_sign_in_origin(framework::PermissionSet& permissions, std::string_view web_url, std::string_view identifier)
{
    auto definition = sign_in_group_definition();
    // One site's grant at a time: the one for an earlier address goes, whatever it was named.
    for (const auto& group : permissions.groups()) {
        if (group.identifier.starts_with(definition.name))
            permissions.remove_group(group.identifier);
    }
    auto origin = framework::parse_web_origin(web_url);
    if (!origin || !framework::may_grant_remote(*origin))
        return false;
    framework::AccessGroup group;
    // The group's name must stay the prefix, because the loop above recognises earlier sign-in
    // groups by it. An identifier without that prefix falls back to the bare name.
    group.identifier = identifier.starts_with(definition.name) ? std::string(identifier) : std::string(definition.name);
    group.window_patterns.assign(definition.windows.begin(), definition.windows.end());
    group.local = true;
    group.remote_origins = { std::string(web_url) };
    group.grants.assign(definition.commands.begin(), definition.commands.end());
    permissions.put_group(std::move(group));
    return true;
}

}
