/*
 * Tests the path from a command name and payload to a reply: argument decoding, lookup, the thread
 * a body runs on, and the count of running tasks. Most dispatcher tests register small commands of
 * their own on a local dispatcher, send an invoke built by make_invoke and wait on the promise
 * that its reply channel fills. The command table tests use the real table instead and hold
 * descriptions, bodies and a text file of commands without a body in agreement. The task counter
 * is shared by the whole process, so the test that reads it compares with a starting value.
 */
#include "shell/command_table.h"
#include "shell/command_tasks.h"
#include "shell/dispatcher.h"
#include "shell/platform_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

constexpr ArgSpec kGetProjectArgs[] = { { "id", ArgType::Text } };
// One argument for most of the decoder's types. The order is part of the test, since the first bad
// argument in this list is the one reported.
constexpr ArgSpec kMixedArgs[] = {
    { "id", ArgType::Text },
    { "versionId", ArgType::OptionalText },
    { "editRevision", ArgType::U64 },
    { "seconds", ArgType::U32 },
    { "scale", ArgType::Number },
    { "overwrite", ArgType::OptionalBool },
    { "editState", ArgType::Json },
    { "zoomEffects", ArgType::JsonList },
};
constexpr ArgSpec kCallArgs[] = { { "call", ArgType::CallName }, { "then", ArgType::OptionalCallName } };
constexpr CommandDescription kGetProject { "get_project", kGetProjectArgs };
constexpr CommandDescription kCall { "media_cloud_call", kCallArgs };
constexpr CommandDescription kMixed { "mixed", kMixedArgs };

// Returns the error text, or nullopt when the payload decodes. The decoded values are dropped, so
// tests that need them call decode_arguments themselves.
std::optional<std::string> decode(const CommandDescription& description, framework::Payload payload)
{
    std::map<std::string, core::Json> args;
    return decode_arguments(description, payload, args);
}

TEST(DecodeArguments, NamesTheMissingKeyAndTheBytesPayload)
{
    EXPECT_EQ(decode(kGetProject, framework::Payload(core::Json::object())),
        "invalid args `id` for command `get_project`: command get_project missing required key id");
    // An array has no keys, so it reads as a missing id and not as a wrong payload type.
    EXPECT_EQ(decode(kGetProject, framework::Payload(core::Json::array())),
        "invalid args `id` for command `get_project`: command get_project missing required key id");
    EXPECT_EQ(decode(kGetProject, framework::Payload(framework::Bytes { 1, 2 })),
        "invalid args `id` for command `get_project`: command get_project expected a value for key id but the IPC "
        "call used a bytes payload");
    // Keys that the description does not list are ignored.
    EXPECT_EQ(decode(kGetProject, framework::Payload(core::Json { { "id", "x" }, { "extra", 1 } })), std::nullopt);
}

// Both spellings decode to the same plain string: "list" and {"list":null} give "list". An object
// with no key, two keys or a non-null value is refused with the longer map text, and other JSON
// types get the shorter one.
TEST(DecodeArguments, ACallNameIsAStringOrAOneKeyObjectWhoseValueIsNull)
{
    struct Case {
        const char* payload;
        std::optional<std::string> error;
        core::Json call;
    };
    const std::string prefix = "invalid args `call` for command `media_cloud_call`: ";
    const std::string as_map = "invalid type: map, expected a call name or a map of one call name to null";
    for (const auto& [payload, error, call] : std::vector<Case> {
             { R"({"call":"list"})", std::nullopt, "list" },
             { R"({"call":{"list":null}})", std::nullopt, "list" },
             { R"({"call":{"list":null},"then":{"next":null}})", std::nullopt, "list" },
             { R"({"call":{"list":1}})", prefix + as_map, nullptr },
             { R"({"call":{"list":null,"other":null}})", prefix + as_map, nullptr },
             { R"({"call":{}})", prefix + as_map, nullptr },
             { R"({"call":null})", prefix + "invalid type: null, expected a call name", nullptr },
             { R"({"call":["list"]})", prefix + "invalid type: sequence, expected a call name", nullptr },
         }) {
        SCOPED_TRACE(payload);
        std::map<std::string, core::Json> args;
        EXPECT_EQ(decode_arguments(kCall, framework::Payload(core::Json::parse(payload)), args), error);
        // The decoded value is compared only on success; the null in the failing rows is just a
        // filler.
        if (!error) {
            EXPECT_EQ(args["call"], call);
        }
    }
    // An optional call name is unwrapped in the same way, so {"next":null} arrives as "next".
    std::map<std::string, core::Json> args;
    decode_arguments(kCall, framework::Payload(core::Json::parse(R"({"call":"a","then":{"next":null}})")), args);
    EXPECT_EQ(args["then"], "next");
}

