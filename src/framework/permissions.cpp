#include "framework/permissions.h"

#include "framework/operations.h"

namespace tovrenic::framework {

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
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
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
    auto groups = other.groups();
    std::lock_guard lock(m_mutex);
    m_groups.clear();
    m_rules.clear();
    for (auto& group : groups) {
        m_groups.push_back(std::move(group));
        index_locked(m_groups.size() - 1);
    }
    return *this;
}

void PermissionSet::add_group(AccessGroup group)
{
    std::lock_guard lock(m_mutex);
    m_groups.push_back(std::move(group));
    index_locked(m_groups.size() - 1);
}

void PermissionSet::index_locked(size_t group_index)
{
    for (const auto& grant : m_groups[group_index].grants) {
        if (grant == kFrameworkBasics) {
            for (auto operation : framework_basics())
                m_rules[std::string(operation)].push_back(group_index);
            continue;
        }
        m_rules[grant].push_back(group_index);
    }
}

bool PermissionSet::group_matches(const AccessGroup& group, std::string_view window_label, const CallOrigin& origin)
{
    bool label_matches = false;
    for (const auto& pattern : group.window_patterns)
        label_matches = label_matches || glob_matches(pattern, window_label);
    if (!label_matches)
        return false;
    if (origin.local)
        return group.local;
    for (const auto& pattern : group.remote_url_patterns) {
        if (glob_matches(pattern, origin.url))
            return true;
    }
    return false;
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
    return m_groups;
}

std::string not_allowed_text(std::string_view name)
{
    return "Command " + std::string(name) + " not allowed by ACL";
}

}
