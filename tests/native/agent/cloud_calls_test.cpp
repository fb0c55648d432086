/*
 * Checks that a call picked by name from one of the agent's tables reaches the right cloud
 * function with the right arguments, and that its answer or failure comes back in the expected
 * form. A typical test scripts a reply for one function on the test server, makes the call, then
 * compares JSON texts and the requests the server recorded. The recorded requests pile up across
 * the cases of a test, so they are cleared before they are counted. Calls through enhance_call
 * also need a project, whose cloud copy decides which video is meant and whether the call may go
 * out.
 */
#include "account/cloud.h"
#include "account/account_changes.h"
#include "account/token_broker.h"
#include "agent/cloud_calls.h"
#include "../cloud/cloud_fixture.h"
#include "error_of.h"
#include "library/library.h"
#include "library/project.h"

#include <cstdlib>
#include <functional>
#include <memory>

using namespace tovrenic;
using namespace tovrenic::cloud_test;
using tovrenic::test_support::error_of;

namespace {

class CloudCallsTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        library = std::make_unique<library::Library>(folder / "Library");
        fs::create_directories(library->root());
        // Drops what was recorded during set-up, so that a test's counts and its checks for no
        // traffic see only its own calls.
        standin().control("POST", "requests/clear");
    }

    // Hands out a reference to the table's own entry, not a copy. Tests hold it across several
    // calls, so the table has to stay alive that long.
    static const agent::CallSpec& spec(std::span<const agent::CallSpec> table, std::string_view name)
    {
        const auto* found = agent::find_call(table, name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // A project whose cloud copy lives on `server`.
    library::Project shared_project(const std::string& server, std::optional<std::string> org_id = std::nullopt)
    {
        // The project starts without a cloud copy and gets one through update_project, whose
        // return value is the project with the copy already in it.
        auto project = library::create_project(*library, "screen", "Demo", "ready");
        return library::update_project(*library, project.id, [&](library::Project& p) {
            library::CloudCopy copy;
            // Expected request bodies further down repeat this id, which shows that the video was
            // taken from the copy and not from the caller's arguments.
            copy.video_id = "video-of-the-copy";
            copy.server = server;
            copy.share_url = server + "/videos/video-of-the-copy";
            copy.org_id = org_id;
            // The organization's name goes with its id. A copy with neither counts as uploaded to
            // the personal account.
            if (org_id)
                copy.org_name = "Acme";
            p.cloud = copy;
        });
    }

    // The member shares its name with the namespace. That works because the lookup of a name
    // before :: skips variables, so library::create_project(*library, ...) uses both meanings in
    // one line.
    std::unique_ptr<library::Library> library;
};

// Makes one call per row through call_with_reply and compares endpoint and body as text. Keys the
// entry does not allow are dropped, and so are top-level keys whose value is null.
TEST_F(CloudCallsTest, EachEntryReachesItsFunctionWithOnlyItsAllowedNonNullKeys)
{
    struct Case {
        std::span<const agent::CallSpec> table;
        const char* call;
        Json args;
        const char* endpoint;
        const char* path;
        // JSON text of the args part of the body. Its keys must be written in sorted order, since
        // the comparison is by text: lang and articleId go in, articleId and lang come out.
        const char* sent;
    };
    // Some rows pin finer points. In save, overwrite stays although it is false, while ready goes
    // because it is null and severity because it is not allowed. In templateSave the null inside
    // the list survives, so the null rule does not reach into values. siteSettings passes null for
    // the arguments as a whole and still sends an empty object.
    const Case cases[] = {
        { agent::doc_calls(), "list", { { "articleId", "a" } }, "/api/query", "docArticles:list", "{}" },
        { agent::doc_calls(), "get", { { "title", "T" }, { "articleId", "a1" } }, "/api/query", "docArticles:get",
            R"({"articleId":"a1"})" },
        { agent::doc_calls(), "create", { { "title", "T" }, { "categoryId", nullptr } }, "/api/mutation",
            "docArticles:create", R"({"title":"T"})" },
        { agent::doc_calls(), "translation", { { "lang", "de" }, { "articleId", "a1" } }, "/api/query",
            "kbTranslate:get", R"({"articleId":"a1","lang":"de"})" },
        { agent::doc_calls(), "saveHeaderLinks", { { "links", "anything" } }, "/api/mutation", "kb:saveHeaderLinks",
            R"({"links":"anything"})" },
        { agent::doc_calls(), "siteSettings", nullptr, "/api/query", "kb:siteSettings", "{}" },
        { agent::bug_calls(), "formats", { { "videoId", "v" } }, "/api/query", "bugReports:agentFormats", "{}" },
        { agent::bug_calls(), "save",
            { { "overwrite", false }, { "title", "Crash" }, { "severity", "high" }, { "ready", nullptr } },
            "/api/mutation", "bugReports:agentSave", R"({"overwrite":false,"title":"Crash"})" },
        { agent::bug_calls(), "diagnostics", { { "videoId", nullptr }, { "limit", 20 } }, "/api/action",
            "bugReportActions:agentDiagnostics", R"({"limit":20})" },
        { agent::bug_calls(), "recordingContext", { { "reportId", "r" }, { "videoId", "v" } }, "/api/action",
            "bugReportActions:agentContext", R"({"reportId":"r","videoId":"v"})" },
        { agent::media_calls(), "gifStatus", { { "query", "cats" } }, "/api/query", "media:gifSearchStatus", "{}" },
        { agent::media_calls(), "voiceoverRecent",
            { { "limit", 5 }, { "localProjectId", "p" }, { "videoId", "v" }, { "jobId", "j" } }, "/api/query",
            "aiVoiceover:recentJobs", R"({"limit":5,"localProjectId":"p","videoId":"v"})" },
        { agent::media_calls(), "templateSave", { { "look", { { "z", 1 }, { "a", { 2, nullptr } } } } },
            "/api/mutation", "socialPresets:saveTemplate", R"({"look":{"a":[2,null],"z":1}})" },
        { agent::media_calls(), "finishUpload", { { "storageId", "s" }, { "width", 10 } }, "/api/action",
            "media:finishUpload", R"({"storageId":"s","width":10})" },
    };
    for (const auto& [table, call, args, endpoint, path, sent] : cases) {
        SCOPED_TRACE(call);
        standin().control("POST", "requests/clear");
        standin().script({ { "fn", path }, { "value", true } });
        EXPECT_EQ(core::to_compact_json(agent::call_with_reply(*cloud, spec(table, call), args)),
            R"({"ok":true,"value":true})");
        auto requests = backend_requests(path);
        // ASSERT stops the test here when the count is wrong, because the next lines read
        // requests[0].
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["path"], endpoint);
        EXPECT_EQ(requests[0]["body"],
            std::string(R"({"args":)") + sent + R"(,"format":"json","path":")" + path + R"("})");
    }
}

