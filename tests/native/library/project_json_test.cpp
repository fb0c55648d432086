/*
 * Exercises the reading and writing of a project record as JSON text: text goes through
 * parse_project into a Project, and write_project_json turns it back into text. Accepted input is
 * checked by comparing the written text or the parsed fields, refused input by comparing the whole
 * AppError message, including line and column. The expected columns depend on the exact bytes of
 * the text from minimal_project_text, so a change to that helper shifts several of them. Two
 * fixture files hold the full record and the saved form of the smallest one.
 */
#include "core/app_error.h"
#include "library/project_json.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::AppError;

namespace {

// Returns the message of the AppError that parse_project throws. Text that is read successfully
// gives a fixed phrase instead, so a wrongly accepted input fails as a readable text mismatch.
// Exceptions of other types are not caught here and fail the calling test.
std::string parse_error_of(const std::string& text)
{
    try {
        parse_project(text);
    } catch (const AppError& error) {
        return error.what();
    }
    return "(read without error)";
}

std::string round_trip(const std::string& text)
{
    return write_project_json(parse_project(text));
}

// Builds depth opening brackets followed by as many closing ones, so 3 gives [[[]]]. The object
// around it adds one more level, which callers must count.
std::string nested_arrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// One refused input. The name is printed when the comparison fails, and message leaves out the
// "Project data error: " prefix that the loop adds.
struct BadFile {
    const char* name;
    std::string text;
    std::string message;
};

}

TEST(ProjectJson, FullRecordRoundTripsByteForByte)
{
    auto text = read_text(fixture_path("project/full-project.json"));
    EXPECT_EQ(round_trip(text), text);
    // Whitespace after the closing brace is accepted and is gone from the written text, unlike the
    // trailing x refused further down.
    EXPECT_EQ(round_trip(text + " \r\n\t"), text);
}

TEST(ProjectJson, RequiredKeysOnlyReadWithDefaultsAndSaveEveryAlwaysKey)
{
    auto project = parse_project(read_text(fixture_path("project/required-keys-only.json")));
    EXPECT_EQ(project.duration_ms, 0u);
    EXPECT_EQ(project.edit_revision, 0u);
    EXPECT_FALSE(project.files.screen);
    EXPECT_TRUE(project.versions.empty());
    EXPECT_FALSE(project.transcript);
    // The saved form differs from the input: keys that were absent but must be present in a saved
    // file appear with their defaults.
    EXPECT_EQ(write_project_json(project), read_text(fixture_path("project/required-keys-only.saved.json")));
}

