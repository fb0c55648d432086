/*
 * Checks which windows may call which commands, and what a caller is told when a call is turned
 * down. The fixture starts an app from the generated context without a setup step, so these tests
 * mostly look at answers given before a command body runs. Each call names its window label,
 * passes through the app's permission check, then the dispatcher's argument decoding, and comes
 * back through a promise. A last test needs no app and compares the command table with the
 * permission groups.
 */
#include "../../framework/test_support.h"

#include "config/app_context.h"
#include "config/permission_lists.h"
#include "framework/operations.h"
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

class CommandAccess : public ::testing::Test {
protected:
    // Both callbacks hold their own shared pointer to the dispatcher, so lookup and dispatch use
    // the same table for as long as the app keeps them.
    CommandAccess()
        : m_dispatcher(std::make_shared<Dispatcher>(make_dispatcher()))
        , m_app(config::generate_context(), [d = m_dispatcher](framework::Invoke& invoke) { return d->dispatch(invoke); },
              [d = m_dispatcher](std::string_view name) { return d->knows(name); })
    {
    }

    framework::InvokeResponse call(const std::string& label, const std::string& command, framework::Payload payload)
    {
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = std::move(payload);
        call.window_label = label;
        call.origin = framework::CallOrigin { true, {} };
        call.invoke_key = m_app.app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app.app().handle_call(std::move(call));
        // Blocks until the app replies, whether the refusal comes at once or a body answers from
        // another thread.
        return promise->get_future().get();
    }

    std::string error(const std::string& label, const std::string& command, framework::Payload payload = {})
    {
        auto response = call(label, command, std::move(payload));
        auto* failure = std::get_if<framework::InvokeError>(&response);
        return failure ? failure->message : "(no error)";
    }

    std::shared_ptr<Dispatcher> m_dispatcher;
    framework::test_support::RunningApp m_app;
};

// The label decides the outcome: the same start_recording call is refused for capture-stack but
// gets past the permission check for recorder.
TEST_F(CommandAccess, RefusesWhatTheWindowMayNotCallWithTheAclText)
{
    EXPECT_EQ(error("capture-stack", "start_recording"), "Command start_recording not allowed by ACL");
    // The missing options key is deliberate. An argument error proves that recorder was allowed
    // through, and no recording starts.
    EXPECT_EQ(error("recorder", "start_recording"),
        "invalid args `options` for command `start_recording`: command start_recording missing required key options");
    EXPECT_EQ(error("recording-mask-1", "platform_info"), "Command platform_info not allowed by ACL");
    // Built-in framework operations go through the same permission check as the shell's own
    // commands.
    EXPECT_EQ(error("recording-mask-1", std::string(framework::op::kEventListen), framework::Payload(core::Json { { "event", "x" } })),
        "Command framework:event.listen not allowed by ACL");
    EXPECT_EQ(error("area-picker-7", "show_main"), "Command show_main not allowed by ACL");
    // Even main is refused here, and the payload does not change that, since the answer is about
    // permission and not arguments.
    EXPECT_EQ(error("main", "auth_token_ready", framework::Payload(core::Json { { "reply", core::Json::object() } })),
        "Command auth_token_ready not allowed by ACL");
    // The allowed case: capture-stack was refused start_recording above, yet its platform_info
    // call reaches the body and returns JSON.
    auto info = call("capture-stack", "platform_info", {});
    EXPECT_EQ(std::get<core::Json>(info)["os"], "linux");
}

// Main may call these commands, so what comes back is the decoder's text. Each payload has one
// fault, and the message names the argument, the command and the reason.
TEST_F(CommandAccess, AnswersInvalidArgumentsBeforeTheBody)
{
    EXPECT_EQ(error("main", "get_project", framework::Payload(framework::Bytes { 1, 2, 3 })),
        "invalid args `id` for command `get_project`: command get_project expected a value for key id but the IPC call "
        "used a bytes payload");
    EXPECT_EQ(error("main", "get_project", framework::Payload(core::Json::object())),
        "invalid args `id` for command `get_project`: command get_project missing required key id");
    EXPECT_EQ(error("main", "get_project", framework::Payload(core::Json { { "id", 5 } })),
        "invalid args `id` for command `get_project`: invalid type: integer `5`, expected a string");
    // A negative integer has the right type but the wrong range, so the text says "invalid value";
    // 1.5 below is not an integer, so it says "invalid type".
    EXPECT_EQ(error("main", "finish_camera_layer", framework::Payload(core::Json { { "id", "p" }, { "name", "camera.webm" }, { "size", -1 } })),
        "invalid args `size` for command `finish_camera_layer`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(error("main", "finish_camera_layer", framework::Payload(core::Json { { "id", "p" }, { "name", "camera.webm" }, { "size", 1.5 } })),
        "invalid args `size` for command `finish_camera_layer`: invalid type: floating point `1.5`, expected u64");
    // Names are matched exactly. The trailing space is kept in the message, which is why two
    // spaces stand before "not found".
    EXPECT_EQ(error("main", "get_project ", framework::Payload(core::Json { { "id", "x" } })), "Command get_project  not found");
}

// Ties the command table to the permission groups: a command added to one alone makes the sets
// differ. A command granted by several groups counts once, because both sides are sets.
TEST(CommandTableAndPermissions, GrantTheSameCommands)
{
    std::set<std::string> described;
    for (const auto& description : command_descriptions())
        described.insert(std::string(description.name));
    std::set<std::string> granted;
    for (const auto& group : config::group_definitions())
        granted.insert(group.commands.begin(), group.commands.end());
    EXPECT_EQ(described, granted);
    // The count is of distinct names, so it has to change together with the table.
    EXPECT_EQ(described.size(), 197u);
}

}