TEST(DecodeArguments, ChecksTypesAndRangesInDeclarationOrder)
{
    // Accepted edge values: null for the optional versionId, null for the raw JSON editState, and
    // 4294967295, the largest value a u32 holds.
    auto valid = core::Json::parse(R"({"id":"p","versionId":null,"editRevision":7,"seconds":4294967295,
        "scale":1.5,"editState":null,"zoomEffects":[]})");
    EXPECT_EQ(decode(kMixed, framework::Payload(valid)), std::nullopt);
    struct Case {
        const char* key;
        core::Json value;
        const char* reason;
    };
    // Range and type faults read differently. 4294967296 is one past the u32 limit and gives
    // "invalid value", while 7.0 is refused by type even though it is a whole number. Null is fine
    // for versionId but not for id.
    for (const auto& [key, value, reason] : std::vector<Case> {
             { "id", nullptr, "invalid type: null, expected a string" },
             { "id", 5, "invalid type: integer `5`, expected a string" },
             { "versionId", true, "invalid type: boolean `true`, expected a string" },
             { "editRevision", -1, "invalid value: integer `-1`, expected u64" },
             { "editRevision", 7.0, "invalid type: floating point `7.0`, expected u64" },
             { "editRevision", "7", "invalid type: string \"7\", expected u64" },
             { "seconds", 4294967296ull, "invalid value: integer `4294967296`, expected u32" },
             { "scale", "1", "invalid type: string \"1\", expected f64" },
             { "overwrite", 1, "invalid type: integer `1`, expected a boolean" },
             { "zoomEffects", core::Json::object(), "invalid type: map, expected a sequence" },
         }) {
        // Each case changes one key in a fresh copy of the valid payload, so the message can come
        // only from that key.
        auto payload = valid;
        payload[key] = value;
        EXPECT_EQ(decode(kMixed, framework::Payload(payload)),
            std::string("invalid args `") + key + "` for command `mixed`: " + reason)
            << key;
    }
    // Both id and scale are wrong, and id is reported because it is declared first.
    auto two_wrong = valid;
    two_wrong["id"] = 1;
    two_wrong["scale"] = "x";
    EXPECT_TRUE(decode(kMixed, framework::Payload(two_wrong))->starts_with("invalid args `id`"));
    // A raw JSON argument may be null but may not be left out.
    auto missing_json = valid;
    missing_json.erase("editState");
    EXPECT_TRUE(decode(kMixed, framework::Payload(missing_json))->ends_with("missing required key editState"));
}

// Holds the promise for one reply. It is shared between the test and the reply callback, so an
// answer from another thread always finds it alive.
struct Recorded {
    std::promise<framework::InvokeResponse> promise;
};

// Builds a call from the main window; tests that need another window change the label afterwards.
// A recorder serves one reply, because its promise can be set only once.
framework::Invoke make_invoke(const std::string& command, framework::Payload payload, std::shared_ptr<Recorded> recorded)
{
    framework::Invoke invoke;
    invoke.command = command;
    invoke.payload = std::move(payload);
    invoke.window_label = "main";
    invoke.reply = std::make_shared<framework::ReplyChannel>(
        [recorded](framework::InvokeResponse response) { recorded->promise.set_value(std::move(response)); });
    return invoke;
}