TEST(ProjectJson, BadFilesAreRefusedWithTheReadersDescription)
{
    const std::string id = kSampleId;
    const auto base = minimal_project_text(id);
    // Cuts one member out of the minimal text. The member must occur there exactly as spelled,
    // comma included, because erase throws std::out_of_range when find returns npos.
    auto without = [&](const std::string& member) {
        auto text = base;
        text.erase(text.find(member), member.size());
        return text;
    };
    // Columns count from 1 and point at the last character of the offending token: in {"width":-1}
    // the digit 1 is character 11. A missing key is reported at the closing brace of its object.
    // The base text is 175 characters, so removing the 17 of the status member gives column 158,
    // and removing the 36 of the schema member as well gives 122. Many inputs also lack required
    // keys, so a bad value has to be reported before missing keys are looked for.
    const std::vector<BadFile> cases = {
        { "missing status", without(R"(,"status":"ready")"), "missing field `status` at line 1 column 158" },
        { "missing schema and status", without(R"(,"status":"ready")").replace(1, 36, ""),
            "missing field `schema` at line 1 column 122" },
        { "duplicate key", R"({"title":"a","title":"a"})", "duplicate field `title` at line 1 column 20" },
        { "duplicate key inside files", R"({"files":{"screen":"a","screen":null}})",
            "duplicate field `screen` at line 1 column 31" },
        { "negative width", R"({"width":-1})",
            "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 11" },
        { "fractional width", R"({"width":1.5})",
            "invalid type: floating-point number `1.5`, expected an unsigned 32-bit integer at line 1 column 12" },
        { "width beyond 32 bits", R"({"width":4294967296})",
            "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 19" },
        { "duration with an exponent", R"({"durationMs":1e3})",
            "invalid type: floating-point number `1e3`, expected an unsigned 64-bit integer at line 1 column 17" },
        { "integer beyond 64 bits", R"({"editRevision":18446744073709551616})",
            "invalid type: floating-point number `18446744073709551616`, expected an unsigned 64-bit integer at line "
            "1 column 36" },
        { "revision as a string", R"({"editRevision":"5"})",
            "invalid type: string, expected an unsigned 64-bit integer at line 1 column 19" },
        { "null versions", R"({"versions":null})", "invalid type: null, expected an array at line 1 column 16" },
        { "null files", R"({"files":null})", "invalid type: null, expected an object at line 1 column 13" },
        { "null zoom effects", R"({"zoomEffects":null})", "invalid type: null, expected an array at line 1 column 19" },
        { "three-number pause range", R"({"pausedRanges":[[1,2,3]]})",
            "invalid length 3, expected an array of two unsigned integers at line 1 column 24" },
        { "one-number pause range", R"({"pausedRanges":[[1]]})",
            "invalid length 1, expected an array of two unsigned integers at line 1 column 20" },
        { "version without kind", R"({"versions":[{"id":"v-abc123","name":"n"}]})",
            "missing field `kind` at line 1 column 41" },
        { "version order beyond 32 bits", R"({"versions":[{"order":4294967296}]})",
            "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 32" },
        { "version order null", R"({"versions":[{"order":null}]})",
            "invalid type: null, expected an unsigned 32-bit integer at line 1 column 26" },
        { "version revision written as a float", R"({"versions":[{"editRevision":2.0}]})",
            "invalid type: floating-point number `2.0`, expected an unsigned 64-bit integer at line 1 column 32" },
        { "cloud upload time with a fraction", R"({"cloud":{"uploadedAt":5.0}})",
            "invalid type: floating-point number `5.0`, expected an unsigned 64-bit integer at line 1 column 26" },
        { "published size as a float", R"({"published":{"sizeBytes":12.0}})",
            "invalid type: floating-point number `12.0`, expected an unsigned 64-bit integer at line 1 column 30" },
        { "file origin without a name", R"({"origin":{"kind":"file"}})", "missing field `name` at line 1 column 25" },
        { "null word count", R"({"transcript":{"status":"done","wordCount":null}})",
            "invalid type: null, expected an unsigned 64-bit integer at line 1 column 47" },
        { "line and column on a later line", "{\n  \"width\": -1\n}",
            "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 2 column 13" },
        { "nesting depth 128", R"({"x":)" + nested_arrays(127) + "}", "recursion limit exceeded at line 1 column 132" },
        { "trailing text", base + " x",
            "syntax error while parsing value - invalid literal; last read: '\"ready\"} x'; expected end of input at "
            "line 1 "
            "column 177" },
        { "a second value", "{}{}",
            "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 3" },
        { "empty file", "",
            "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
            "column 0" },
        { "invalid UTF-8", "{\"title\":\"\xff\"}",
            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff' at line 1 "
            "column 11" },
        { "byte order mark", "\xEF\xBB\xBF" + base,
            "expected a JSON value, found a byte order mark at line 1 column 1" },
        { "not an object", "[]", "invalid type: array, expected an object at line 1 column 2" },
    };
    // The whole message is compared, so rewording an error in the reader, or a change in the JSON
    // library's own syntax messages, shows up here.
    for (auto& bad : cases) {
        EXPECT_EQ(parse_error_of(bad.text), "Project data error: " + bad.message) << bad.name;
    }
}

