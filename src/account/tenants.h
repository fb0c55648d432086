#pragma once

#include "core/json.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::account {

inline constexpr std::string_view kTenantsFileName = "tenants.json";
// Entries of one report beyond this are never looked at.
inline constexpr size_t kMaxReportedOrganizations = 200;

bool prefixed_id_matches(std::string_view text, std::string_view prefix);
bool is_bare_id(std::string_view text);
bool is_user_id(std::string_view text);
bool is_organization_id(std::string_view text);

// One membership as a report gives it; every field may be absent.
struct RawOrganization {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> slug;
    std::optional<std::string> role;
    std::optional<std::string> imageUrl;
};

void from_json(const core::Json& json, RawOrganization& organization);

// One organization of the person, cleaned.
struct OrganizationEntry {
    std::string id;
    std::string name;
    std::optional<std::string> slug;
    std::string role;
    std::optional<std::string> imageUrl;

    bool operator==(const OrganizationEntry&) const = default;
};

// {id, name, slug, role, imageUrl}, null for an absent slug or picture.
core::Json to_json(const OrganizationEntry& entry);

// Drops control characters, keeps the first `limit` characters, trims; empty gives nothing.
std::optional<std::string> clean_org_field(const std::optional<std::string>& text, size_t limit);

// The normalised https address of a picture, or nothing for anything else.
std::optional<std::string> accept_image_url(const std::optional<std::string>& text);

// The first 200 entries cleaned, in order; invalid ids and repeated ids are dropped.
std::vector<OrganizationEntry> organization_entries(const std::vector<RawOrganization>& report);

// A copy of the id when some entry has exactly that id.
std::optional<std::string> find_member_organization(
    const std::optional<std::string>& id, const std::vector<OrganizationEntry>& organizations);

// The organizations of the signed-in person as last reported, and whose they are.
struct TenantDirectory {
    std::optional<std::string> user_id;
    std::vector<OrganizationEntry> organizations;
};

// User id -> the organization last chosen, kept in tenants.json.
using TenantMap = std::map<std::string, std::string>;

// Only valid user ids mapped to valid organization ids; a missing or malformed file is empty.
TenantMap read_tenant_map(std::string_view text);
TenantMap load_tenant_map(const std::filesystem::path& file);
std::string tenant_map_text(const TenantMap& map);

struct TenantMemory {
    std::filesystem::path file;
    TenantMap map;
};

// Records (or, without a valid organization id, forgets) the user's organization and rewrites the
// file when the map changed. The caller holds the memory's lock. The change in memory stays when
// the write throws AppError::file.
void remember_tenant(TenantMemory& memory, const std::string& user_id, const std::optional<std::string>& org_id);

// "This <word> was uploaded to <organization, or your Personal account>. Switch to it to update it."
std::string tenant_mismatch_message(std::string_view word, const std::optional<std::string>& organization_name);

}