// The return value of dispatch says whether the name was found, not whether the command succeeded.
TEST(Dispatcher, FindsOnlyExactNamesAndRunsSyncAndAsyncBodies)
{
    Dispatcher dispatcher;
    static constexpr CommandDescription kEcho { "echo_id", kGetProjectArgs };
    static constexpr CommandDescription kAsync { "async_id", kGetProjectArgs, CommandThread::Blocking, ReplyKind::Bytes };
    dispatcher.add(kEcho, [](CommandCall& call) -> CommandResult { return call.text("id"); });
    dispatcher.add(kAsync, [](CommandCall& call) -> CommandResult {
        const auto& id = call.text("id");
        return framework::Bytes(id.begin(), id.end());
    });
    for (auto name : { "Echo_id", "echo_id ", " echo_id", "echo", "" }) {
        auto recorded = std::make_shared<Recorded>();
        auto invoke = make_invoke(name, framework::Payload(core::Json { { "id", "x" } }), recorded);
        // For an unknown name dispatch returns false and leaves the reply unanswered, so the
        // caller can still answer it.
        EXPECT_FALSE(dispatcher.dispatch(invoke)) << name;
        EXPECT_FALSE(invoke.reply->answered());
    }

    auto sync = std::make_shared<Recorded>();
    auto sync_call = make_invoke("echo_id", framework::Payload(core::Json { { "id", "x" } }), sync);
    EXPECT_TRUE(dispatcher.dispatch(sync_call));
    EXPECT_EQ(std::get<core::Json>(sync->promise.get_future().get()), "x");

    auto async = std::make_shared<Recorded>();
    auto async_call = make_invoke("async_id", framework::Payload(core::Json { { "id", "ab" } }), async);
    EXPECT_TRUE(dispatcher.dispatch(async_call));
    EXPECT_EQ(std::get<framework::Bytes>(async->promise.get_future().get()), (framework::Bytes { 'a', 'b' }));

    auto failing = std::make_shared<Recorded>();
    // The name is found, so dispatch returns true, and the decoding failure arrives through the
    // reply channel instead.
    auto failing_call = make_invoke("async_id", framework::Payload(framework::Bytes {}), failing);
    EXPECT_TRUE(dispatcher.dispatch(failing_call));
    auto reply = failing->promise.get_future().get();
    EXPECT_TRUE(std::get<framework::InvokeError>(reply).message.ends_with("but the IPC call used a bytes payload"));
}

// Twelve calls are sent without waiting. Their order, the highest number active at once and the
// thread ids together show that serial bodies share one worker thread.
TEST(Dispatcher, RunsSerialBodiesOneAtATimeInOrderOffTheCallingThread)
{
    Dispatcher dispatcher;
    static constexpr CommandDescription kSerial { "serial_id", kGetProjectArgs, CommandThread::Serial };
    std::mutex mutex;
    std::vector<std::string> order;
    std::set<std::thread::id> threads;
    std::atomic<int> active { 0 };
    std::atomic<int> most { 0 };
    dispatcher.add(kSerial, [&](CommandCall& call) -> CommandResult {
        int now = ++active;
        most.store(std::max(most.load(), now));
        // Yielding keeps each body active for a while, so an overlap with another body would have
        // a chance to show up in the active count.
        for (int spin = 0; spin < 1000; ++spin)
            std::this_thread::yield();
        {
            // The lock keeps the two containers sound should bodies ever overlap, so a break in
            // the serial rule shows as a failed check and not as a data race.
            std::lock_guard lock(mutex);
            order.push_back(call.text("id"));
            threads.insert(std::this_thread::get_id());
        }
        --active;
        return nullptr;
    });
    std::vector<std::shared_ptr<Recorded>> replies;
    std::vector<std::string> sent;
    for (int index = 0; index < 12; ++index) {
        sent.push_back(std::to_string(index));
        replies.push_back(std::make_shared<Recorded>());
        auto invoke = make_invoke("serial_id", framework::Payload(core::Json { { "id", sent.back() } }), replies.back());
        EXPECT_TRUE(dispatcher.dispatch(invoke));
    }
    // Waiting for all replies comes first: the bodies write to these local variables by reference,
    // and the checks must not read them earlier.
    for (auto& reply : replies)
        reply->promise.get_future().get();
    EXPECT_EQ(order, sent);
    EXPECT_EQ(most.load(), 1);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());

    // The guide store's commands are among them, so a large drafts folder never holds up a window.
    for (auto name : { "list_sop_drafts", "save_sop_document", "write_sop_asset", "agent_save_sop", "sop_cloud_link" }) {
        // The iterator is compared with end() from a second call, which works only because
        // command_descriptions() refers to the same table each time.
        auto found = std::ranges::find_if(
            command_descriptions(), [&](const CommandDescription& description) { return description.name == name; });
        ASSERT_NE(found, command_descriptions().end()) << name;
        EXPECT_EQ(found->thread, CommandThread::Serial) << name;
    }
}

