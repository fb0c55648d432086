/*
 * Checks MCP messages against a token's levels on their way to the forwarder and back. A table
 * from tool name to required area levels is built once from the program's JSON text and serves
 * both the call check and the list filter, so a tool without an entry is refused when called and
 * left out when listed. A tools/call is either answered here with an error or passed on, in one
 * case with a changed argument. A tools/list reply is cut down after the forwarder returns it.
 */
#include "agent/tool_permissions.h"
#include "core/strict_json.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace tovrenic::agent {

// Without extern this would define a separate, empty constant private to this source, since
// constants at namespace scope have internal linkage.
extern const std::string_view kToolPermissionsText;

namespace {

// Indexed by the number area_index gives, so the order here must match the order of the areas
// there. Position 4, Screenshots, is also relied on as a fixed number in filter_mcp_message.
constexpr std::array<std::string_view, kAreaCount> kAreaLabels { "Video editing", "Export and render",
    "Sharing and publishing", "Library", "Screenshots", "Guides (SOPs)", "Documentation articles", "Bug reports" };

std::string_view level_label(AreaLevel level)
{
    switch (level) {
    case AreaLevel::None:
        return "None";
    case AreaLevel::Read:
        return "Read";
    case AreaLevel::Edit:
        return "Edit";
    }
    return "None";
}

bool is_tools_method(const Message& message, std::string_view method)
{
    if (!message.is_object())
        return false;
    auto found = message.find("method");
    return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == method;
}

// The value down a path of object members, or nothing when a step is missing or not an object.
const Message* member_path(const Message& message, std::initializer_list<const char*> keys)
{
    const Message* value = &message;
    for (auto* key : keys) {
        if (!value->is_object())
            return nullptr;
        auto found = value->find(key);
        if (found == value->end())
            return nullptr;
        value = &*found;
    }
    return value;
}

// A JSON-RPC message without an id is a notification and gets no answer, so its refusal is silent.
// Otherwise the id goes back unchanged, whatever its type, so that the agent can match the error
// to its request; -32602 is the protocol's code for invalid params. The message must already be
// known to be an object.
ForwardResult refusal(const Message& message, const std::string& text)
{
    auto id = message.find("id");
    if (id == message.end())
        return NoReply {};
    return Message {
        { "error", { { "code", -32602 }, { "message", text } } },
        { "id", *id },
        { "jsonrpc", "2.0" },
    };
}

}

std::optional<Requirement> parse_area_level(const nlohmann::json& element)
{
    if (!element.is_string())
        return std::nullopt;
    const auto& text = element.get_ref<const std::string&>();
    // Splits at the first colon, so "x:read:edit" leaves the level text "read:edit", which matches
    // neither word and is rejected. "none" is rejected too: a requirement for no access would mean
    // nothing.
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    auto level_text = std::string_view(text).substr(colon + 1);
    AreaLevel level;
    if (level_text == "read")
        level = AreaLevel::Read;
    else if (level_text == "edit")
        level = AreaLevel::Edit;
    else
        return std::nullopt;
    auto area = area_index(std::string_view(text).substr(0, colon));
    if (!area)
        return std::nullopt;
    return Requirement { static_cast<uint8_t>(*area), level };
}

ToolPermissionTable build_tool_permission_table(std::string_view text)
{
    auto read = core::parse_json_value(text);
    // Text that does not parse ends the process. Text that parses but has no "tools" object gives
    // an empty table instead, with which every tools/call is refused as unknown.
    if (!read) {
        std::fprintf(stderr, "lib/mcp/tool-permissions.json is valid JSON\n");
        std::abort();
    }
    nlohmann::json document(*read);
    ToolPermissionTable table;
    if (!document.is_object() || !document.contains("tools") || !document["tools"].is_object())
        return table;
    for (const auto& [name, value] : document["tools"].items()) {
        if (!value.is_array() || value.empty())
            continue;
        std::vector<Requirement> requirements;
        for (const auto& element : value) {
            auto requirement = parse_area_level(element);
            // One malformed element drops the whole tool, because keeping the others would demand
            // less than the list asks for. With one valid and one misspelt element the vector ends
            // up empty and the tool gets no entry.
            if (!requirement) {
                requirements.clear();
                break;
            }
            requirements.push_back(*requirement);
        }
        if (!requirements.empty())
            table.emplace(name, std::move(requirements));
    }
    return table;
}

