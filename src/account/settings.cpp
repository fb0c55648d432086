/*
 * Reads, checks and writes the cloud settings. Text from the file is read into a node tree whose
 * member list can hold a key twice, so repeats can be refused, and either the object or the array
 * form becomes a Settings. Loading falls back to the defaults as a whole and never mixes them with
 * fields that could be read. from_json is a separate path for values already parsed, and it throws
 * where the file reader returns nothing.
 */
#include "account/settings.h"

#include "config/build_values.h"
#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"

#include <set>

namespace tovrenic::account {

namespace {

using core::JsonNode;

// Looks at this object's own keys only, known or not: two members named x refuse the settings,
// although a single x would be skipped.
bool has_repeated_key(const JsonNode& node)
{
    std::set<std::string_view> keys;
    for (const auto& member : node.members) {
        if (!keys.insert(member.key).second)
            return true;
    }
    return false;
}

std::optional<Settings> settings_from_object(const JsonNode& node)
{
    if (has_repeated_key(node))
        return std::nullopt;
    std::optional<std::string> web;
    std::optional<std::string> convex;
    bool organizations = false;
    for (const auto& member : node.members) {
        if (member.key == "webUrl" || member.key == "convexUrl") {
            if (member.value.kind != JsonNode::Kind::String)
                return std::nullopt;
            (member.key == "webUrl" ? web : convex) = member.value.text;
        } else if (member.key == "organizations") {
            // A null switch is an absent one, as the command reads it: off.
            if (member.value.kind == JsonNode::Kind::Null)
                continue;
            if (member.value.kind != JsonNode::Kind::Boolean)
                return std::nullopt;
            organizations = member.value.boolean;
        }
    }
    // Both addresses must be there, but an empty text counts as present.
    if (!web || !convex)
        return std::nullopt;
    return Settings { *web, *convex, organizations };
}

std::optional<Settings> settings_from_array(const JsonNode& node)
{
    const auto& items = node.items;
    if (items.size() < 2 || items.size() > 3)
        return std::nullopt;
    if (items[0].kind != JsonNode::Kind::String || items[1].kind != JsonNode::Kind::String)
        return std::nullopt;
    if (items.size() == 3 && items[2].kind != JsonNode::Kind::Boolean)
        return std::nullopt;
    // The size test comes first so that items[2] is not read from a two-element array, which gives
    // organizations false.
    return Settings { items[0].text, items[1].text, items.size() == 3 && items[2].boolean };
}

}

Settings default_cloud_settings()
{
    return { std::string(config::kDefaultWebUrl), std::string(config::kDefaultConvexUrl), false };
}

core::Json to_json(const Settings& settings)
{
    return { { "webUrl", settings.webUrl }, { "convexUrl", settings.convexUrl },
        { "organizations", settings.organizations } };
}

void from_json(const core::Json& json, Settings& settings)
{
    settings.webUrl = json.at("webUrl").get<std::string>();
    settings.convexUrl = json.at("convexUrl").get<std::string>();
    auto organizations = json.find("organizations");
    // The value is read only when present and not null, so a number or a text throws instead of
    // passing for on or off.
    settings.organizations = organizations != json.end() && !organizations->is_null() && organizations->get<bool>();
}

std::optional<Settings> read_settings_text(std::string_view text)
{
    try {
        auto node = core::read_json_node(text);
        if (node.kind == JsonNode::Kind::Object)
            return settings_from_object(node);
        if (node.kind == JsonNode::Kind::Array)
            return settings_from_array(node);
    } catch (const core::JsonReadError&) {
    }
    return std::nullopt;
}

Settings load_settings_file(const std::filesystem::path& file)
{
    auto text = core::read_whole_file(file);
    if (!text)
        return default_cloud_settings();
    return read_settings_text(*text).value_or(default_cloud_settings());
}

void write_whole_file(const std::filesystem::path& file, const std::string& text)
{
    // The error code form lets a failed folder creation surface as AppError instead of a
    // filesystem exception; a folder that already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));
    core::write_file_atomic(file, text);
}

}
