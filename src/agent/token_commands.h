#pragma once

#include "agent/levels.h"
#include "core/json.h"

#include <optional>
#include <string>

namespace tovrenic::agent {

class LocalMcpState;

// A permissions argument: area names to level words; an area not given is none, other keys are
// ignored. Throws with the reason for a value other than the three level words.
Levels permissions_from_argument(const core::Json& value);

// {"token", "status"}; the token text leaves the program only here.
core::Json create_local_mcp_token(LocalMcpState& state, const std::string& name, std::optional<TokenAccess> access,
    std::optional<Levels> permissions);
core::Json rotate_local_mcp_token(LocalMcpState& state, const std::string& id);
core::Json set_local_mcp_token_permissions(LocalMcpState& state, const std::string& id, const Levels& permissions);
core::Json revoke_local_mcp_token(LocalMcpState& state, const std::string& id);

inline constexpr size_t kMaxTokens = 20;

}
