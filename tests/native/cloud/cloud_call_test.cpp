#include "cloud/backend_call.h"
#include "cloud_fixture.h"
#include "deep_json.h"
#include "error_of.h"

using namespace tovrenic;
using namespace tovrenic::cloud;
using namespace tovrenic::cloud_test;
using tovrenic::test_support::error_of;
using namespace std::chrono_literals;

TEST_F(CloudTest, ACallPostsAnAscendingCompactBodyWithTheBearerToken)
{
    standin().script({ { "fn", "videos:get" }, { "value", { { "title", "T" } } } });
    // The arguments name videoId first, yet the body checked below starts with editStateVersion,
    // so the order comes from sorting the keys and not from the caller. The outer keys args,
    // format and path follow the same order.
    auto value = cloud_call(*cloud, kQuery, "videos:get", Json { { "videoId", "v1" }, { "editStateVersion", 3 } });
    EXPECT_EQ(value, (Json { { "title", "T" } }));

    auto sent = backend_requests("videos:get");
    // This has to stop the test when the count is wrong, because the lines below index sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], "/api/query");
    EXPECT_EQ(sent[0]["body"], R"({"args":{"editStateVersion":3,"videoId":"v1"},"format":"json","path":"videos:get"})");
    const auto& headers = sent[0]["headers"];
    // Only the start of the token is compared, so the test does not depend on the part that
    // follows it.
    EXPECT_TRUE(headers.value("authorization", "").starts_with("Bearer backend-")) << headers;
    EXPECT_EQ(headers.value("content-type", ""), "application/json");
    EXPECT_EQ(headers.value("user-agent", ""), "TovrenicDesktop/0.1.1");
    EXPECT_EQ(headers.value("accept", ""), "*/*");
}

TEST_F(CloudTest, TheReplyBodyAloneDecidesSuccessAndTheErrorText)
{
    struct Case {
        const char* name;
        Json rule;
        // A JSON value for a success, or the error text.
        Json value;
        // Empty means the call must succeed and value is compared. Any other text is the exact
        // message expected, and value is then ignored.
        std::string error;
    };
    // Gives the reply body as literal text, so a case can send truncated JSON, HTML or nothing at
    // all. The failing helper below passes error members instead of a body.
    auto raw = [](int status, std::string body, std::string type = "application/json") {
        return Json { { "fn", "videos:get" }, { "status", status }, { "body", std::move(body) },
            { "contentType", type } };
    };
    auto failing = [](Json members) {
        members["fn"] = "videos:get";
        return members;
    };
    // The HTTP status never decides the outcome: a 500 whose body says success yields its value,
    // and a 200 holding [] fails. A body that parses but gives no usable message ends as "request
    // failed", one that cannot be parsed as "unreadable response", and both quote the status line.
    // Error data comes before errorMessage when it is non-blank text, trimmed, or an object with a
    // message. In errorMessage the line with "Uncaught Error: " wins and loses that prefix;
    // without one, the first line is used.
    const Case cases[] = {
        { "success with 500", raw(500, R"({"status":"success","value":{"n":1}})"), Json { { "n", 1 } }, {} },
        { "success without value", raw(200, R"({"status":"success"})"), Json(), {} },
        { "an empty array", raw(200, "[]"), {}, "Tovrenic request failed (200 OK)" },
        { "capital S", raw(200, R"({"status":"Success","value":1})"), {}, "Tovrenic request failed (200 OK)" },
        { "an HTML page", raw(502, "<html><body>Bad gateway</body></html>", "text/html"), {},
            "Tovrenic returned an unreadable response (502 Bad Gateway)" },
        { "an empty body", raw(502, ""), {}, "Tovrenic returned an unreadable response (502 Bad Gateway)" },
        { "truncated JSON", raw(200, R"({"status":"success","value":{"n":)"), {},
            "Tovrenic returned an unreadable response (200 OK)" },
        { "JSON nested too deep", raw(200, std::string(5000, '[') + std::string(5000, ']')), {},
            "Tovrenic returned an unreadable response (200 OK)" },
        { "a number as errorMessage", raw(401, R"({"status":"error","errorMessage":5})"), {},
            "Tovrenic request failed (401 Unauthorized)" },
        { "a stack listing",
            failing({ { "errorMessage", "Uncaught Error: Video not found\n    at handler (x.ts:1:1)" } }), {},
            "Video not found" },
        { "a second line with the marker",
            failing({ { "errorMessage", "[Request ID: 7] Server Error\nUncaught Error: Not authorized" } }), {},
            "Not authorized" },
        { "two plain lines", failing({ { "errorMessage", "First line\nSecond line" } }), {}, "First line" },
        { "errorData text", failing({ { "errorData", "  Limit reached  " }, { "errorMessage", "Server Error" } }), {},
            "Limit reached" },
        { "errorData object", failing({ { "errorData", { { "message", "Too large" }, { "code", "size" } } } }), {},
            "Too large" },
        { "errorData blank", failing({ { "errorData", "   " }, { "errorMessage", "Uncaught Error: Words" } }), {},
            "Words" },
        { "errorData false", failing({ { "errorData", false }, { "errorMessage", "From the message" } }), {},
            "From the message" },
        { "errorData null", failing({ { "errorData", nullptr }, { "errorMessage", "From the message" } }), {},
            "From the message" },
    };
    for (const auto& [name, rule, value, error] : cases) {
        standin().control("POST", "scripts/clear");
        standin().script(rule);
        if (error.empty()) {
            // An unexpected throw is turned into a failure carrying the case name, so the
            // remaining cases still run.
            try {
                EXPECT_EQ(cloud_call(*cloud, kQuery, "videos:get", Json::object()), value) << name;
            } catch (const std::exception& failure) {
                ADD_FAILURE() << name << ": " << failure.what();
            }
        } else {
            EXPECT_EQ(error_of([&] { cloud_call(*cloud, kQuery, "videos:get", Json::object()); }), error) << name;
        }
    }
}

