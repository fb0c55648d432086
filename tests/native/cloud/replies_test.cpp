/*
 * Checks how replies become values or error texts, working on JSON literals with no server. One
 * group picks the message shown for a failed call, one reads replies into records through
 * read_text and refusal, one covers the range of whole numbers, and the last filters the arguments
 * of a call. Error texts are compared in full, so a change of wording in the readers shows up
 * here.
 */
#include "cloud/backend_call.h"
#include "cloud/reply_records.h"
#include "core/app_error.h"

#include <gtest/gtest.h>

#include <array>

using namespace tovrenic;
using namespace tovrenic::cloud;
using core::Json;

namespace {

// The record starts value-initialized, so a member that the reply leaves out has a defined value
// when a test looks at it.
template<typename Record> Record read_text(std::string_view text)
{
    Record record {};
    read_reply(core::read_json_node(text), record);
    return record;
}

// Gives the reader's complaint, or "<read>" if the text was accepted, which matches none of the
// expected errors. Other kinds of exception pass through and fail the test.
template<typename Record> std::string refusal(std::string_view text)
{
    try {
        read_text<Record>(text);
    } catch (const core::JsonReadError& error) {
        return error.what();
    }
    return "<read>";
}

}

TEST(CloudErrorMessage, ChoosesErrorDataThenTheCutErrorMessageThenTheStatus)
{
    struct Case {
        const char* reply;
        uint16_t status;
        const char* text;
    };
    // The order is errorData, as trimmed text or through its message member, then errorMessage,
    // then the status. Blank, null, false or a message that isn't text moves on to the next
    // source. From errorMessage comes the rest of the line after "Uncaught Error:", even when that
    // isn't the first line, so "Server Error" is skipped for "Video not found". A blank rest gives
    // an empty text and doesn't fall back to the status.
    const Case cases[] = {
        { R"({"errorData":"  Video is locked \n"})", 400, "Video is locked" },
        { R"({"errorData":{"message":" Limit reached ","code":"LIMIT"},"errorMessage":"other"})", 400,
            "Limit reached" },
        { R"({"errorData":"   ","errorMessage":"Uncaught Error: Plain words"})", 400, "Plain words" },
        { R"({"errorData":false,"errorMessage":"From the message"})", 400, "From the message" },
        { R"({"errorData":null,"errorMessage":"From the message"})", 400, "From the message" },
        { R"({"errorData":{"message":5},"errorMessage":"Fallback"})", 400, "Fallback" },
        { R"({"errorMessage":"Uncaught Error: Not authorized\n    at handler (videos.ts:12)\n    at run"})", 500,
            "Not authorized" },
        { R"({"errorMessage":"[Request ID: 1] Server Error\nUncaught Error: Video not found\n    at x"})", 500,
            "Video not found" },
        { R"({"errorMessage":"first line\r\nsecond line"})", 500, "first line" },
        { R"({"errorMessage":"Uncaught Error:    \n    at x"})", 500, "" },
        { R"({"errorMessage":42})", 401, "Tovrenic request failed (401 Unauthorized)" },
        { R"([])", 200, "Tovrenic request failed (200 OK)" },
        { R"("text")", 599, "Tovrenic request failed (599 <unknown status code>)" },
        { R"({"status":"Success","value":1})", 200, "Tovrenic request failed (200 OK)" },
    };
    for (const auto& [reply, status, text] : cases)
        EXPECT_EQ(cloud_error_message(Json::parse(reply), status), text) << reply;
}

