#pragma once

#include "framework/invoke.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrenic::framework {

// Grants commands and framework operations to windows whose label matches one of the
// patterns, for pages of the program's own origin and, optionally, of remote addresses.
struct AccessGroup {
    std::string identifier;
    std::vector<std::string> window_patterns;
    bool local { true };
    std::vector<std::string> remote_url_patterns;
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
    bool allows(std::string_view name, std::string_view window_label, const CallOrigin& origin) const;
    // True when some group covers this window and origin at all: only such pages get the bridge.
    bool covers(std::string_view window_label, const CallOrigin& origin) const;
    std::vector<AccessGroup> groups() const;

private:
    void index_locked(size_t group_index);
    static bool group_matches(const AccessGroup&, std::string_view window_label, const CallOrigin& origin);

    mutable std::mutex m_mutex;
    std::vector<AccessGroup> m_groups;
    std::unordered_map<std::string, std::vector<size_t>> m_rules;
};

std::string not_allowed_text(std::string_view name);

}
