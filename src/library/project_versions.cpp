/*
 * Keeps the rules for a project's named versions: which ids are accepted, how a name is cleaned,
 * how a version is found and what a cloud sync is told about them. The main edit is not an element
 * of the versions vector, so a caller has to sort it out before a lookup, as the publishing code
 * does with is_main_version. The functions work on the values they are given and touch neither
 * files nor the library's lock.
 */
#include "library/project_versions.h"

#include "core/app_error.h"
#include "core/text.h"
#include "library/documents.h"

#include <algorithm>

namespace tovrenic::library {

namespace {

constexpr size_t kMaxVersionNameLength = 80;

// One search for both public overloads: the deduced type carries the vector's constness over to
// the returned reference. That reference is good until the vector is resized.
template<typename Versions> auto& find_version(Versions& versions, std::string_view id)
{
    auto found = std::find_if(versions.begin(), versions.end(), [&](auto& version) { return version.id == id; });
    if (found == versions.end())
        throw core::AppError(version_not_found_message(id));
    return *found;
}

}

std::string version_not_found_message(std::string_view id)
{
    return "Version not found: " + std::string(id) + ". list_versions lists this project's versions.";
}

bool is_valid_version_id(std::string_view id)
{
    if (id == kMainVersionId)
        return true;
    // The sizes count the "v-" too: "v-abc123" has 8 characters and passes, "v-abc12" has 7 and
    // fails. Ids become folder names under versions/, and this alphabet has no slash or dot.
    if (id.size() < 8 || id.size() > 26 || !id.starts_with("v-"))
        return false;
    return std::all_of(
        id.begin() + 2, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::string clean_version_name(std::string_view name, std::string_view fallback)
{
    std::string joined;
    // Splitting and joining again trims and collapses in one step: "  My   cut " becomes "My cut".
    // A name of white space alone gives no pieces and ends at the fallback, which is returned as
    // given.
    for (auto piece : core::split_at_white_space(name)) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    auto cleaned = core::cut_to_characters(joined, kMaxVersionNameLength);
    if (cleaned.empty())
        return std::string(fallback);
    return cleaned;
}

ProjectVersion& find_project_version(std::vector<ProjectVersion>& versions, std::string_view id)
{
    return find_version(versions, id);
}

const ProjectVersion& find_project_version(const std::vector<ProjectVersion>& versions, std::string_view id)
{
    return find_version(versions, id);
}

std::optional<Document> check_version_settings(std::optional<Document> value)
{
    if (!value || value->is_null())
        return std::nullopt;
    // The size is measured for objects only, and exactly 16,384 bytes still pass.
    if (!value->is_object() || compact_document_text(*value).size() > kMaxVersionSettingsBytes)
        throw core::AppError("Invalid version settings");
    return value;
}

std::optional<core::Json> build_sync_versions(const Project& project)
{
    // Any one of the three is enough for a block. A renamed main edit without versions gives one
    // with an empty versions array.
    if (project.versions.empty() && !project.default_version_id && !project.main_version_name)
        return std::nullopt;
    auto entries = core::Json::array();
    for (auto& version : project.versions) {
        // A version without an object as its edit state is left out of the array, while the block
        // itself is still built.
        if (!version.edit_state || !version.edit_state->is_object())
            continue;
        core::Json entry = core::Json::object();
        entry["versionId"] = version.id;
        entry["name"] = version.name;
        entry["kind"] = version.kind;
        entry["order"] = version.order;
        entry["editState"] = core::Json(*version.edit_state);
        auto zoom_effects = core::Json::array();
        for (auto& effect : version.zoom_effects)
            zoom_effects.push_back(core::Json(effect));
        entry["zoomEffects"] = zoom_effects;
        if (version.title)
            entry["title"] = *version.title;
        if (version.web_revision)
            entry["baseRevision"] = *version.web_revision;
        entries.push_back(entry);
    }
    core::Json block = core::Json::object();
    block["versions"] = entries;
    block["defaultVersionId"] = project.default_version_id.value_or(std::string(kMainVersionId));
    if (project.main_version_name)
        block["mainVersionName"] = *project.main_version_name;
    return block;
}

}
