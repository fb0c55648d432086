/*
 * Checks the gate between an agent's messages and the main window. Each test passes a message and
 * a token's levels to filter_mcp_message, together with a forwarder that records what gets
 * through. The returned result shows a refusal or the reply, and the recorded list shows whether
 * the message was forwarded and in what form. The table tests cover the requirements that the gate
 * looks up for each tool.
 */
#include "agent/tool_permissions.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrenic::agent {
namespace {

// Stands in for the main window: records what reached it and answers with a fixed reply.
struct RecordingForwarder {
    std::vector<Message> seen;
    // Returned as a copy on each call, so one recorder can serve several calls, and a test may
    // replace the answer between them.
    ForwardResult answer { Message { { "result", "ok" } } };

    Forwarder forwarder()
    {
        // Captures this, so the recorder must outlive the forwarder it hands out.
        return [this](Message message, const Levels&) {
            seen.push_back(std::move(message));
            return answer;
        };
    }
};

Levels with(std::initializer_list<std::pair<const char*, AreaLevel>> set)
{
    auto levels = uniform_levels(AreaLevel::None);
    // The index is dereferenced unchecked, so the names given must be known areas.
    for (auto [area, level] : set)
        levels[*area_index(area)] = level;
    return levels;
}

Message call(const Message& params)
{
    return { { "jsonrpc", "2.0" }, { "id", 7 }, { "method", "tools/call" }, { "params", params } };
}

// Returns a marker when the result is no error, so that a message let through by mistake fails the
// caller's comparison with a readable text. The code checked is JSON-RPC's "invalid params".
std::string refusal_text(const ForwardResult& result)
{
    auto* reply = std::get_if<Message>(&result);
    if (!reply || !reply->contains("error"))
        return "(not refused)";
    EXPECT_EQ((*reply)["error"]["code"], -32602);
    return (*reply)["error"]["message"];
}

TEST(ToolPermissionTable, HoldsEveryShippedTool)
{
    // Adding or removing a shipped tool means changing this number.
    EXPECT_EQ(tool_permission_table().size(), 105u);
    // The order of the two requirements matters, because a refusal names the first one that is not
    // met.
    const auto& upload = tool_permission_table().at("sop_upload");
    ASSERT_EQ(upload.size(), 2u);
    EXPECT_EQ(upload[0].area, *area_index("sharing"));
    EXPECT_EQ(upload[1].level, AreaLevel::Read);
}

TEST(ToolPermissionTable, LeavesOutToolsWithAMalformedRequirement)
{
    // One malformed entry drops the whole tool, as "later_bad" shows with its valid first entry.
    // Keeping only the readable part would let the tool run with fewer requirements than were
    // listed. Matching is exact about case and spaces, and an empty list is left out as well.
    auto table = build_tool_permission_table(R"({"tools": {
        "ok": ["docs:read", "bugs:edit"], "none_level": ["docs:none"], "capital": ["Docs:read"],
        "no_colon": ["docsread"], "empty": [], "padded": ["docs:read "], "not_text": [3],
        "not_list": "docs:read", "later_bad": ["docs:read", "bugs:Edit"]}})");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.contains("ok"));
    // Without a "tools" key the table is empty instead of an error.
    EXPECT_TRUE(build_tool_permission_table(R"({"areas": []})").empty());
}

struct RefusalCase {
    const char* what;
    Message params;
    Levels levels;
    std::string refusal;
};

TEST(PermissionGate, RefusesUnknownToolsAndUnmetRequirementsWithoutForwarding)
{
    const std::string ask
        = ". Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.";
    // The unknown-tool cases use Edit everywhere, so missing levels cannot be the reason for the
    // refusal. For list_videos the Library requirement is checked before the one that type images
    // adds: with no levels the text names Library, and with Library at Read it names Screenshots.
    const RefusalCase cases[] = {
        { "no params", nullptr, uniform_levels(AreaLevel::Edit), "Unknown tool: (none)" },
        { "empty name", { { "name", "" } }, uniform_levels(AreaLevel::Edit), "Unknown tool: (none)" },
        { "name not text", { { "name", 5 } }, uniform_levels(AreaLevel::Edit), "Unknown tool: (none)" },
        { "other case", { { "name", "Get_Video" } }, uniform_levels(AreaLevel::Edit), "Unknown tool: Get_Video" },
        { "read for edit", { { "name", "doc_save_draft" } }, with({ { "docs", AreaLevel::Read } }),
            "Permission denied: doc_save_draft needs Documentation articles: Edit, and this token has Documentation "
            "articles: Read"
                + ask },
        { "first requirement named", { { "name", "sop_upload" } }, uniform_levels(AreaLevel::None),
            "Permission denied: sop_upload needs Sharing and publishing: Edit, and this token has Sharing and "
            "publishing: None"
                + ask },
        { "second requirement", { { "name", "sop_upload" } }, with({ { "sharing", AreaLevel::Edit } }),
            "Permission denied: sop_upload needs Guides (SOPs): Read, and this token has Guides (SOPs): None" + ask },
        { "library before type", { { "name", "list_videos" }, { "arguments", { { "type", "images" } } } },
            uniform_levels(AreaLevel::None),
            "Permission denied: list_videos needs Library: Read, and this token has Library: None" + ask },
        { "images without screenshots", { { "name", "list_videos" }, { "arguments", { { "type", "images" } } } },
            with({ { "library", AreaLevel::Read } }),
            "Permission denied: list_videos with type images needs Screenshots: Read, and this token has Screenshots: "
            "None"
                + ask },
    };
    for (const auto& test : cases) {
        RecordingForwarder page;
        auto result = filter_mcp_message(call(test.params), test.levels, page.forwarder());
        EXPECT_EQ(refusal_text(result), test.refusal) << test.what;
        // The text alone would not show that the tool was also run, so the recorder must be empty
        // too.
        EXPECT_TRUE(page.seen.empty()) << test.what;
    }
}

