#pragma once

#include "agent/local_mcp_bridge.h"
#include "agent/local_mcp_server.h"
#include "agent/token_store.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::agent {

inline constexpr uint16_t kDefaultMcpPort = 47823;
inline constexpr std::string_view kLocalMcpSettingsFileName = "local-mcp.json";

struct LocalMcpSettings {
    bool enabled { false };
    uint16_t port { kDefaultMcpPort };
};

// Unknown keys are skipped and absent ones take their defaults; `enabled` must be a boolean and
// `port` a plain integer from 0 to 65535. Throws with the reason otherwise.
void from_json(const core::Json& value, LocalMcpSettings& settings);
std::string serialize_local_mcp_settings(const LocalMcpSettings& settings);

// The endpoint's one state object for the whole run. One lock per field.
class LocalMcpState {
public:
    // Stops the server and waits for every request thread, which the bridge and the closed
    // connections let go at once: none of them outlives the application it answers for.
    ~LocalMcpState();

    std::filesystem::path settings_file;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<LocalMcpBridge> bridge;
    std::shared_ptr<McpRequestThreads> request_threads { std::make_shared<McpRequestThreads>() };

    std::mutex server_lock;
    std::optional<LocalMcpServerHandle> server;

    std::mutex error_lock;
    std::optional<std::string> last_error;

    std::mutex settings_lock;
    LocalMcpSettings settings;
};

// What local-mcp.json holds: nothing when it is not one object of the known keys and types, or
// names a port below 1024.
std::optional<LocalMcpSettings> read_local_mcp_settings_text(std::string_view text);

// Reads "local-mcp.json" and "local-mcp-tokens.json" of the folder; never fails, writes nothing.
std::shared_ptr<LocalMcpState> load_local_mcp_state(const std::filesystem::path& folder, MainWindowEmitter emit);

LocalMcpSettings read_local_mcp_settings(LocalMcpState& state);

// The status record the settings screen shows: enabled, port, running, url, error, tokens.
core::Json local_mcp_status_snapshot(LocalMcpState& state);

// Writes the settings, puts them in force and applies them; a server that cannot start shows in
// the status's error and does not fail the call.
core::Json save_local_mcp_settings(LocalMcpState& state, const LocalMcpSettings& settings);

}
