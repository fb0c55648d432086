/*
 * Decides which page calls may pass, by matching a call's name, window label and page origin
 * against access groups. Adding a group indexes it: its grants become rules from name to group
 * position, and its remote addresses are parsed once. A check finds the rules for the name, then
 * tests label and origin group by group until one matches. Because the rules hold positions in the
 * group list, replacing or removing a group rebuilds them all. One mutex guards both containers.
 */
#include "framework/permissions.h"

#include "core/url.h"
#include "framework/operations.h"

#include <algorithm>
#include <charconv>

namespace tovrenic::framework {

// Scans without recursion, remembering only the latest star. On a mismatch that star takes in one
// more character and matching resumes behind it: for "a*c" and "abcc" the star grows from nothing
// to "b" and then, as text is left over, to "bc".
bool glob_matches(std::string_view pattern, std::string_view text)
{
    size_t p = 0;
    size_t t = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Once the text is used up, only stars may remain in the pattern, since they can match
    // nothing.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<WebOrigin> parse_web_origin(std::string_view url)
{
    auto parsed = core::parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
        return std::nullopt;
    // The port is filled in, so an https address with and without :443 compares equal.
    return WebOrigin { parsed->scheme, *parsed->host, parsed->port.value_or(*core::default_port(parsed->scheme)) };
}

bool is_loopback_host(std::string_view host)
{
    // Exact names only: "127.evil.example" is an ordinary host name that anyone can point anywhere.
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

bool may_grant_remote(const WebOrigin& origin)
{
    return origin.scheme == "https" || is_loopback_host(origin.host);
}

PermissionSet::PermissionSet(std::vector<AccessGroup> groups)
{
    for (auto& group : groups)
        add_group(std::move(group));
}

PermissionSet::PermissionSet(const PermissionSet& other)
    : PermissionSet(other.groups())
{
}

PermissionSet& PermissionSet::operator=(const PermissionSet& other)
{
    if (this == &other)
        return *this;
    // Copied before locking, so the two sets' mutexes are not held together and crosswise
    // assignments on two threads cannot deadlock.
    auto groups = other.groups();
    std::lock_guard lock(m_mutex);
    m_groups.clear();
    for (auto& group : groups)
        m_groups.push_back({ std::move(group), {} });
    reindex_locked();
    return *this;
}

void PermissionSet::add_group(AccessGroup group)
{
    std::lock_guard lock(m_mutex);
    m_groups.push_back({ std::move(group), {} });
    index_locked(m_groups.size() - 1);
}

void PermissionSet::put_group(AccessGroup group)
{
    std::lock_guard lock(m_mutex);
    auto same = std::find_if(m_groups.begin(), m_groups.end(),
        [&](const Group& existing) { return existing.definition.identifier == group.identifier; });
    if (same == m_groups.end()) {
        m_groups.push_back({ std::move(group), {} });
        index_locked(m_groups.size() - 1);
        return;
    }
    *same = { std::move(group), {} };
    // The old group's grants are still in the rules under this position, so adding the new ones
    // would not be enough.
    reindex_locked();
}

void PermissionSet::remove_group(std::string_view identifier)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_groups, [&](const Group& group) { return group.definition.identifier == identifier; });
    // Erasing shifts the later groups down, which makes the stored positions wrong.
    reindex_locked();
}

void PermissionSet::reindex_locked()
{
    m_rules.clear();
    for (size_t index = 0; index < m_groups.size(); ++index)
        index_locked(index);
}

void PermissionSet::index_locked(size_t group_index)
{
    auto& group = m_groups[group_index];
    group.origins.clear();
    // Addresses that do not parse or may not be granted are dropped without an error; a group left
    // with none matches no remote page.
    for (const auto& address : group.definition.remote_origins) {
        if (auto origin = parse_web_origin(address); origin && may_grant_remote(*origin))
            group.origins.push_back(*origin);
    }
    for (const auto& grant : group.definition.grants) {
        // The basics are expanded here, so a check needs only the operation's own name.
        if (grant == kFrameworkBasics) {
            for (auto operation : framework_basics())
                m_rules[std::string(operation)].push_back(group_index);
            continue;
        }
        m_rules[grant].push_back(group_index);
    }
}

// A group without window patterns matches no window. For local pages only the flag counts, for
// remote ones only the parsed origins.
bool PermissionSet::group_matches(const Group& group, std::string_view window_label, const CallOrigin& origin)
{
    bool label_matches = false;
    for (const auto& pattern : group.definition.window_patterns)
        label_matches = label_matches || glob_matches(pattern, window_label);
    if (!label_matches)
        return false;
    if (origin.local)
        return group.definition.local;
    auto calling = parse_web_origin(origin.url);
    return calling && std::find(group.origins.begin(), group.origins.end(), *calling) != group.origins.end();
}

bool PermissionSet::allows(std::string_view name, std::string_view window_label, const CallOrigin& origin) const
{
    std::lock_guard lock(m_mutex);
    auto rules = m_rules.find(std::string(name));
    if (rules == m_rules.end())
        return false;
    for (auto index : rules->second) {
        if (group_matches(m_groups[index], window_label, origin))
            return true;
    }
    return false;
}

// Looks at the groups, not the rules, so a group without grants still covers its windows.
bool PermissionSet::covers(std::string_view window_label, const CallOrigin& origin) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& group : m_groups) {
        if (group_matches(group, window_label, origin))
            return true;
    }
    return false;
}

std::vector<AccessGroup> PermissionSet::groups() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AccessGroup> groups;
    for (const auto& group : m_groups)
        groups.push_back(group.definition);
    return groups;
}

std::string not_allowed_text(std::string_view name)
{
    return "Command " + std::string(name) + " not allowed by ACL";
}

}