// Takes one function through its possible outcomes. A value or an error with data comes back as a
// reply with ok set to true or false; a failure without data is thrown as a text. Each script is
// limited to one use, so it cannot answer the step after it.
TEST_F(CloudCallsTest, TheReplyCarriesTheValueOrTheErrorDataSortedAndOtherFailuresAreTexts)
{
    const auto& get = spec(agent::doc_calls(), "get");
    standin().script({ { "fn", "docArticles:get" }, { "value", { { "b", 1 }, { "a", { { "d", 1 }, { "c", 2 } } } } },
        { "times", 1 } });
    EXPECT_EQ(core::to_compact_json(agent::call_with_reply(*cloud, get, nullptr)),
        R"({"ok":true,"value":{"a":{"c":2,"d":1},"b":1}})");

    // A null value is still a success and keeps its value key, so a reader of the reply can tell
    // it from a failure.
    standin().script({ { "fn", "docArticles:get" }, { "value", nullptr }, { "times", 1 } });
    EXPECT_EQ(core::to_compact_json(agent::call_with_reply(*cloud, get, nullptr)), R"({"ok":true,"value":null})");

    // With error data present the call does not throw. The data itself becomes the error member
    // with its keys sorted, and the "Uncaught Error" message is left out of the reply.
    standin().script({ { "fn", "docArticles:get" }, { "errorMessage", "Uncaught Error: It changed" },
        { "errorData", { { "message", "It changed" }, { "code", "CONFLICT" } } }, { "times", 1 } });
    EXPECT_EQ(core::to_compact_json(agent::call_with_reply(*cloud, get, nullptr)),
        R"({"error":{"code":"CONFLICT","message":"It changed"},"ok":false})");

    standin().script({ { "fn", "docArticles:get" },
        { "errorMessage", "Could not find public function for 'docArticles:get'" }, { "times", 1 } });
    EXPECT_EQ(error_of([&] { agent::call_with_reply(*cloud, get, nullptr); }),
        "Could not find public function for 'docArticles:get'");

    // Both the stored session token and the tokens cached in cloud are removed, so the call has
    // nothing left to sign in with. It must then fail before a request leaves.
    account::forget_session_token(standin().addresses().web);
    account::clear_token_cache(*cloud);
    standin().control("POST", "requests/clear");
    EXPECT_EQ(error_of([&] { agent::call_with_reply(*cloud, get, nullptr); }), "Sign in to Tovrenic first");
    EXPECT_TRUE(backend_requests().empty());
}