TEST(PermissionGate, ARefusedNotificationGetsNoReplyButANullIdIsAnswered)
{
    RecordingForwarder page;
    auto notification = call({ { "name", "nope" } });
    // Without an id the message is a JSON-RPC notification, which must not be answered even when
    // it is refused.
    notification.erase("id");
    EXPECT_TRUE(std::holds_alternative<NoReply>(filter_mcp_message(notification, {}, page.forwarder())));
    auto null_id = call({ { "name", "nope" } });
    // A null id still counts as present, so the refusal is sent and carries the null back.
    null_id["id"] = nullptr;
    auto reply = std::get<Message>(filter_mcp_message(null_id, {}, page.forwarder()));
    EXPECT_EQ(reply.dump(), R"({"error":{"code":-32602,"message":"Unknown tool: nope"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_TRUE(page.seen.empty());
}

struct ListVideosCase {
    Message arguments;
    AreaLevel screenshots;
    Message reaches;
};

TEST(PermissionGate, NarrowsListVideosForTokensWithoutScreenshots)
{
    // Only "all" without Screenshots is rewritten, to "videos". Missing arguments stay missing
    // instead of gaining a type, and Read on Screenshots is enough to leave "all" and "images"
    // alone.
    const ListVideosCase cases[] = {
        { { { "type", "all" } }, AreaLevel::None, { { "type", "videos" } } },
        { { { "type", "videos" } }, AreaLevel::None, { { "type", "videos" } } },
        { Message::object(), AreaLevel::None, Message::object() },
        { { { "type", "all" } }, AreaLevel::Read, { { "type", "all" } } },
        { { { "type", "images" } }, AreaLevel::Edit, { { "type", "images" } } },
    };
    for (const auto& test : cases) {
        RecordingForwarder page;
        auto levels = with({ { "library", AreaLevel::Read }, { "screenshots", test.screenshots } });
        filter_mcp_message(
            call({ { "name", "list_videos" }, { "arguments", test.arguments } }), levels, page.forwarder());
        ASSERT_EQ(page.seen.size(), 1u) << test.arguments.dump();
        EXPECT_EQ(page.seen[0]["params"]["arguments"], test.reaches) << test.arguments.dump();
    }
}

TEST(PermissionGate, EditMeetsAReadRequirementAndTheReplyPassesUnchanged)
{
    RecordingForwarder page;
    // Levels are ordered, so Edit satisfies a tool that asks for Read in the same area.
    auto result = filter_mcp_message(
        call({ { "name", "get_video" } }), with({ { "editing", AreaLevel::Edit } }), page.forwarder());
    EXPECT_EQ(std::get<Message>(result), Message({ { "result", "ok" } }));
    EXPECT_EQ(page.seen.size(), 1u);
}

TEST(PermissionGate, FiltersTheToolListToWhatTheTokenMayUse)
{
    RecordingForwarder page;
    // Besides three known tools the list holds one that is not in the table and one entry without
    // a name. Both must go, whatever the levels are.
    page.answer = Message { { "jsonrpc", "2.0" }, { "id", 1 },
        { "result",
            { { "tools",
                { { { "name", "get_video" } }, { { "name", "cut_range" } }, { { "name", "made_up" } }, { { "x", 1 } },
                    { { "name", "list_screenshots" } } } } } } };
    Message list = { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/list" } };
    // With editing at Read, get_video stays and cut_range, which needs Edit, is removed.
    auto reply = std::get<Message>(filter_mcp_message(
        list, with({ { "editing", AreaLevel::Read }, { "screenshots", AreaLevel::Edit } }), page.forwarder()));
    EXPECT_EQ(reply["result"]["tools"].dump(), R"([{"name":"get_video"},{"name":"list_screenshots"}])");

    auto everything = std::get<Message>(filter_mcp_message(list, uniform_levels(AreaLevel::Edit), page.forwarder()));
    EXPECT_EQ(everything["result"]["tools"].dump(),
        R"([{"name":"get_video"},{"name":"cut_range"},{"name":"list_screenshots"}])");

    // A reply without a tool list has nothing to filter and comes back unchanged, even for a token
    // with no levels set.
    page.answer = Message { { "error", { { "code", -1 } } } };
    EXPECT_EQ(std::get<Message>(filter_mcp_message(list, {}, page.forwarder())), std::get<Message>(page.answer));
}

TEST(PermissionGate, PassesForwardingFailuresAndShapelessMessagesOn)
{
    RecordingForwarder page;
    // A failure to forward is handed back as it is, not turned into a JSON-RPC error.
    page.answer = ForwardFailure { "Tovrenic is busy" };
    auto result = filter_mcp_message(Message { { "method", 5 } }, {}, page.forwarder());
    EXPECT_EQ(std::get<ForwardFailure>(result).text, "Tovrenic is busy");
    // A method that is not text and a message that is not an object are both forwarded, so the
    // gate must look at their shape without throwing.
    filter_mcp_message(Message("text"), {}, page.forwarder());
    EXPECT_EQ(page.seen.size(), 2u);
}

}
}
