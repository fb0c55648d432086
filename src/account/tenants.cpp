/*
 * Cleans organization reports and remembers which organization each user last chose. Raw entries
 * pass through organization_entries, which checks ids and cleans the remaining fields, putting a
 * default in place of an unusable name or role. The same id checks guard the tenant map, both when
 * its text is read and when remember_tenant changes it. Each write replaces the whole file with
 * the map in memory, so stored choices have to be loaded before the first change or they are lost.
 */
#include "account/tenants.h"

#include "account/helpers.h"

#include "account/settings.h"
#include "core/read_file.h"
#include "core/text.h"
#include "core/url.h"
#include "core/strict_json.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace tovrenic::account {

namespace {

// Counts the prefix too, leaving 91 characters after user_ and 92 after org_.
constexpr size_t kMaxPrefixedId = 96;
constexpr size_t kNameLimit = 120;
constexpr size_t kRoleLimit = 64;
constexpr size_t kSlugLimit = 120;
// Measured in bytes, while the name, role and slug limits count characters.
constexpr size_t kMaxImageUrl = 2048;

bool all_alphanumeric(std::string_view text)
{
    // The range test keeps the answer to ASCII whatever the locale, and unsigned char keeps
    // negative values away from isalnum. Empty text gives true, so callers check the length
    // themselves.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80 && std::isalnum(c); });
}

// The length in bytes of the UTF-8 sequence that starts with this byte.
size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // The top bits give the length: 0xc3 shifted right by 5 is 0x6, so two bytes. A stray
    // continuation byte falls through to 1, so a scan still moves forward.
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xe)
        return 3;
    if ((lead >> 3) == 0x1e)
        return 4;
    return 1;
}

bool is_control_character(std::string_view character)
{
    auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1)
        return first <= 0x1f || first == 0x7f;
    // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f. The no-break space, 0xc2
    // 0xa0, is just past that range and is kept.
    if (character.size() == 2 && first == 0xc2)
        return static_cast<unsigned char>(character[1]) <= 0x9f;
    return false;
}

}

bool prefixed_id_matches(std::string_view text, std::string_view prefix)
{
    return text.starts_with(prefix) && text.size() > prefix.size() && text.size() <= kMaxPrefixedId
        && all_alphanumeric(text.substr(prefix.size()));
}

bool is_bare_id(std::string_view text)
{
    // An underscore is not alphanumeric, so an org_ id cannot pass as a bare user id. A bare id
    // itself fits both kinds.
    return text.size() >= 16 && text.size() <= 64 && all_alphanumeric(text);
}

bool is_user_id(std::string_view text)
{
    return prefixed_id_matches(text, "user_") || is_bare_id(text);
}

bool is_organization_id(std::string_view text)
{
    return prefixed_id_matches(text, "org_") || is_bare_id(text);
}

void from_json(const core::Json& json, RawOrganization& organization)
{
    organization.id = optional_text(json, "id");
    organization.name = optional_text(json, "name");
    organization.slug = optional_text(json, "slug");
    organization.role = optional_text(json, "role");
    organization.imageUrl = optional_text(json, "imageUrl");
}

core::Json to_json(const OrganizationEntry& entry)
{
    return { { "id", entry.id }, { "name", entry.name }, { "slug", optional_json(entry.slug) }, { "role", entry.role },
        { "imageUrl", optional_json(entry.imageUrl) } };
}