// Tries an array, a text, a number and a boolean on both ways of calling. Null is not among them,
// because elsewhere in these tests it stands for no arguments and is accepted.
TEST_F(CloudCallsTest, ArgumentsThatAreNoObjectAreRefusedBeforeAnyTraffic)
{
    for (const auto& args : { Json::array(), Json("text"), Json(3), Json(true) }) {
        EXPECT_EQ(error_of([&] { agent::call_with_reply(*cloud, spec(agent::doc_calls(), "list"), args); }),
            "Expected an object of arguments");
        // The project exists and listTemplates works without a cloud copy, so neither a missing
        // project nor a missing copy can be the reason for the refusal.
        auto library_project = library::create_project(*library, "screen", "Demo", "ready");
        EXPECT_EQ(error_of([&] {
            agent::enhance_call(*library, *cloud, library_project.id, spec(agent::enhance_calls(), "listTemplates"), args);
        }),
            "Expected an object of arguments");
    }
    EXPECT_TRUE(backend_requests().empty());
}

// A name has to match as a whole and in its case: "Get", "get " with its trailing blank and the
// full function path all find nothing. The failure text quotes the name as given and lists the
// table's names in order.
TEST_F(CloudCallsTest, AnUnknownNameIsMatchedExactlyAndListsTheNamesInTableOrder)
{
    for (const char* name : { "Get", "docArticles:get", "get ", "" })
        EXPECT_EQ(agent::find_call(agent::doc_calls(), name), nullptr) << name;
    EXPECT_EQ(agent::unknown_call_text(agent::bug_calls(), "bugReports:agentSave"),
        "unknown variant `bugReports:agentSave`, expected one of `formats`, `recordingContext`, `save`, `diagnostics`");
    // Checking the start and the end of the long list pins the table's order without spelling out
    // all its names.
    auto doc_text = agent::unknown_call_text(agent::doc_calls(), "x");
    EXPECT_TRUE(doc_text.ends_with("`saveTranslation`, `publishTranslation`")) << doc_text;
    EXPECT_TRUE(doc_text.starts_with("unknown variant `x`, expected one of `list`, `get`, `recordingContext`,"))
        << doc_text;
    // Adding an entry to a table or removing one changes its count here.
    EXPECT_EQ(agent::enhance_calls().size(), 17u);
    EXPECT_EQ(agent::media_calls().size(), 13u);
    EXPECT_EQ(agent::doc_calls().size(), 19u);
    EXPECT_EQ(agent::bug_calls().size(), 4u);
}

