#pragma once

#include "agent/forward_result.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrenic::agent {

struct Requirement {
    uint8_t area;
    AreaLevel level;
};

// Tool name (exact, case-sensitive) to its non-empty requirements in file order.
using ToolPermissionTable = std::unordered_map<std::string, std::vector<Requirement>>;

// The table built into the program (src/config/tool-permissions.json), built on first use.
const ToolPermissionTable& tool_permission_table();

// Builds a table from a table file's text; tools with a malformed or empty requirement list are left out.
ToolPermissionTable build_tool_permission_table(std::string_view text);

// "<area>:<level>" with one of the eight area names and level read or edit.
std::optional<Requirement> parse_area_level(const nlohmann::json& element);

std::optional<Requirement> first_unmet_requirement(const std::vector<Requirement>& requirements, const Levels& levels);
bool tool_allowed(const ToolPermissionTable& table, const Levels& levels, const Message& entry);
std::string permission_denied_message(std::string_view what, uint8_t area, AreaLevel needed, AreaLevel has);

// Refuses or narrows tool calls the token may not make, answering the agent itself, and filters
// the tools/list answer; everything else goes to the forwarder unchanged.
ForwardResult filter_mcp_message(Message message, const Levels& levels, const Forwarder& forwarder);
ForwardResult filter_mcp_message(
    Message message, const Levels& levels, const Forwarder& forwarder, const ToolPermissionTable& table);

}