std::optional<std::string> clean_org_field(const std::optional<std::string>& text, size_t limit)
{
    if (!text)
        return std::nullopt;
    std::string kept;
    size_t characters = 0;
    for (size_t at = 0; at < text->size() && characters < limit;) {
        // A sequence cut off by the end of the text is shortened to the bytes that are left.
        auto length = std::min(sequence_length(static_cast<unsigned char>((*text)[at])), text->size() - at);
        auto character = std::string_view(*text).substr(at, length);
        at += length;
        // Skipped before counting, so control characters use up none of the limit.
        if (is_control_character(character))
            continue;
        kept += character;
        ++characters;
    }
    // Trimming follows the cut, so leading spaces do use up the limit: two spaces and then ab,
    // with a limit of 3, give just a.
    auto trimmed = core::trim_white_space(kept);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> accept_image_url(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    // Only a clean https address: one a browser would have to repair is refused. The text is kept
    // as the site wrote it.
    auto kept = std::string(core::trim_white_space(*text));
    auto url = core::parse_url(kept);
    if (!url || url->scheme != "https" || url->had_validation_error || kept.size() > kMaxImageUrl)
        return std::nullopt;
    return kept;
}

std::vector<OrganizationEntry> organization_entries(const std::vector<RawOrganization>& report)
{
    std::vector<OrganizationEntry> entries;
    std::set<std::string> taken;
    // The cap applies to positions in the report, so rejected entries use it up too.
    auto count = std::min(report.size(), kMaxReportedOrganizations);
    for (size_t index = 0; index < count; ++index) {
        const auto& raw = report[index];
        // An id is recorded only after it passes the check, and the first entry with that id wins.
        if (!raw.id || !is_organization_id(*raw.id) || !taken.insert(*raw.id).second)
            continue;
        entries.push_back({ *raw.id, clean_org_field(raw.name, kNameLimit).value_or("Organization"),
            clean_org_field(raw.slug, kSlugLimit), clean_org_field(raw.role, kRoleLimit).value_or("org:member"),
            accept_image_url(raw.imageUrl) });
    }
    return entries;
}

std::optional<std::string> find_member_organization(
    const std::optional<std::string>& id, const std::vector<OrganizationEntry>& organizations)
{
    if (!id)
        return std::nullopt;
    auto found = std::find_if(
        organizations.begin(), organizations.end(), [&](const OrganizationEntry& entry) { return entry.id == *id; });
    if (found == organizations.end())
        return std::nullopt;
    return *id;
}

TenantMap read_tenant_map(std::string_view text)
{
    auto json = core::parse_json_value(text).value_or(nullptr);
    if (!json.is_object())
        return {};
    TenantMap map;
    for (const auto& [user, org] : json.items()) {
        // A value that is not text voids the whole map, while a badly formed id below drops only
        // its own entry.
        if (!org.is_string())
            return {};
        map[user] = org.get<std::string>();
    }
    std::erase_if(map, [](const auto& entry) { return !is_user_id(entry.first) || !is_organization_id(entry.second); });
    return map;
}

TenantMap load_tenant_map(const std::filesystem::path& file)
{
    auto text = core::read_whole_file(file);
    return text ? read_tenant_map(*text) : TenantMap {};
}

std::string tenant_map_text(const TenantMap& map)
{
    if (map.empty())
        return "{}";
    core::Json json = core::Json::object();
    for (const auto& [user, org] : map)
        json[user] = org;
    return core::to_pretty_json(json);
}

void remember_tenant(TenantMemory& memory, const std::string& user_id, const std::optional<std::string>& org_id)
{
    if (!is_user_id(user_id))
        return;
    // An invalid organization id is treated like none and takes the erasing branch.
    if (org_id && is_organization_id(*org_id)) {
        // try_emplace leaves an existing entry alone, so the old choice can be compared and an
        // unchanged one skips the write.
        auto [entry, added] = memory.map.try_emplace(user_id, *org_id);
        if (!added && entry->second == *org_id)
            return;
        entry->second = *org_id;
    } else if (memory.map.erase(user_id) == 0) {
        // Nothing was remembered for this user, so there is no change to write.
        return;
    }
    write_whole_file(memory.file, tenant_map_text(memory.map));
}

std::string tenant_mismatch_message(std::string_view word, const std::optional<std::string>& organization_name)
{
    return "This " + std::string(word) + " was uploaded to " + organization_name.value_or("your Personal account")
        + ". Switch to it to update it.";
}

}