// enhance_call differs from call_with_reply in three ways seen here: it puts the copy's video id
// into calls that take one, it sends null values along, and it returns the bare value without the
// ok wrapper.
TEST_F(CloudCallsTest, EnhanceCallsAddTheCopysVideoAndKeepNullValues)
{
    auto web = standin().addresses().web;
    // The slashes at the end must not keep the copy's server from being recognized as the
    // connected site.
    auto project = shared_project(web + "//");
    auto never_shared = library::create_project(*library, "screen", "Local", "ready");
    struct Case {
        std::string id;
        const char* call;
        Json args;
        const char* path;
        const char* sent;
    };
    // listDocuments is given "someone-elses" as videoId and sends the copy's id in its place.
    // updateTask takes no video, so the given videoId disappears, while title stays as null.
    // listTemplates needs no video either and works for a project that was never shared.
    const Case cases[] = {
        { never_shared.id, "listTemplates", { { "videoId", "x" } }, "kestavoV2:listTemplates", "{}" },
        { project.id, "listDocuments", { { "videoId", "someone-elses" } }, "kestavoV2:listDocuments",
            R"({"videoId":"video-of-the-copy"})" },
        { project.id, "updateTask", { { "title", nullptr }, { "taskId", "t1" }, { "videoId", "v" } },
            "kestavoV2:updateTask", R"({"taskId":"t1","title":null})" },
        { project.id, "generateDocument", nullptr, "kestavoV2Actions:generateDocument",
            R"({"videoId":"video-of-the-copy"})" },
        { project.id, "generateDocument", { { "kind", "faq" }, { "tone", "dry" } }, "kestavoV2Actions:generateDocument",
            R"({"kind":"faq","videoId":"video-of-the-copy"})" },
    };
    for (const auto& [id, call, args, path, sent] : cases) {
        SCOPED_TRACE(std::string(call) + " " + args.dump());
        standin().control("POST", "requests/clear");
        standin().script({ { "fn", path }, { "value", { { "z", 0 }, { "a", 1 } } } });
        EXPECT_EQ(core::to_compact_json(agent::enhance_call(*library, *cloud, id, spec(agent::enhance_calls(), call), args)),
            R"({"a":1,"z":0})");
        auto requests = backend_requests(path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["body"],
            std::string(R"({"args":)") + sent + R"(,"format":"json","path":")" + path + R"("})");
    }

    // Here error data is thrown as its message text, where call_with_reply would have returned it
    // inside a reply.
    standin().script({ { "fn", "kestavoV2:listTasks" }, { "errorData", { { "message", "No such video" } } } });
    EXPECT_EQ(error_of([&] {
        agent::enhance_call(*library, *cloud, project.id, spec(agent::enhance_calls(), "listTasks"), nullptr);
    }),
        "No such video");
}

// Walks through the reasons for refusing a call about a video: the copy is on another site, there
// is no copy, the project is unknown, or the copy belongs to another account than the active one.
// The last two steps show what still passes while an organization is active.
TEST_F(CloudCallsTest, EnhanceCallsRefuseAVideoTheySiteOrOrganizationDoesNotHold)
{
    auto web = standin().addresses().web;
    // This address begins with the connected site's address but goes on after it, so comparing
    // only the beginning would wrongly accept it.
    auto other_site = shared_project(web + "/other");
    auto never_shared = library::create_project(*library, "screen", "Local", "ready");
    const auto& documents = spec(agent::enhance_calls(), "listDocuments");
    EXPECT_EQ(error_of([&] { agent::enhance_call(*library, *cloud, other_site.id, documents, nullptr); }),
        "Share this recording to Tovrenic first");
    EXPECT_EQ(error_of([&] { agent::enhance_call(*library, *cloud, never_shared.id, documents, nullptr); }),
        "Share this recording to Tovrenic first");
    // listTemplates needs no video, yet the project id must still belong to a project in the
    // library.
    EXPECT_FALSE(error_of([&] {
        agent::enhance_call(*library, *cloud, "0000000000000000", spec(agent::enhance_calls(), "listTemplates"), nullptr);
    }).empty());

    auto personal = shared_project(web);
    auto of_org = shared_project(web, "org_one");
    // The order matters from here on: the server's user gets the membership, organizations are
    // switched on, refresh_account fetches the account anew, and only then can org_one become the
    // active tenant.
    standin().set_user({ { "organizations",
        Json::array({ Json { { "orgId", "org_one" }, { "name", "Acme" }, { "role", "org:admin" } } }) } });
    {
        // The block limits the lock to this one assignment, so it is released before
        // refresh_account is called on the same cloud.
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.organizations = true;
    }
    account::refresh_account(*cloud);
    // The checks below mean nothing unless org_one is really active, so a failure stops the test.
    ASSERT_EQ(account::set_active_tenant(*cloud, "org_one").activeOrgId, "org_one");
    standin().control("POST", "requests/clear");
    // The copy has no organization id while org_one is active. The call is refused with a text
    // naming the account to switch to, and no listDocuments request is sent.
    EXPECT_EQ(error_of([&] { agent::enhance_call(*library, *cloud, personal.id, documents, nullptr); }),
        "This recording was uploaded to your Personal account. Switch to it to update it.");
    EXPECT_TRUE(backend_requests("kestavoV2:listDocuments").empty());
    EXPECT_EQ(error_of([&] { agent::enhance_call(*library, *cloud, of_org.id, documents, nullptr); }), "");
    // The same personal project passes with listTemplates, since the account check concerns only
    // calls about the copy's video.
    EXPECT_EQ(error_of([&] {
        agent::enhance_call(*library, *cloud, personal.id, spec(agent::enhance_calls(), "listTemplates"), nullptr);
    }),
        "");
}

}