const ToolPermissionTable& tool_permission_table()
{
    // Initialised once even when several threads arrive together, and never changed afterwards, so
    // the returned reference can be read without a lock.
    static const ToolPermissionTable table = build_tool_permission_table(kToolPermissionsText);
    return table;
}

std::optional<Requirement> first_unmet_requirement(const std::vector<Requirement>& requirements, const Levels& levels)
{
    // Every requirement has to hold; the first that fails decides which area the refusal names.
    // The comparison relies on the enumerators rising from None through Read to Edit, so that Edit
    // also meets a Read requirement.
    for (const auto& requirement : requirements)
        if (levels[requirement.area] < requirement.level)
            return requirement;
    return std::nullopt;
}

// An entry without a string name, or with a name the table lacks, counts as not allowed.
bool tool_allowed(const ToolPermissionTable& table, const Levels& levels, const Message& entry)
{
    if (!entry.is_object())
        return false;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string())
        return false;
    auto found = table.find(name->get<std::string>());
    return found != table.end() && !first_unmet_requirement(found->second, levels);
}

// For area 3, needed Read and has None, the text says the call "needs Library: Read, and this
// token has Library: None". The area indexes the label array unchecked, so it must be below
// kAreaCount.
std::string permission_denied_message(std::string_view what, uint8_t area, AreaLevel needed, AreaLevel has)
{
    auto label = std::string(kAreaLabels[area]);
    return "Permission denied: " + std::string(what) + " needs " + label + ": " + std::string(level_label(needed))
        + ", and this token has " + label + ": " + std::string(level_label(has))
        + ". Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.";
}

ForwardResult filter_mcp_message(Message message, const Levels& levels, const Forwarder& forwarder)
{
    return filter_mcp_message(std::move(message), levels, forwarder, tool_permission_table());
}

ForwardResult filter_mcp_message(
    Message message, const Levels& levels, const Forwarder& forwarder, const ToolPermissionTable& table)
{
    if (is_tools_method(message, "tools/call")) {
        auto* name_value = member_path(message, { "params", "name" });
        // A missing or non-string name becomes the empty string, which the refusal below shows as
        // "(none)".
        std::string name = name_value && name_value->is_string() ? name_value->get<std::string>() : std::string();
        auto found = table.find(name);
        if (found == table.end())
            return refusal(message, "Unknown tool: " + (name.empty() ? std::string("(none)") : name));
        if (auto unmet = first_unmet_requirement(found->second, levels))
            return refusal(message, permission_denied_message(name, unmet->area, unmet->level, levels[unmet->area]));
        constexpr uint8_t kScreenshots = 4;
        auto* type = member_path(message, { "params", "arguments", "type" });
        // This depends on an argument, so the table cannot express it: the call has met its listed
        // requirements, yet its type may still ask for images. Without access to Screenshots,
        // "all" is narrowed to "videos" and forwarded, while "images" has nothing left to narrow
        // to and is refused.
        if (name == "list_videos" && levels[kScreenshots] == AreaLevel::None && type && type->is_string()) {
            if (*type == "all")
                message["params"]["arguments"]["type"] = "videos";
            else if (*type == "images")
                return refusal(message,
                    permission_denied_message(
                        "list_videos with type images", kScreenshots, AreaLevel::Read, AreaLevel::None));
        }
    }
    // Worked out before the forwarder call, which moves the message away.
    bool is_list = is_tools_method(message, "tools/list");
    auto result = forwarder(std::move(message), levels);
    auto* reply = std::get_if<Message>(&result);
    if (!is_list || !reply)
        return result;
    // An error reply, or a result without a tools array, has nothing to filter and goes back as it
    // came.
    if (auto* listed = member_path(*reply, { "result", "tools" }); !listed || !listed->is_array())
        return result;
    auto* tools = &(*reply)["result"]["tools"];
    Message kept = Message::array();
    // Allowed entries are moved in their original order into a new array, which then replaces the
    // old one inside the reply; the rest of the result stays untouched.
    for (auto& entry : *tools)
        if (tool_allowed(table, levels, entry))
            kept.push_back(std::move(entry));
    *tools = std::move(kept);
    return result;
}

}