TEST_F(CloudTest, CallValueHandsBackErrorDataOfAnyKind)
{
    struct Case {
        Json error_data;
        CallOutcome::Kind kind;
    };
    // What counts is whether errorData is non-null, not whether it holds anything useful. So false
    // is handed back as ErrorData here, although cloud_call passes over the same false and takes
    // its text from errorMessage. Json() is null and therefore gives Failed.
    const Case cases[] = {
        { Json { { "code", "edited_on_web" }, { "editRevision", 4 } }, CallOutcome::Kind::ErrorData },
        { Json(false), CallOutcome::Kind::ErrorData },
        { Json("text"), CallOutcome::Kind::ErrorData },
        { Json(), CallOutcome::Kind::Failed },
    };
    for (const auto& [data, kind] : cases) {
        standin().control("POST", "scripts/clear");
        standin().script({ { "fn", "desktopSync:apply" }, { "errorData", data }, { "errorMessage", "Conflict" } });
        auto outcome = cloud_call_value(*cloud, kAction, "desktopSync:apply", Json::object());
        EXPECT_EQ(outcome.kind, kind) << data;
        // With error data the outcome carries the data itself. Without it the errorMessage arrives
        // as the exception held in outcome.error, which is returned and not thrown.
        if (kind == CallOutcome::Kind::ErrorData)
            EXPECT_EQ(outcome.value, data);
        else
            EXPECT_STREQ(outcome.error->what(), "Conflict");
    }
    standin().control("POST", "scripts/clear");
    standin().script({ { "fn", "videos:list" }, { "value", Json::array({ 1, 2 }) } });
    auto listed = cloud_call_value(*cloud, kQuery, "videos:list", Json::object());
    EXPECT_EQ(listed.kind, CallOutcome::Kind::Success);
    EXPECT_EQ(listed.value, Json::array({ 1, 2 }));
}

TEST_F(CloudTest, ReplyRecordsAreReadStrictly)
{
    // Splices the record in as raw text. That keeps 5242880.0 written as a decimal and lets a case
    // repeat sessionId, which a Json object could not hold twice.
    auto success = [](std::string value) {
        return Json { { "fn", "multipartUploads:begin" }, { "body", R"({"status":"success","value":)" + value + "}" } };
    };
    // A number written with a decimal point is accepted as long as it is whole: 5242880.0 reads as
    // 5242880, while 1.5 in the table below is refused.
    standin().script(success(R"({"sessionId":"s1","partSizeBytes":5242880.0,"partCount":2})"));
    auto begin = cloud_call<BeginResult>(*cloud, kAction, "multipartUploads:begin", Json::object());
    EXPECT_EQ(begin.session_id, "s1");
    EXPECT_EQ(begin.part_size_bytes, 5242880u);
    EXPECT_EQ(begin.part_count, 2u);

    struct Case {
        std::string value;
        std::string error;
    };
    // Nothing is repaired on the way in: a quoted number is not converted, a missing field gets no
    // default, and a repeated field is an error instead of the last one winning. A null in place
    // of the record names the expected type.
    const Case cases[] = {
        { R"({"sessionId":"s1","partSizeBytes":1.5,"partCount":2})",
            "Project data error: expected a whole number, got 1.5" },
        { R"({"sessionId":"s1","partSizeBytes":"5242880","partCount":2})",
            "Project data error: invalid type: string \"5242880\", expected a number" },
        { R"({"sessionId":"s1","partCount":2})", "Project data error: missing field `partSizeBytes`" },
        { R"({"sessionId":"s1","sessionId":"s2","partSizeBytes":1,"partCount":2})",
            "Project data error: duplicate field `sessionId`" },
        { "null", "Project data error: invalid type: null, expected struct BeginResult" },
    };
    for (const auto& [value, error] : cases) {
        standin().control("POST", "scripts/clear");
        standin().script(success(value));
        EXPECT_EQ(error_of([&] { cloud_call<BeginResult>(*cloud, kAction, "multipartUploads:begin", Json::object()); }),
            error)
            << value;
    }
}