// The calls' clock is shortened: a call may take 700 ms as a whole, a generating call 3 s.
class ShortClockCloudCallsTest : public CloudCallsTest {
protected:
    // The variables are set before the base set-up and removed right after it. They count only if
    // they are read in between, and they do not leak into later tests of the same process.
    void SetUp() override
    {
        ::setenv(core::kTestCallDeadlineVariable, "700", 1);
        ::setenv(core::kTestLongCallDeadlineVariable, "3000", 1);
        CloudCallsTest::SetUp();
        ::unsetenv(core::kTestCallDeadlineVariable);
        ::unsetenv(core::kTestLongCallDeadlineVariable);
    }
};

// Covers both deadlines from both sides. An answer delayed by 1.2 s is past the 700 ms of a plain
// call but within the 3 s of a generating one, so generateMetadata succeeds where media:list times
// out.
TEST_F(ShortClockCloudCallsTest, AGeneratingCallMayOutlastTheCallDeadlineWhileItDoesNotStall)
{
    auto project = shared_project(standin().addresses().web);
    // The text is 59 bytes long, which sets the timing of the trickling rows: at 40 bytes per
    // second it takes about 1.5 s and fits into 3 s, at 12 bytes per second nearly 5 s and does
    // not. Changing the text shifts both.
    const std::string made = R"({"status":"success","value":{"title":"Made"},"logLines":[]})";
    struct Case {
        const char* name;
        Json rule;
        std::function<Json()> call;
        // "" for a success, else a part of the failure's text.
        std::string failure;
    };
    // The inner function is called after this one has returned, so it copies the parameter call.
    // What it takes by reference belongs to the test and is still alive then.
    auto enhance = [&](const char* call) {
        return [&, call] {
            return agent::enhance_call(*library, *cloud, project.id, spec(agent::enhance_calls(), call), nullptr);
        };
    };
    auto media = [&](const char* call) {
        return [&, call] { return agent::call_with_reply(*cloud, spec(agent::media_calls(), call), nullptr); };
    };
    const Case cases[] = {
        { "a generation answering after 1.2 s",
            { { "fn", "kestavoV2Actions:generateMetadata" }, { "value", { { "title", "Made" } } },
                { "delayMs", 1200 } },
            enhance("generateMetadata"), "" },
        { "a voice-over whose answer trickles in for 1.5 s",
            { { "fn", "aiVoiceover:generate" }, { "body", made }, { "dripBytesPerSecond", 40 } },
            media("voiceoverGenerate"), "" },
        { "a query answering after 1.2 s", { { "fn", "media:list" }, { "value", Json::array() }, { "delayMs", 1200 } },
            media("list"), "timed out" },
        { "a generation still trickling after 3 s",
            { { "fn", "kestavoV2Actions:generateDocument" }, { "body", made }, { "dripBytesPerSecond", 12 } },
            enhance("generateDocument"), "timed out" },
    };
    for (const auto& [name, rule, call, failure] : cases) {
        SCOPED_TRACE(name);
        // The row is const, so the one-use limit is added to a copy. It keeps a row's rule from
        // answering a later row.
        auto scripted = rule;
        scripted["times"] = 1;
        standin().script(scripted);
        auto text = error_of([&] { call(); });
        if (failure.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_TRUE(text.starts_with("Network error: ")) << text;
            EXPECT_NE(text.find(failure), std::string::npos) << text;
        }
    }
}
