#pragma once

#include "framework/invoke.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrenic::framework {

// The scheme, host and port of a web address, as the permission check compares them.
struct WebOrigin {
    std::string scheme;
    std::string host;
    uint16_t port { 0 };

    bool operator==(const WebOrigin&) const = default;
};

// The origin of an absolute http or https address (scheme and host lower case, the scheme's
// default port filled in, user information dropped); nothing for any other address.
std::optional<WebOrigin> parse_web_origin(std::string_view url);
bool is_loopback_host(std::string_view host);
// Remote pages may be granted anything only over https, or plain http on this machine.
bool may_grant_remote(const WebOrigin& origin);

// Grants commands and framework operations to windows whose label matches one of the
// patterns, for pages of the program's own origin and, optionally, of remote addresses.
struct AccessGroup {
    std::string identifier;
    std::vector<std::string> window_patterns;
    bool local { true };
    // Addresses whose pages (any path) the group covers; compared by parsed scheme, host and port.
    // Addresses that may_grant_remote refuses cover nothing.
    std::vector<std::string> remote_origins;
    std::vector<std::string> grants;
};

// "*" matches any run of characters, also none; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view text);

// The table every page call is checked against before it reaches a command.
// Read from the threads that deliver calls; groups can be added at run time.
class PermissionSet {
public:
    PermissionSet() = default;
    explicit PermissionSet(std::vector<AccessGroup> groups);
    PermissionSet(const PermissionSet& other);
    PermissionSet& operator=(const PermissionSet& other);

    void add_group(AccessGroup group);
    // Replaces the group with the same identifier, or adds it.
    void put_group(AccessGroup group);
    void remove_group(std::string_view identifier);
    bool allows(std::string_view name, std::string_view window_label, const CallOrigin& origin) const;
    // True when some group covers this window and origin at all: only such pages get the bridge.
    bool covers(std::string_view window_label, const CallOrigin& origin) const;
    std::vector<AccessGroup> groups() const;

private:
    struct Group {
        AccessGroup definition;
        std::vector<WebOrigin> origins;
    };

    void index_locked(size_t group_index);
    void reindex_locked();
    static bool group_matches(const Group&, std::string_view window_label, const CallOrigin& origin);

    mutable std::mutex m_mutex;
    std::vector<Group> m_groups;
    std::unordered_map<std::string, std::vector<size_t>> m_rules;
};

std::string not_allowed_text(std::string_view name);

}
