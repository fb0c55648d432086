#pragma once

#include <span>
#include <string_view>

namespace tovrenic::agent {

// The MCP protocol versions the endpoint speaks, newest first. Generated at build time from
// src/config/mcp-protocol-versions.json, the same file the page answers `initialize` from.
std::span<const std::string_view> protocol_versions();

}
