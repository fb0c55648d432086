/*
 * Lets the page run cloud calls by name, but just those listed in the agent tables. A body finds
 * the entry for the "call" argument first, then passes it on with the Cloud state and the optional
 * "args". Media, document and bug calls differ only in their table and share one registration
 * helper; enhance calls also need the library and an id. Two further commands fetch a document
 * image and write an export.
 */
#include "shell/commands/command_areas.h"

#include "account/cloud.h"
#include "agent/cloud_calls.h"
#include "agent/doc_files.h"
#include "core/encoding.h"
#include "library/library.h"
#include "shell/commands/command_support.h"

#include <span>

namespace tovrenic::shell {

namespace {

std::shared_ptr<account::Cloud> cloud_of(CommandCall& call)
{
    return call.state<account::Cloud>("cloud");
}

// The entry named by `call`; an unknown name is the command's argument error, before any traffic.
const agent::CallSpec& named_call(CommandCall& call, std::span<const agent::CallSpec> table)
{
    const auto& name = call.text("call");
    const auto* spec = agent::find_call(table, name);
    if (!spec)
        throw call.argument_error("call", agent::unknown_call_text(table, name));
    return *spec;
}

// Absent arguments become a default-constructed Json, so the call functions receive a value either
// way.
core::Json call_args(CommandCall& call)
{
    auto args = call.optional_json("args");
    return args ? *args : core::Json();
}

void add_reply_call(CommandBodies& bodies, std::string_view command, std::span<const agent::CallSpec> table)
{
    // Capturing the span copies the view and not the entries, so the table must live as long as
    // the registered body. The reference from named_call points into that same table.
    bodies.add(command, [table](CommandCall& call) -> CommandResult {
        const auto& spec = named_call(call, table);
        return agent::call_with_reply(*cloud_of(call), spec, call_args(call));
    });
}

}

void add_agent_cloud_commands(CommandBodies& bodies)
{
    bodies.add("enhance_call", [](CommandCall& call) -> CommandResult {
        const auto& spec = named_call(call, agent::enhance_calls());
        return agent::enhance_call(
            *call.state<library::Library>("library"), *cloud_of(call), call.text("id"), spec, call_args(call));
    });
    add_reply_call(bodies, "media_cloud_call", agent::media_calls());
    add_reply_call(bodies, "doc_cloud_call", agent::doc_calls());
    add_reply_call(bodies, "bug_cloud_call", agent::bug_calls());
    bodies.add("doc_fetch_image", [](CommandCall& call) -> CommandResult {
        auto bytes = agent::fetch_doc_image(cloud_of(call)->http_client, call.text("url"));
        // Replies with raw bytes instead of JSON.
        return framework::Bytes(bytes.begin(), bytes.end());
    });
    bodies.add("write_doc_export", [](CommandCall& call) -> CommandResult {
        auto path = agent::write_doc_export(
            call.state<library::Library>("library")->root(), request_body(call), request_headers(call));
        // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so the reply can
        // differ from the path on disk in such a case.
        return core::Json(core::to_valid_utf8(path.string()));
    });
}

}
