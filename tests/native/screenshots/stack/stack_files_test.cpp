/*
 * Pins how the three JSON files behind the capture stack are written and read back:
 * recent-captures.json, capture-stack.json and capture-stack-state.json. The first two tests run
 * the writer and reader on strings; most others write a file by hand into the test's own folder,
 * call load_capture_stack on it and look at the result under its lock. Invalid content is expected
 * to load as an empty list or as defaults, not to make the load fail. The record helpers supply
 * valid JSON, so that a case can spoil one thing at a time.
 */
#include "stack_fixture.h"

#include "screenshots/capture_stack.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::screenshots;
using namespace tovrenic::screenshots::testing;

namespace {

// The optional members carry values other than their defaults, apart from makingGif, so one that
// capture_to_json lost would make the round trip below unequal.
const char* kFullRecord = R"({"id":"a","kind":"studio","path":"/v/a.mp4","projectId":"p","title":"A","width":1920,
    "height":1080,"durationMs":5000,"thumbnail":"/v/t.png","createdAt":7,"displayId":3,"makingGif":false,
    "shareUrl":"https://share/a"})";

// The argument is raw JSON text that brings its own leading comma: ,"width":-1 ends the record as
// "createdAt":1,"width":-1}. An empty string leaves the smallest valid record, and naming title
// again produces a duplicate member.
std::string record_with(const std::string& members)
{
    return R"({"id":"x","kind":"screenshot","path":"/s/x.png","title":"x","createdAt":1)" + members + "}";
}

class StackFiles : public TempFolderTest { };

TEST_F(StackFiles, ACaptureIsWrittenWithEveryMemberInOrderAndNullsForEmptyOnesButNoEmptyShareLink)
{
    Capture capture;
    capture.id = "id-1";
    capture.path = "/s/one.png";
    capture.title = "one";
    capture.created_at = 12;
    std::string out;
    write_capture(capture, out);
    // Unset optional members are written as null and the sizes as 0; shareUrl is the one member
    // left out altogether while it is empty.
    EXPECT_EQ(out,
        R"({"id":"id-1","kind":"screenshot","path":"/s/one.png","projectId":null,"title":"one","width":0,"height":0,)"
        R"("durationMs":null,"thumbnail":null,"createdAt":12,"displayId":null,"makingGif":false})");

    capture.share_url = "https://share/1";
    out.clear();
    write_capture(capture, out);
    EXPECT_TRUE(out.ends_with(R"("makingGif":false,"shareUrl":"https://share/1"})")) << out;
}

TEST_F(StackFiles, ARecordReadsBackAsWrittenAndOptionalMembersTakeTheirDefaults)
{
    auto full = read_recent_captures(std::string("[") + kFullRecord + "]");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 1u);
    const auto& capture = full->front();
    EXPECT_EQ(capture.kind, CaptureKind::Studio);
    EXPECT_EQ(capture.project_id, "p");
    EXPECT_EQ(capture.duration_ms, 5000u);
    EXPECT_EQ(capture.display_id, 3u);
    EXPECT_EQ(capture.share_url, "https://share/a");
    // The reader takes only an array, hence the wrapping. The comparison of whole captures also
    // covers the members not checked one by one above, such as title and thumbnail.
    auto again = read_recent_captures(core::to_compact_json(core::Json::array({ capture_to_json(capture) })));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->front(), capture);

    // A member the reader does not know is ignored, not treated as an invalid record.
    auto bare = read_recent_captures("[" + record_with(R"(,"other":{"x":1})") + "]");
    ASSERT_TRUE(bare);
    const auto& minimal = bare->front();
    EXPECT_EQ(minimal.project_id, std::nullopt);
    EXPECT_EQ(minimal.width, 0u);
    EXPECT_EQ(minimal.height, 0u);
    EXPECT_EQ(minimal.duration_ms, std::nullopt);
    EXPECT_EQ(minimal.thumbnail, std::nullopt);
    EXPECT_EQ(minimal.display_id, std::nullopt);
    EXPECT_FALSE(minimal.making_gif);
    EXPECT_EQ(minimal.share_url, "");
}

TEST_F(StackFiles, OneInvalidRecordEmptiesTheWholeRecentList)
{
    // In turn: an unknown kind, a missing createdAt, a negative, a fractional and a quoted size, a
    // size of 2^32 (one past the largest 32-bit unsigned value), a repeated member and a number in
    // place of a boolean.
    const std::vector<std::string> bad = {
        R"({"id":"x","kind":"movie","path":"/s/x.png","title":"x","createdAt":1})",
        R"({"id":"x","kind":"screenshot","path":"/s/x.png","title":"x"})",
        record_with(R"(,"width":-1)"),
        record_with(R"(,"height":1.5)"),
        record_with(R"(,"width":"10")"),
        record_with(R"(,"width":4294967296)"),
        record_with(R"(,"title":"twice")"),
        record_with(R"(,"makingGif":1)"),
    };
    for (const auto& record : bad) {
        // The valid record comes first, so an empty list shows that the bad one took it down too
        // and was not merely skipped.
        write_text(m_folder / "recent-captures.json", "[" + record_with("") + "," + record + "]");
        auto stack = load_capture_stack(m_folder);
        EXPECT_TRUE(stack->lock()->recent.empty()) << record;
    }
    // Here the file as a whole is wrong: an object instead of an array, text after the end of a
    // valid array, and an array that is never closed.
    for (const auto& file : { std::string("{}"), std::string("[") + kFullRecord + "] x", std::string("[") }) {
        write_text(m_folder / "recent-captures.json", file);
        EXPECT_TRUE(load_capture_stack(m_folder)->lock()->recent.empty()) << file;
    }
}

