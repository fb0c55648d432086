/*
 * Reads, checks, saves and reports the settings of the local MCP server. A save goes through file,
 * memory and last error in that order, then lets apply_local_mcp_settings bring the server in line
 * and returns a fresh status. The status snapshot takes its locks one after the other and copies
 * out what it needs, so it never holds two at once.
 */
#include "agent/local_mcp_state.h"

#include "agent/file_rules.h"
#include "cloud/permission_level.h"
#include "core/app_error.h"
#include "core/read_file.h"

#include <algorithm>
#include <stdexcept>

namespace tovrenic::agent {

namespace {

// Shared by the settings file and from_json. It accepts any port up to 65535; the lower limit of
// 1024 is kept by read_local_mcp_settings_text and save_local_mcp_settings.
template<typename JsonValue> LocalMcpSettings read_settings(const JsonValue& value)
{
    if (!value.is_object())
        throw std::invalid_argument("expected an object with `enabled` and `port`");
    LocalMcpSettings settings;
    if (auto found = value.find("enabled"); found != value.end()) {
        if (!found->is_boolean())
            throw std::invalid_argument("`enabled` must be true or false");
        settings.enabled = found->template get<bool>();
    }
    if (auto found = value.find("port"); found != value.end()) {
        // -1, 1.5 and "80" fail the first test. The limit is tested at 64 bits, since 65536 cast
        // to uint16_t would become 0.
        bool in_range = found->is_number_unsigned() && found->template get<uint64_t>() <= 65535;
        if (!in_range)
            throw std::invalid_argument("`port` must be a whole number from 0 to 65535");
        settings.port = static_cast<uint16_t>(found->template get<uint64_t>());
    }
    return settings;
}

LocalMcpSettings settings_from_file(const std::filesystem::path& file)
{
    auto bytes = core::read_whole_file(file);
    if (!bytes)
        return {};
    // A file that is turned down counts as absent: the server is off and the port is 47823.
    return read_local_mcp_settings_text(*bytes).value_or(LocalMcpSettings {});
}

core::Json token_info(const StoredToken& token)
{
    // One member per area, in the areas' order, written compact by the permission level writer.
    cloud::JsonObjectWriter writer;
    auto levels = token_levels(token);
    for (size_t i = 0; i < kAreaCount; ++i) {
        auto level = levels[i] == AreaLevel::Edit ? cloud::AccessLevel::Edit
            : levels[i] == AreaLevel::Read        ? cloud::AccessLevel::Read
                                                  : cloud::AccessLevel::None;
        cloud::write_permission_level_entry(writer, kAreaNames[i], level);
    }
    // The writer puts out the members alone, so the braces are added for the parse.
    auto permissions = core::Json::parse("{" + writer.out + "}");
    core::Json info;
    info["id"] = token.id;
    info["name"] = token.name;
    info["access"] = std::string(access_name(token.access));
    info["permissions"] = std::move(permissions);
    info["prefix"] = token.prefix;
    info["createdAt"] = token.createdAt;
    info["lastUsedAt"] = token.lastUsedAt ? core::Json(*token.lastUsedAt) : core::Json(nullptr);
    return info;
}

}

std::optional<LocalMcpSettings> read_local_mcp_settings_text(std::string_view text)
{
    auto document = core::parse_json_document(text, kStoredFileReading);
    if (!document)
        return std::nullopt;
    try {
        auto settings = read_settings(*document);
        // One bad value drops the whole file, so a port of 80 also discards `enabled`.
        if (settings.port < 1024)
            return std::nullopt;
        return settings;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void from_json(const core::Json& value, LocalMcpSettings& settings)
{
    settings = read_settings(value);
}

std::string serialize_local_mcp_settings(const LocalMcpSettings& settings)
{
    return std::string("{\n  \"enabled\": ") + (settings.enabled ? "true" : "false")
        + ",\n  \"port\": " + std::to_string(settings.port) + "\n}";
}

LocalMcpState::~LocalMcpState()
{
    {
        // The accept thread is joined first, so no new request thread can start while the rest is
        // closed; the lock ends before the wait below.
        std::lock_guard guard(server_lock);
        if (server)
            drop_local_mcp_server_handle(*server);
    }
    if (bridge)
        bridge->close();
    request_threads->end_all();
}

// Starts no server: settings that enable it take effect with the next apply_local_mcp_settings.
std::shared_ptr<LocalMcpState> load_local_mcp_state(const std::filesystem::path& folder, MainWindowEmitter emit)
{
    auto state = std::make_shared<LocalMcpState>();
    state->settings_file = folder / std::string(kLocalMcpSettingsFileName);
    state->settings = settings_from_file(state->settings_file);
    state->tokens = load_token_store(folder / "local-mcp-tokens.json");
    state->bridge = std::make_shared<LocalMcpBridge>(std::move(emit));
    return state;
}

LocalMcpSettings read_local_mcp_settings(LocalMcpState& state)
{
    std::lock_guard guard(state.settings_lock);
    return state.settings;
}

core::Json local_mcp_status_snapshot(LocalMcpState& state)
{
    auto settings = read_local_mcp_settings(state);
    bool running;
    {
        std::lock_guard guard(state.server_lock);
        running = state.server.has_value();
    }
    std::optional<std::string> error;
    {
        std::lock_guard guard(state.error_lock);
        error = state.last_error;
    }
    std::vector<StoredToken> tokens;
    {
        std::lock_guard guard(state.tokens->lock);
        tokens = state.tokens->tokens;
    }
    // Sorts the copy, highest createdAt first; the store keeps its own order.
    std::stable_sort(tokens.begin(), tokens.end(),
        [](const StoredToken& a, const StoredToken& b) { return a.createdAt > b.createdAt; });
    core::Json list = core::Json::array();
    for (const auto& token : tokens)
        list.push_back(token_info(token));
    core::Json status;
    status["enabled"] = settings.enabled;
    status["port"] = settings.port;
    status["running"] = running;
    // Names the port of the settings, also while no server runs.
    status["url"] = "http://127.0.0.1:" + std::to_string(settings.port) + "/mcp";
    status["error"] = error ? core::Json(*error) : core::Json(nullptr);
    status["tokens"] = std::move(list);
    return status;
}

core::Json save_local_mcp_settings(LocalMcpState& state, const LocalMcpSettings& settings)
{
    if (settings.port < 1024)
        throw core::AppError("Choose a port from 1024 to 65535");
    // Written first, so that an exception here leaves the settings in memory and the running
    // server as they were.
    core::write_file_atomic(state.settings_file, serialize_local_mcp_settings(settings), kSecretFile);
    {
        // Released before apply_local_mcp_settings, which takes this lock again; std::mutex is not
        // recursive.
        std::lock_guard guard(state.settings_lock);
        state.settings = settings;
    }
    {
        std::lock_guard guard(state.error_lock);
        // apply_local_mcp_settings returns early when nothing has to change. After a failed start
        // followed by switching the server off, it would leave the old error standing.
        state.last_error.reset();
    }
    apply_local_mcp_settings(state);
    return local_mcp_status_snapshot(state);
}

}
