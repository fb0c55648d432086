/*
 * Registers the commands for local MCP settings and tokens, for agent edits with their history,
 * and for the traffic between the page and the MCP bridge. The bodies read and convert arguments,
 * then leave the work to the agent functions, using the LocalMcpState or the Library held as
 * application state. Saving, undoing and restoring also receive an emitter that reaches all pages.
 * The small converters at the top turn bad values into argument errors that name the argument.
 */
#include "shell/commands/command_areas.h"

#include "agent/agent_edits.h"
#include "agent/local_mcp_state.h"
#include "agent/token_commands.h"
#include "library/library.h"
#include "shell/commands/command_support.h"

#include <stdexcept>

namespace tovrenic::shell {

namespace {

using agent::LocalMcpState;

std::shared_ptr<LocalMcpState> mcp_of(CommandCall& call)
{
    return call.state<LocalMcpState>("mcp");
}

std::shared_ptr<library::Library> library_of(CommandCall& call)
{
    return call.state<library::Library>("library");
}

// Copies the elements in list order; an empty list gives an empty vector.
std::vector<library::Document> documents(const core::Json& list)
{
    return std::vector<library::Document>(list.begin(), list.end());
}

// The view borrows the caller's string, so the optional passed in must outlive the result. That is
// why the bodies below keep version_id in a local variable.
std::optional<std::string_view> version_argument(const std::optional<std::string>& version_id)
{
    if (!version_id)
        return std::nullopt;
    return std::string_view(*version_id);
}

// Restates a std::invalid_argument from the parser as an error of the "permissions" argument;
// other exceptions pass through unchanged.
agent::Levels permissions_argument(CommandCall& call, const core::Json& value)
{
    try {
        return agent::permissions_from_argument(value);
    } catch (const std::invalid_argument& error) {
        throw call.argument_error("permissions", error.what());
    }
}

// Absent text gives nullopt, which is not an error. An unknown word is refused: "admin" fails with
// "unknown variant `admin`, expected `read` or `edit`".
std::optional<agent::TokenAccess> access_argument(CommandCall& call)
{
    auto text = call.optional_text("access");
    if (!text)
        return std::nullopt;
    auto access = agent::parse_access(*text);
    if (!access)
        throw call.argument_error("access", "unknown variant `" + *text + "`, expected `read` or `edit`");
    return access;
}

}

void add_agent_commands(CommandBodies& bodies)
{
    bodies.add("local_mcp_status",
        [](CommandCall& call) -> CommandResult { return agent::local_mcp_status_snapshot(*mcp_of(call)); });
    bodies.add("save_local_mcp_settings", [](CommandCall& call) -> CommandResult {
        return agent::save_local_mcp_settings(*mcp_of(call), call.record<agent::LocalMcpSettings>("settings"));
    });
    bodies.add("create_local_mcp_token", [](CommandCall& call) -> CommandResult {
        // Access is checked before permissions, so it is the one reported when both are wrong.
        // Either may be absent, and the empty optional is then passed on.
        auto access = access_argument(call);
        std::optional<agent::Levels> permissions;
        if (auto value = call.optional_json("permissions"))
            permissions = permissions_argument(call, *value);
        return agent::create_local_mcp_token(*mcp_of(call), call.text("name"), access, permissions);
    });
    bodies.add("rotate_local_mcp_token", [](CommandCall& call) -> CommandResult {
        return agent::rotate_local_mcp_token(*mcp_of(call), call.text("id"));
    });
    bodies.add("set_local_mcp_token_permissions", [](CommandCall& call) -> CommandResult {
        // Required here, unlike when a token is created. Parsing it first refuses a bad value
        // before the token is touched.
        auto permissions = permissions_argument(call, call.json("permissions"));
        return agent::set_local_mcp_token_permissions(*mcp_of(call), call.text("id"), permissions);
    });
    bodies.add("revoke_local_mcp_token", [](CommandCall& call) -> CommandResult {
        return agent::revoke_local_mcp_token(*mcp_of(call), call.text("id"));
    });
    bodies.add("agent_save_edits", [](CommandCall& call) -> CommandResult {
        auto version_id = call.optional_text("versionId");
        // C++ leaves the evaluation order of these arguments open, so when several are bad it is
        // not fixed which one is reported.
        return agent::agent_save_edits_command(*library_of(call), emit_to_all(call.app()), call.text("id"),
            call.u64("expectedRevision"), library::Document(call.json("editState")),
            documents(call.list("zoomEffects")), call.text("summary"), version_argument(version_id));
    });
    bodies.add("agent_history", [](CommandCall& call) -> CommandResult {
        auto version_id = call.optional_text("versionId");
        return agent::agent_history_listing(*library_of(call), call.text("id"), version_argument(version_id));
    });
    bodies.add("agent_undo", [](CommandCall& call) -> CommandResult {
        auto version_id = call.optional_text("versionId");
        return agent::agent_undo_command(
            *library_of(call), emit_to_all(call.app()), call.text("id"), version_argument(version_id));
    });
    bodies.add("agent_restore", [](CommandCall& call) -> CommandResult {
        auto version_id = call.optional_text("versionId");
        // The expected revision may be left out here, while agent_save_edits requires it.
        return agent::agent_restore_command(*library_of(call), emit_to_all(call.app()), call.text("id"),
            call.text("snapshotId"), call.optional_u64("expectedRevision"), version_argument(version_id));
    });
    bodies.add("local_mcp_host_starting", [](CommandCall& call) -> CommandResult {
        mcp_of(call)->bridge->host_starting();
        return nullptr;
    });
    bodies.add("local_mcp_host_ready", [](CommandCall& call) -> CommandResult {
        mcp_of(call)->bridge->host_ready();
        return nullptr;
    });
    bodies.add("local_mcp_respond", [](CommandCall& call) -> CommandResult {
        std::optional<agent::Message> response;
        // An absent response and a JSON null both leave the optional empty. The null test must
        // come second, since it reads through the optional.
        if (auto value = call.optional_json("response"); value && !value->is_null())
            response = agent::Message(*value);
        // The bridge is told even when the response is empty, so the request id still gets its
        // answer.
        mcp_of(call)->bridge->respond(call.u64("requestId"), std::move(response));
        return nullptr;
    });
}

}