TEST(ReplyRecords, ReadTheirMembersStrictly)
{
    EXPECT_EQ(read_text<CreateResult>(R"({"videoId":"v1","extra":[1]})").video_id, "v1");
    // For an optional member, null and absent read the same; a required one tells them apart in
    // the table below.
    EXPECT_FALSE(read_text<VisibilityResult>(R"({"shareToken":null})").share_token);
    EXPECT_FALSE(read_text<VisibilityResult>(R"({})").share_token);
    EXPECT_EQ(read_text<VisibilityResult>(R"({"shareToken":"t"})").share_token, "t");
    // 5242880.0 counts as whole because its fraction is zero; 1.5 is refused below.
    auto begin = read_text<BeginResult>(R"({"sessionId":"s","partSizeBytes":5242880.0,"partCount":3})");
    EXPECT_EQ(begin.part_size_bytes, 5242880u);
    EXPECT_EQ(begin.part_count, 3u);
    auto status = read_text<Status>(R"({"editRevision":12.5,"canUpdate":true})");
    EXPECT_DOUBLE_EQ(status.edit_revision, 12.5);
    EXPECT_TRUE(status.can_update);

    struct Case {
        std::string text;
        std::string error;
    };
    // Nothing is converted to suit a member: digits in quotes are no number, and a repeated member
    // is refused rather than one of the two being chosen.
    const Case cases[] = {
        { refusal<CreateResult>("{}"), "missing field `videoId`" },
        { refusal<CreateResult>(R"({"videoId":null})"), "invalid type: null, expected a string" },
        { refusal<CreateResult>("null"), "invalid type: null, expected struct CreateResult" },
        { refusal<Signed>(R"({"url":"a","url":"b"})"), "duplicate field `url`" },
        { refusal<Created>(R"({"shareToken":7})"), "invalid type: integer `7`, expected a string" },
        { refusal<Status>(R"({"editRevision":1})"), "missing field `canUpdate`" },
        { refusal<BeginResult>(R"({"sessionId":"s","partSizeBytes":1.5,"partCount":1})"),
            "expected a whole number, got 1.5" },
        { refusal<BeginResult>(R"({"sessionId":"s","partSizeBytes":-3,"partCount":1})"),
            "expected a whole number, got -3" },
        { refusal<BeginResult>(R"({"sessionId":"s","partSizeBytes":"5242880","partCount":1})"),
            "invalid type: string \"5242880\", expected a number" },
        { refusal<std::string>(R"({"id":"x"})"), "invalid type: map, expected a string" },
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(text, error);
}

TEST(ReplyRecords, WholeNumbersReachTwoToThe64)
{
    auto whole = [](const char* text) { return read_whole_number(core::read_json_node(text)); };
    EXPECT_EQ(whole("0"), 0u);
    EXPECT_EQ(whole("-0.0"), 0u);
    EXPECT_EQ(whole("1e3"), 1000u);
    EXPECT_EQ(whole("18446744073709551615"), UINT64_MAX);
    // This is 2^64, one more than fits, and it is brought down to the maximum; 2^65 on the next
    // line is refused.
    EXPECT_EQ(whole("18446744073709551616"), UINT64_MAX);
    EXPECT_THROW(whole("36893488147419103232"), core::JsonReadError);
}

TEST(RequireCallArgsObject, KeepsOnlyAllowedMembersThatAreNotNull)
{
    constexpr std::array<std::string_view, 3> allowed { "videoId", "title", "count" };
    EXPECT_EQ(require_call_args_object(nullptr, allowed), Json::object());
    auto filtered = require_call_args_object(
        Json { { "count", 0 }, { "videoId", "v1" }, { "title", nullptr }, { "other", true } }, allowed);
    // Zero stays, since null is what gets dropped. The members come out in the order of the
    // allowed list, videoId before count, not in the order they were given.
    EXPECT_EQ(core::to_compact_json(filtered), R"({"videoId":"v1","count":0})");
    for (const auto& bad : { Json::array({ 1 }), Json("text"), Json(false) }) {
        try {
            require_call_args_object(bad, allowed);
            // Reached when nothing was thrown; without it, accepting a bad value would pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const core::AppError& error) {
            EXPECT_STREQ(error.what(), "Expected an object of arguments");
        }
    }
}