// The accepted side of the depth limit: the project object is one level and the 126 arrays make
// 127. The refused case uses 127 arrays inside an object, and its error falls on the bracket that
// opens level 128, at column 5 + 127 = 132.
TEST(ProjectJson, NestingOf127LevelsIsRead)
{
    auto project = parse_project(minimal_project_text(kSampleId, R"(,"editState":)" + nested_arrays(126)));
    ASSERT_TRUE(project.edit_state);
    EXPECT_TRUE(project.edit_state->is_array());
}

TEST(ProjectJson, LargestUnsignedValuesReadAndWriteExactly)
{
    // These are 2^64 - 1 and 2^32 - 1, the largest values the fields hold. One more in either is
    // refused in the bad-file cases. A detour through double would round the 64-bit value, since a
    // double keeps 53 bits of precision.
    auto project = parse_project(minimal_project_text(kSampleId,
        R"(,"editRevision":18446744073709551615,"width":4294967295,"pausedRanges":[[0,18446744073709551615]])"));
    EXPECT_EQ(project.edit_revision, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(project.width, std::numeric_limits<uint32_t>::max());
    auto text = write_project_json(project);
    EXPECT_NE(text.find("\"editRevision\": 18446744073709551615,"), std::string::npos);
    // Six spaces are three levels of two-space indentation: the record, the list of ranges and the
    // pair. The newline follows directly because the number is the last in its pair.
    EXPECT_NE(text.find("      18446744073709551615\n"), std::string::npos);
}

TEST(ProjectJson, UnknownKeysAreDroppedAtTheNextSave)
{
    // Unknown keys are placed at three depths: in the record, in files and in a version. The known
    // screen member sits beside one of them to show that dropping a neighbour does not lose it.
    auto text = minimal_project_text(kSampleId,
        R"(,"later":{"deep":[1,{"x":null}]},"files":{"extra":"x","screen":"screen.mp4"},)"
        R"("versions":[{"id":"v-abc123","name":"n","kind":"version","own":true}])");
    auto written = round_trip(text);
    EXPECT_EQ(written.find("later"), std::string::npos);
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(written.find("own"), std::string::npos);
    EXPECT_NE(written.find("\"screen\": \"screen.mp4\""), std::string::npos);
}

TEST(ProjectJson, NullAndOmissionRulesFollowEachMember)
{
    // Null input has two outcomes. editState, cloud and published are written back as null, while
    // the optional members in the loop below disappear. An empty versions list also disappears,
    // although it was given as a list and not as null.
    auto text = minimal_project_text(kSampleId,
        R"(,"editState":null,"script":null,"mainExportSettings":null,"transcript":null,"origin":null,)"
        R"("clickHighlights":null,"cameraError":null,"published":null,"versions":[],)"
        R"("files":{},"cloud":null)");
    auto written = round_trip(text);
    EXPECT_NE(written.find("\"editState\": null"), std::string::npos);
    EXPECT_NE(written.find("\"cloud\": null"), std::string::npos);
    EXPECT_NE(written.find("\"published\": null"), std::string::npos);
    // The quotes around audio and keys make the search match whole key names, so a longer key such
    // as audioRanges would not count.
    for (auto key : { "script", "mainExportSettings", "transcript", "origin", "clickHighlights", "cameraError",
             "versions", "\"audio\"", "\"keys\"" })
        EXPECT_EQ(written.find(key), std::string::npos) << key;

    auto version = round_trip(minimal_project_text(kSampleId,
        R"(,"versions":[{"id":"v-abc123","name":"n","kind":"clip","source":null,"title":null,"published":null,)"
        R"("publishingRevision":null,"webRevision":null}])"));
    // Searching from the versions key keeps members written before it, such as the project's own
    // title, from matching. Inside a version, editState and zoomEffects are written even though
    // the input has neither.
    auto versions_at = version.find("\"versions\"");
    EXPECT_NE(version.find("\"editState\": null", versions_at), std::string::npos);
    EXPECT_NE(version.find("\"zoomEffects\": []", versions_at), std::string::npos);
    for (auto key : { "source", "\"title\"", "webRevision" })
        EXPECT_EQ(version.find(key, versions_at), std::string::npos) << key;

    // False must stay distinct from absent: a writer that tested the value instead of its presence
    // would lose the false case, while null is dropped as checked above.
    for (auto [given, expected] :
        { std::pair { "false", "\"clickHighlights\": false" }, std::pair { "true", "\"clickHighlights\": true" } }) {
        auto written_flag = round_trip(minimal_project_text(kSampleId, std::string(",\"clickHighlights\":") + given));
        EXPECT_NE(written_flag.find(expected), std::string::npos);
    }
}

TEST(ProjectJson, HeldDocumentsAreWrittenWithSortedKeysAndRawUtf8)
{
    // Inside a held document a repeated key is allowed and the last one wins, so b ends up as
    // {"z":2,"a":1} and is written with a before z. The record's own keys behave differently: a
    // repeat there is refused.
    auto text = minimal_project_text(
        kSampleId, R"(,"editState":{"version":3,"tracks":[],"b":{"y":1,"x":"\u00e9\u0001"},"b":{"z":2,"a":1}})");
    auto project = parse_project(text);
    EXPECT_EQ(tovrenic::core::to_compact_json(tovrenic::core::Json(*project.edit_state)),
        R"({"b":{"a":1,"z":2},"tracks":[],"version":3})");

    // The escapes, including the surrogate pair, are decoded on reading and come out as plain
    // UTF-8 characters. In the title, the quotes and the newline are escaped, but the 0x7f byte is
    // written as it is.
    auto escaped = parse_project(minimal_project_text(kSampleId, R"(,"script":{"t":"caf\u00e9 \ud83d\ude00"})"));
    escaped.title = "a \"quoted\"\nline\x7f";
    auto written = write_project_json(escaped);
    EXPECT_NE(written.find("\"title\": \"a \\\"quoted\\\"\\nline\x7f\""), std::string::npos);
    EXPECT_NE(written.find("\"t\": \"café 😀\""), std::string::npos);
}

TEST(ProjectJson, OtherSchemaAndVersionAreKept)
{
    auto text = minimal_project_text(kSampleId);
    // The counts are the lengths of the replaced pieces: 24 characters for the schema name and 11
    // for "version":1. Reading does not compare either value with a known one, so a foreign schema
    // or a later version number is kept.
    text.replace(text.find("tovrenic.desktop.project"), 24, "someone.else");
    text.replace(text.find("\"version\":1"), 11, "\"version\":2");
    auto project = parse_project(text);
    EXPECT_EQ(project.schema, "someone.else");
    EXPECT_EQ(project.version, 2u);
}

TEST(ProjectJson, AudioRangesKeepEmptyAndDropNull)
{
    // Builds a published block with the given text added just before its closing brace, so a
    // non-empty argument has to start with a comma.
    auto published = [](const std::string& ranges) {
        return minimal_project_text(kSampleId,
            R"(,"published":{"file":"published.mp4","mimeType":"video/mp4","editRevision":1,"durationMs":2,)"
            R"("sizeBytes":3,"createdAt":4)"
                + ranges + "}");
    };
    EXPECT_EQ(round_trip(published(",\"audioRanges\":null")).find("audioRanges"), std::string::npos);
    EXPECT_NE(round_trip(published(",\"audioRanges\":[]")).find("\"audioRanges\": []"), std::string::npos);
    // The range times are floating point, so the whole number 1500 comes back as 1500.0. startMs
    // stays ahead of endMs, so this part of the record keeps its own key order and is not sorted
    // like the held documents.
    auto project = parse_project(published(R"(,"audioRanges":[{"startMs":1500,"endMs":2000.25}])"));
    auto compact = tovrenic::core::to_compact_json(project_json(project)["published"]["audioRanges"]);
    EXPECT_EQ(compact, R"([{"startMs":1500.0,"endMs":2000.25}])");
}