TEST_F(StackFiles, SevenRecordsLoadAsTheFirstFiveInFileOrderWithDuplicatesKept)
{
    std::string file = "[";
    for (int i = 0; i < 7; ++i) {
        // The ids run r0, r0, r2 up to r6, while the paths stay distinct.
        auto id = i == 1 ? std::string("r0") : "r" + std::to_string(i);
        file += std::string(i ? "," : "") + R"({"id":")" + id + R"(","kind":"video","path":"/v/)" + std::to_string(i)
            + R"(.mp4","title":"t","createdAt":1})";
    }
    write_text(m_folder / "recent-captures.json", file + "]");
    auto stack = load_capture_stack(m_folder);
    // Declared after the stack, so it is destroyed first and the lock is released while the stack
    // still exists.
    auto locked = stack->lock();
    ASSERT_EQ(locked->recent.size(), 5u);
    EXPECT_EQ(locked->recent[0].id, "r0");
    EXPECT_EQ(locked->recent[1].id, "r0");
    // Index 4 is the file's fifth record, so the duplicate counts towards the five. Had it been
    // dropped before the cut, /v/5.mp4 would stand here.
    EXPECT_EQ(locked->recent[4].path, "/v/4.mp4");
}

TEST_F(StackFiles, StackSettingsFilesLoadWithTheirRules)
{
    struct Case {
        std::string file;
        StackSettings expected;
    };
    // Too long a delay is capped, 3600 to 600, a missing corner means bottom right and an unknown
    // name is ignored. An invalid value or a repeated name discards the whole file: bottom-left
    // with -5 gives the default corner as well, not bottom-left with a default delay.
    const std::vector<Case> cases = {
        { R"({"autoDismissSeconds":3600})", { StackCorner::BottomRight, 600 } },
        { R"({"corner":"bottom-left","autoDismissSeconds":30,"colour":"red"})", { StackCorner::BottomLeft, 30 } },
        { R"({"corner":"top-left","autoDismissSeconds":30})", {} },
        { R"({"corner":"bottom-left","autoDismissSeconds":-5})", {} },
        { R"({"corner":"bottom-left","autoDismissSeconds":2.5})", {} },
        { R"({"corner":"bottom-left","corner":"bottom-left"})", {} },
        { R"(["bottom-left",30])", {} },
        { "not json", {} },
    };
    for (const auto& c : cases) {
        write_text(m_folder / "capture-stack.json", c.file);
        EXPECT_EQ(load_capture_stack(m_folder)->lock()->settings, c.expected) << c.file;
    }
}

TEST_F(StackFiles, TheCollapsedFlagIsFalseUnlessTheStateFileSaysTrue)
{
    // No state file has been written yet, so this is the missing-file case.
    EXPECT_FALSE(load_capture_stack(m_folder)->lock()->collapsed);
    for (const auto& [file, expected] : std::vector<std::pair<std::string, bool>> {
             { "{}", false }, { R"({"collapsed":true})", true }, { R"({"collapsed":"yes"})", false } }) {
        write_text(m_folder / "capture-stack-state.json", file);
        EXPECT_EQ(load_capture_stack(m_folder)->lock()->collapsed, expected) << file;
    }
}

TEST_F(StackFiles, SavedFilesArePrettyAndLoadBackAfterARestart)
{
    // Nothing here creates this folder, so saving has to do it.
    auto folder = m_folder / "not-yet";
    Capture capture;
    capture.id = "c";
    capture.kind = CaptureKind::Gif;
    capture.path = "/v/c.mp4";
    capture.title = "c";
    capture.created_at = 5;
    // The flag is stored like the other members: a capture saved while its GIF is being made loads
    // with the flag still set.
    capture.making_gif = true;
    save_recent_captures(folder, { capture });
    save_stack_settings(folder, { StackCorner::BottomLeft, 120 });
    save_stack_collapsed(folder, true);

    // Compared byte for byte: two spaces of indent, members in a fixed order and no newline at the
    // end.
    EXPECT_EQ(read_text(folder / "capture-stack.json"),
        "{\n  \"corner\": \"bottom-left\",\n  \"autoDismissSeconds\": 120\n}");
    EXPECT_EQ(read_text(folder / "capture-stack-state.json"), "{\n  \"collapsed\": true\n}");
    EXPECT_TRUE(read_text(folder / "recent-captures.json").starts_with("[\n  {\n    \"id\": \"c\","));

    auto stack = load_capture_stack(folder);
    auto locked = stack->lock();
    EXPECT_EQ(locked->recent, std::vector<Capture> { capture });
    EXPECT_EQ(locked->settings, (StackSettings { StackCorner::BottomLeft, 120 }));
    EXPECT_TRUE(locked->collapsed);
    // The cards and the reported height belong to one run of the program and are in none of the
    // three files.
    EXPECT_TRUE(locked->cards.empty());
    EXPECT_FALSE(locked->reported_height);
}

TEST_F(StackFiles, TheSnapshotSkipsCapturesWhoseFileIsGoneButKeepsThemInTheList)
{
    write_text(m_folder / "kept.png", "png");
    // A folder with a picture's name counts as gone, so mere existence of the path is not enough.
    std::filesystem::create_directories(m_folder / "folder.png");
    std::string file = "[";
    for (auto name : { "kept.png", "gone.png", "folder.png" }) {
        file += std::string(file.size() > 1 ? "," : "") + R"({"id":")" + name + R"(","kind":"screenshot","path":")"
            + (m_folder / name).string() + R"(","title":"t","createdAt":1})";
    }
    write_text(m_folder / "recent-captures.json", file + "]");
    auto stack = load_capture_stack(m_folder);

    auto snapshot = recent_captures_snapshot(*stack);
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].id, "kept.png");
    EXPECT_EQ(stack->lock()->recent.size(), 3u);
}

}