// The text of an AppError thrown by a body becomes the reply's message with no prefix, unlike
// argument errors, which name the command.
TEST(Dispatcher, RepliesABodysErrorTextUnchanged)
{
    Dispatcher dispatcher;
    static constexpr CommandDescription kFails { "fails", {} };
    dispatcher.add(kFails, [](CommandCall&) -> CommandResult { throw core::AppError("Enter a title"); });
    auto recorded = std::make_shared<Recorded>();
    auto invoke = make_invoke("fails", framework::Payload(), recorded);
    EXPECT_TRUE(dispatcher.dispatch(invoke));
    EXPECT_EQ(std::get<framework::InvokeError>(recorded->promise.get_future().get()).message, "Enter a title");
}

// Two tasks enter and one leaves, so one is still running when draining starts. The zero wait
// therefore returns false, yet from then on enter() is refused, and it stays refused after the
// count reaches zero.
TEST(CommandTasks, DrainingRefusesNewTasksAndWaitsForTheRunningOnes)
{
    CommandTasks tasks;
    ASSERT_TRUE(tasks.enter());
    ASSERT_TRUE(tasks.enter());
    tasks.leave();
    EXPECT_FALSE(tasks.drain(std::chrono::milliseconds(0)));
    EXPECT_EQ(tasks.running(), 1u);
    EXPECT_FALSE(tasks.enter());
    std::thread last([&] { tasks.leave(); });
    // Returns as soon as the other thread leaves; five minutes is only the upper limit. The call
    // gives the right answer whichever thread gets there first.
    EXPECT_TRUE(tasks.drain(std::chrono::minutes(5)));
    last.join();
    EXPECT_EQ(tasks.running(), 0u);
    EXPECT_FALSE(tasks.enter());
}

TEST(Dispatcher, AnAsyncCommandCountsAsRunningUntilItHasReplied)
{
    Dispatcher dispatcher;
    static constexpr CommandDescription kSlow { "slow", {}, CommandThread::Blocking };
    std::promise<void> started;
    // The body waits on this promise, which holds the command open while the count is checked.
    std::promise<void> release;
    auto released = release.get_future().share();
    dispatcher.add(kSlow, [&](CommandCall&) -> CommandResult {
        started.set_value();
        released.wait();
        return core::Json("finished");
    });
    // Other commands in the process may be counted too, so the test looks for one more than this
    // value and not for exactly 1.
    auto before = command_tasks().running();
    auto slow = std::make_shared<Recorded>();
    auto slow_call = make_invoke("slow", framework::Payload(), slow);
    ASSERT_TRUE(dispatcher.dispatch(slow_call));
    // Waiting for the body to start makes sure the count is read while the command is really
    // running.
    started.get_future().wait();
    EXPECT_EQ(command_tasks().running(), before + 1);
    release.set_value();
    EXPECT_EQ(std::get<core::Json>(slow->promise.get_future().get()), "finished");
    // The reply is sent before the task is taken off the count, so the number may lag for a moment
    // after get() returns. An immediate equality check could fail by chance.
    while (command_tasks().running() != before)
        std::this_thread::yield();
}

// Matching sizes plus a lookup of each described name show that the dispatcher and the
// descriptions cover the same commands. The loop over the bodies catches one registered under a
// name that no command has.
TEST(CommandTable, KnowsEveryCommandAndPlatformInfoIsLinux)
{
    auto dispatcher = make_dispatcher();
    EXPECT_EQ(command_descriptions().size(), 197u);
    EXPECT_EQ(dispatcher.size(), 197u);
    for (const auto& description : command_descriptions())
        EXPECT_TRUE(dispatcher.knows(description.name)) << description.name;
    auto bodies = command_bodies();
    for (const auto& [name, body] : bodies.all())
        EXPECT_TRUE(dispatcher.knows(name)) << name;
    auto info = platform_info();
    EXPECT_EQ(info, platform_info());
    // Compared as text, so the order of the keys counts as well as their values: "os" must come
    // before "features".
    EXPECT_EQ(core::to_compact_json(info),
        R"({"os":"linux","features":{"recording":true,"screenshots":true,"scrollCapture":true,"textRecognition":true,)"
        R"("localTranscription":true,"keystrokes":true,"sopCapture":true}})");
}