TEST_F(CloudTest, AFailingTokenStepSendsNothing)
{
    // Without a session token the call has to fail while preparing its bearer token, before
    // anything is sent.
    account::forget_session_token(standin().addresses().web);
    // Empties the log so that the final check covers just the two calls made below.
    standin().control("POST", "requests/clear");
    auto text = error_of([&] { cloud_call(*cloud, kQuery, "videos:list", Json::object()); });
    EXPECT_EQ(text, "Sign in to Tovrenic first");
    auto outcome = cloud_call_value(*cloud, kQuery, "videos:list", Json::object());
    EXPECT_EQ(outcome.kind, CallOutcome::Kind::Failed);
    EXPECT_TRUE(backend_requests().empty());
}

TEST_F(CloudTest, DeepRepliesAreUnreadableAndTheNextCallIsAnswered)
{
    using tovrenic::test_json::deep_json;
    // The deep text is tried as the whole reply, inside value and inside errorData. In the last
    // place it must still end as Failed and not ErrorData, since the reply as a whole cannot be
    // read.
    const std::pair<std::string, int> cases[] = {
        { deep_json(1'000'000, "mixed"), 200 },
        { R"({"status":"success","value":)" + deep_json(1'000'000) + "}", 200 },
        { R"({"status":"error","errorData":)" + deep_json(1'000'000, "objects") + "}", 400 },
    };
    for (const auto& [body, status] : cases) {
        standin().control("POST", "scripts/clear");
        standin().script({ { "fn", "videos:list" }, { "status", status }, { "body", body } });
        EXPECT_EQ(error_of([&] { cloud_call(*cloud, kQuery, "videos:list", Json::object()); }),
            "Tovrenic returned an unreadable response (" + std::string(status == 200 ? "200 OK" : "400 Bad Request")
                + ")");
        auto outcome = cloud_call_value(*cloud, kQuery, "videos:list", Json::object());
        EXPECT_EQ(outcome.kind, CallOutcome::Kind::Failed);
    }
    // An ordinary reply after the unreadable ones shows that they leave the same cloud object able
    // to make calls.
    standin().control("POST", "scripts/clear");
    standin().script({ { "fn", "videos:list" }, { "value", Json::array({ 1 }) } });
    EXPECT_EQ(cloud_call(*cloud, kQuery, "videos:list", Json::object()), Json::array({ 1 }));
}

TEST_F(CloudTest, HugeStalledOrRefusedRepliesEndInAnErrorNotAHang)
{
    // Both limits are set small to keep the test short: a silent reply is given up after one
    // second, and a reply may hold at most 1 MiB.
    CallLimits limits;
    limits.stall_limit = 1s;
    limits.max_reply_bytes = 1024 * 1024;
    auto call = [&] { cloud_call(*cloud, kQuery, "videos:list", Json::object(), std::nullopt, limits); };

    // Four MiB is over the cap of one. The server did answer, so this is reported as an unreadable
    // response with its status and not as a network error.
    standin().script({ { "fn", "videos:list" }, { "bodyBytes", 4 * 1024 * 1024 } });
    EXPECT_EQ(error_of(call), "Tovrenic returned an unreadable response (200 OK)");

    // The first rule stalls outright and the second stops after 10 bytes of a valid body. Both
    // have to run into the stall limit, and a partly received reply is still a network error.
    for (auto rule : { Json { { "fn", "videos:list" }, { "stall", true } },
             Json { { "fn", "videos:list" }, { "stallAfterBytes", 10 },
                 { "body", R"({"status":"success","value":[]})" } } }) {
        standin().control("POST", "scripts/clear");
        standin().script(rule);
        auto text = error_of(call);
        EXPECT_TRUE(text.starts_with("Network error: ")) << rule << ": " << text;
    }

    standin().control("POST", "scripts/clear");
    standin().control("POST", "offline", { { "convex", true } });
    auto text = error_of(call);
    standin().control("POST", "online");
    EXPECT_TRUE(text.starts_with("Network error: ")) << text;
}