const std::string kWithoutBodyList = std::string(TOVRENIC_SOURCE_DIR) + "/tests/native/shell/dispatch/commands-without-body.txt";

// Blank lines and lines starting with "#" are skipped, and the rest are taken whole, so a stray
// space would become part of the name. A file that cannot be opened gives an empty set, which is
// why the next test checks that it opens.
std::set<std::string> commands_listed_without_body()
{
    std::ifstream input(kWithoutBodyList);
    std::set<std::string> names;
    for (std::string line; std::getline(input, line);) {
        if (!line.empty() && !line.starts_with("#"))
            names.insert(line);
    }
    return names;
}

// Checks the list both ways: a command with a body must not be listed, one without must be, and a
// listed name must still belong to a command.
TEST(CommandTable, TheListOfCommandsWithoutBodyOnlyShrinks)
{
    // Every command has its body by now; the list stays to catch one that loses it.
    ASSERT_TRUE(std::ifstream(kWithoutBodyList).is_open()) << kWithoutBodyList;
    auto listed = commands_listed_without_body();
    auto bodies = command_bodies();
    std::set<std::string> described;
    for (const auto& description : command_descriptions()) {
        std::string name(description.name);
        described.insert(name);
        bool has_body = bodies.find(name) != nullptr;
        if (has_body)
            EXPECT_FALSE(listed.contains(name)) << name << " has a body now: remove it from commands-without-body.txt";
        else
            EXPECT_TRUE(listed.contains(name)) << name << " has no body and is not in commands-without-body.txt";
    }
    for (const auto& name : listed)
        EXPECT_TRUE(described.contains(name)) << name << " is no command: remove it from commands-without-body.txt";
}

TEST(CommandTable, ACommandWithoutBodySaysItIsNotAvailable)
{
    auto dispatcher = make_dispatcher();
    auto listed = commands_listed_without_body();
    for (const auto& description : command_descriptions()) {
        std::string name(description.name);
        // A command that takes keyed arguments fails on an empty object before its body.
        if (!listed.contains(name) || (!description.args.empty() && !description.raw_body))
            continue;
        auto recorded = std::make_shared<Recorded>();
        // A raw-body command gets one byte, so an empty body cannot be the reason for its error.
        auto payload = description.raw_body ? framework::Payload(framework::Bytes { 1 }) : framework::Payload();
        auto invoke = make_invoke(name, std::move(payload), recorded);
        // A command tied to one window is called from that window; otherwise the window refusal
        // would come back in place of the "not available" text.
        invoke.window_label = description.only_window.empty() ? "main" : std::string(description.only_window);
        ASSERT_TRUE(dispatcher.dispatch(invoke)) << name;
        auto reply = recorded->promise.get_future().get();
        auto* error = std::get_if<framework::InvokeError>(&reply);
        ASSERT_NE(error, nullptr) << name;
        EXPECT_EQ(error->message, kNotAvailableText) << name;
    }
}

// Each command has its own refusal text. The payloads fit what the commands take, so the window
// label "recorder" is what gets them refused.
TEST(CommandTable, RefusesMainWindowCommandsFromOtherWindowsBeforeTheBody)
{
    auto dispatcher = make_dispatcher();
    for (auto [name, text] : {
             std::pair { "save_export_file", "Only the Tovrenic window can do that" },
             std::pair { "cloud_token", "Only the Tovrenic window can use your sign-in" },
         }) {
        auto recorded = std::make_shared<Recorded>();
        // The name is a plain C string here, so it is wrapped in std::string to compare the
        // characters and not the pointers.
        auto payload = std::string(name) == "cloud_token" ? framework::Payload(core::Json { { "force", false } })
                                                          : framework::Payload(framework::Bytes { 1 });
        auto invoke = make_invoke(name, std::move(payload), recorded);
        invoke.window_label = "recorder";
        ASSERT_TRUE(dispatcher.dispatch(invoke));
        EXPECT_EQ(std::get<framework::InvokeError>(recorded->promise.get_future().get()).message, text) << name;
    }
}

}
