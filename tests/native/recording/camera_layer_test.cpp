/*
 * Tests how a camera recording is stored beside a screen recording in a project's folder. Chunks
 * are appended to a file ending in ".part" at the offset their headers state, a finish checks the
 * total size and turns the part into the final file named in project.json, and a drop takes the
 * camera out of the record and deletes the parts. The fixture puts a project on disk, sends chunks
 * and re-reads the stored record, so the tests can compare both the reply and the disk. Refusals
 * are checked for their exact text and for leaving the record as it was, and the last test runs
 * appends from several threads at once.
 */
#include "recording/camera_layer.h"

#include "../library/library_test_support.h"
#include "library/project_json.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;
namespace recording = tovrenic::recording;

namespace {

const std::string kId = kSampleId;
// Well formed but without a project on disk, so it gets past the id check and is answered with
// "This project no longer exists"; a malformed id gets "Unknown project" instead.
const std::string kMissingId = "00000000-0000-4000-8000-000000000002";

// The using declarations make these members public because the failure cases are lambdas that take
// a CameraLayer&: a test class derived from this one could not reach protected members through
// such a reference.
class CameraLayer : public LibraryTest {
public:
    using LibraryTest::library;
    using LibraryTest::put_project_file;

    fs::path folder() const { return root() / (kId + ".tovrenic"); }

    // Writes a project record with the given mode. `extra` is raw JSON text that starts with a
    // comma, such as `,"cameraError":"Old"`, since it is spliced in among the record's other
    // members.
    fs::path put_recording(const std::string& mode = "screen_camera", const std::string& extra = "")
    {
        auto text = minimal_project_text(kId, extra);
        // The 15 is the length of `"mode":"screen"` with its quotes (6 + 1 + 8). The sample text
        // must contain exactly that spelling: if find() returned npos, replace() would throw
        // std::out_of_range.
        text.replace(text.find(R"("mode":"screen")"), 15, R"("mode":")" + mode + "\"");
        return put_project_file(kId, text);
    }

    // Sends one chunk with all three headers and returns the reply, which is the size of the part
    // after the write. The offset is text rather than a number so that malformed values such as
    // "5.0" or "++5" can be sent too.
    Json append(const std::string& bytes, const std::string& offset, const std::string& name = "camera.webm",
        const std::string& id = kId)
    {
        RequestHeaders headers { { "x-project-id", id }, { "x-file-name", name }, { "x-offset", offset } };
        return recording::append_camera_chunk(library(), std::string_view(bytes), headers);
    }

    // Parses the file afresh on each call, so a check sees what reached the disk and not what a
    // reply claimed.
    Json stored() { return Json::parse(read_text(folder() / "project.json")); }
};

std::string bytes_of(char fill, size_t count)
{
    return std::string(count, fill);
}

// One refused call: the action runs against a freshly written recording and must fail with the
// expected text.
struct FailureCase {
    const char* name;
    std::function<void(CameraLayer&)> action;
    std::string expected;
    // Set where only the start of the message is fixed, as with a record that cannot be parsed:
    // the rest after "Project data error: " is left unchecked.
    bool prefix_only { false };
};

}

TEST_F(CameraLayer, EveryRefusalAnswersItsTextAndChangesNothing)
{
    // An empty `left_out` matches no header, so headers_without("") gives the full set; the JSON
    // body case relies on that to get as far as the body check.
    auto headers_without = [](const std::string& left_out) {
        RequestHeaders headers { { "x-project-id", kId }, { "x-file-name", "camera.webm" }, { "x-offset", "0" } };
        headers.erase(left_out);
        return headers;
    };
    // Captures by copy, because the headers and body are parameters that are gone by the time the
    // loop below runs the action. The default body views a string literal, which outlives the
    // test.
    auto append_with = [](RequestHeaders headers, RequestBody body = std::string_view("abc")) {
        return [=](CameraLayer& test) { recording::append_camera_chunk(test.library(), body, headers); };
    };
    // The id is the right one plus a line break, and the expected answer is the same as for a
    // header that is not there at all.
    RequestHeaders unprintable { { "x-project-id", kId + "\n" }, { "x-file-name", "camera.webm" }, { "x-offset", "0" } };
    // Some cases carry two mistakes to pin the order of the checks: with no headers the project id
    // is reported first, and a finish with both a bad name and a bad id reports the name. The
    // offset 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold.
    std::vector<FailureCase> cases {
        { "append without a project id", append_with(headers_without("x-project-id")), "Missing x-project-id" },
        { "append without a name", append_with(headers_without("x-file-name")), "Missing x-file-name" },
        { "append without an offset", append_with(headers_without("x-offset")), "Missing x-offset" },
        { "append, every header missing", append_with({}), "Missing x-project-id" },
        { "append, unprintable id", append_with(unprintable), "Missing x-project-id" },
        { "append, other name", [](CameraLayer& t) { t.append("abc", "0", "camera.mov"); },
            "That camera file name is not allowed" },
        { "append, path in the name", [](CameraLayer& t) { t.append("abc", "0", "../camera.webm"); },
            "That camera file name is not allowed" },
        { "append, upper-case name", [](CameraLayer& t) { t.append("abc", "0", "Camera.webm"); },
            "That camera file name is not allowed" },
        { "append, negative offset", [](CameraLayer& t) { t.append("abc", "-5"); }, "Invalid x-offset" },
        { "append, fractional offset", [](CameraLayer& t) { t.append("abc", "5.0"); }, "Invalid x-offset" },
        { "append, empty offset", [](CameraLayer& t) { t.append("abc", ""); }, "Invalid x-offset" },
        { "append, lone sign", [](CameraLayer& t) { t.append("abc", "+"); }, "Invalid x-offset" },
        { "append, two signs", [](CameraLayer& t) { t.append("abc", "++5"); }, "Invalid x-offset" },
        { "append, blank around digits", [](CameraLayer& t) { t.append("abc", " 5"); }, "Invalid x-offset" },
        { "append, beyond 64 bits", [](CameraLayer& t) { t.append("abc", "18446744073709551616"); },
            "Invalid x-offset" },
        { "append, JSON body", append_with(headers_without(""), std::nullopt), "Expected file bytes" },
        { "append, malformed id", [](CameraLayer& t) { t.append("abc", "0", "camera.webm", "not-a-project"); },
            "Unknown project" },
        { "append, no record", [](CameraLayer& t) { t.append("abc", "0", "camera.webm", kMissingId); },
            "This project no longer exists" },
        { "append, gap before the first chunk", [](CameraLayer& t) { t.append("abc", "10"); },
            "The camera recording is missing bytes 0 to 10" },
        { "append, gap after a chunk",
            [](CameraLayer& t) {
                // Bytes 0 to 999 are now stored, so an offset of 1001 leaves byte 1000 unwritten.
                // The message's second number is the offset sent, not the last missing byte.
                t.append(bytes_of('a', 1000), "0");
                t.append("abc", "1001");
            },
            "The camera recording is missing bytes 1000 to 1001" },
        { "finish, other name", [](CameraLayer& t) { recording::finish_camera_layer(t.library(), kId, "x.mp4", 3); },
            "That camera file name is not allowed" },
        { "finish, name before id",
            [](CameraLayer& t) { recording::finish_camera_layer(t.library(), "bad", "x.mp4", 3); },
            "That camera file name is not allowed" },
        { "finish, malformed id",
            [](CameraLayer& t) { recording::finish_camera_layer(t.library(), "bad", "camera.mp4", 3); },
            "Unknown project" },
        { "finish, no record",
            [](CameraLayer& t) { recording::finish_camera_layer(t.library(), kMissingId, "camera.mp4", 3); },
            "This project no longer exists" },
        { "finish, size 0 and nothing sent",
            [](CameraLayer& t) { recording::finish_camera_layer(t.library(), kId, "camera.webm", 0); },
            "The camera recording is incomplete (0 of 0 bytes saved)" },
        { "finish, size 0 after chunks",
            [](CameraLayer& t) {
                // A size of 0 is refused both with nothing sent and with bytes stored, so an empty
                // camera file cannot be finished.
                t.append("abc", "0");
                recording::finish_camera_layer(t.library(), kId, "camera.webm", 0);
            },
            "The camera recording is incomplete (3 of 0 bytes saved)" },
        { "finish, the other name's part",
            [](CameraLayer& t) {
                // Each of the two file names has its own part, so the 3000 bytes sent as webm
                // count as 0 for the mp4.
                t.append(bytes_of('a', 3000), "0", "camera.webm");
                recording::finish_camera_layer(t.library(), kId, "camera.mp4", 3000);
            },
            "The camera recording is incomplete (0 of 3000 bytes saved)" },
        { "finish, short",
            [](CameraLayer& t) {
                t.append(bytes_of('a', 2000), "0");
                recording::finish_camera_layer(t.library(), kId, "camera.webm", 3000);
            },
            "The camera recording is incomplete (2000 of 3000 bytes saved)" },
        { "finish, long",
            [](CameraLayer& t) {
                // One byte too many is refused just like too few: the size must match exactly.
                t.append(bytes_of('a', 3001), "0");
                recording::finish_camera_layer(t.library(), kId, "camera.webm", 3000);
            },
            "The camera recording is incomplete (3001 of 3000 bytes saved)" },
        { "drop, malformed id", [](CameraLayer& t) { recording::drop_camera_layer(t.library(), "bad", "Why"); },
            "Unknown project" },
        { "drop, no record", [](CameraLayer& t) { recording::drop_camera_layer(t.library(), kMissingId, "Why"); },
            "This project no longer exists" },
        { "drop, broken record",
            [](CameraLayer& t) {
                // Cuts the record off in the middle of its JSON, so that reading it fails although
                // the project's folder is there.
                t.put_project_file(kId, R"({"schema":)");
                recording::drop_camera_layer(t.library(), kId, "Why");
            },
            "Project data error: ", true },
        { "append, broken record",
            [](CameraLayer& t) {
                t.put_project_file(kId, R"({"schema":)");
                t.append("abc", "0");
            },
            "Project data error: ", true },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Starts each case from an empty library; otherwise a part or a broken record left by the
        // case before would change the sizes and errors of the next.
        fs::remove_all(root());
        auto folder = put_recording();
        auto before = read_text(folder / "project.json");
        auto error = error_of([&] { test_case.action(*this); });
        if (test_case.prefix_only)
            EXPECT_TRUE(error.starts_with(test_case.expected)) << error;
        else
            EXPECT_EQ(error, test_case.expected);
        // The broken-record cases replaced the file themselves with text that stops right after
        // `"schema":`, without the quote looked for here, so the comparison with `before` is
        // skipped for them.
        if (read_text(folder / "project.json").starts_with("{\"schema\":\"")) {
            EXPECT_EQ(read_text(folder / "project.json"), before);
        }
        // No refusal may leave a finished camera file. A part may remain, since some cases store
        // chunks before the call that fails.
        EXPECT_FALSE(fs::exists(folder / "camera.webm"));
        EXPECT_FALSE(fs::exists(folder / "camera.mp4"));
    }
}

TEST_F(CameraLayer, ChunksLandAtTheirOffsetsAndTheFinishMovesTheFile)
{
    // Starts with an error already in the record, so that the checks below show the finish
    // removing it.
    auto folder = put_recording("screen_camera", R"(,"cameraError":"Earlier trouble")");
    EXPECT_EQ(append(bytes_of('a', 1000), "0"), 1000);
    EXPECT_EQ(append(bytes_of('b', 1000), "1000"), 2000);
    // A single leading plus sign is accepted and reads as 2000, unlike "+" and "++5" among the
    // refusals.
    EXPECT_EQ(append(bytes_of('c', 1000), "+2000"), 3000);
    // An empty chunk at the very end is valid: it changes nothing and answers the current size.
    EXPECT_EQ(append("", "3000"), 3000);
    EXPECT_EQ(read_text(folder / "camera.webm.part"), bytes_of('a', 1000) + bytes_of('b', 1000) + bytes_of('c', 1000));
    EXPECT_FALSE(stored()["files"].contains("camera") && stored()["files"]["camera"].is_string());

    auto reply = recording::finish_camera_layer(library(), kId, "camera.webm", 3000);
    EXPECT_EQ(reply["files"]["camera"], "camera.webm");
    EXPECT_EQ(reply["mode"], "screen_camera");
    EXPECT_FALSE(reply.contains("cameraError"));
    EXPECT_EQ(reply["dir"], folder.string());
    // The folder's size counts the camera file under its final name plus the record as just saved;
    // the part no longer adds to it.
    EXPECT_EQ(reply["sizeBytes"], fs::file_size(folder / "camera.webm") + fs::file_size(folder / "project.json"));
    EXPECT_EQ(stored()["files"]["camera"], "camera.webm");
    EXPECT_FALSE(stored().contains("cameraError"));
    EXPECT_GT(stored()["updatedAt"].get<uint64_t>(), 2000u);
    EXPECT_FALSE(fs::exists(folder / "camera.webm.part"));
    EXPECT_EQ(fs::file_size(folder / "camera.webm"), 3000u);
}

TEST_F(CameraLayer, AChunkSentAgainReplacesEverythingFromItsOffsetOn)
{
    auto folder = put_recording();
    for (int i = 0; i < 3; ++i)
        append(bytes_of('a', 1000), std::to_string(i * 1000));
    // The part held 3000 bytes. It is cut at 1500 and the 100 new bytes follow, giving 1600; the
    // old bytes from 1600 on must not survive.
    EXPECT_EQ(append(bytes_of('z', 100), "1500"), 1600);
    EXPECT_EQ(read_text(folder / "camera.webm.part"), bytes_of('a', 1500) + bytes_of('z', 100));
    // An empty chunk at offset 0 empties the part but leaves the file in place.
    EXPECT_EQ(append("", "0"), 0);
    EXPECT_EQ(fs::file_size(folder / "camera.webm.part"), 0u);
}

TEST_F(CameraLayer, AFailedSizeCheckKeepsThePartForTheMissingChunks)
{
    auto folder = put_recording();
    append(bytes_of('a', 1000), "0", "camera.mp4");
    // The refused finish must not delete the part: the sender can go on at offset 1000, as the
    // next append does, instead of starting over.
    EXPECT_EQ(error_of([&] { recording::finish_camera_layer(library(), kId, "camera.mp4", 2000); }),
        "The camera recording is incomplete (1000 of 2000 bytes saved)");
    EXPECT_EQ(fs::file_size(folder / "camera.mp4.part"), 1000u);
    append(bytes_of('b', 1000), "1000", "camera.mp4");
    auto reply = recording::finish_camera_layer(library(), kId, "camera.mp4", 2000);
    EXPECT_EQ(reply["files"]["camera"], "camera.mp4");
    EXPECT_EQ(read_text(folder / "camera.mp4"), bytes_of('a', 1000) + bytes_of('b', 1000));
}

TEST_F(CameraLayer, AFinishReplacesAnOlderFileOfItsNameAndLeavesTheOtherName)
{
    auto folder = put_recording();
    write_text(folder / "camera.webm", "older webm");
    write_text(folder / "camera.mp4", "older mp4");
    append("new mp4", "0", "camera.mp4");
    // The size 7 is the length of "new mp4". Only the file of the finished name is replaced.
    recording::finish_camera_layer(library(), kId, "camera.mp4", 7);
    EXPECT_EQ(read_text(folder / "camera.mp4"), "new mp4");
    EXPECT_EQ(read_text(folder / "camera.webm"), "older webm");
    EXPECT_EQ(stored()["files"]["camera"], "camera.mp4");
}

TEST_F(CameraLayer, AFinishWhoseRecordCannotBeSavedLeavesRecordAndPartAsTheyWere)
{
    auto folder = put_recording();
    append(bytes_of('a', 500), "0");
    auto before = read_text(folder / "project.json");
    std::string error;
    {
        // The limit lives only inside these braces, so the checks and the second finish below run
        // after it is gone.
        FileSizeLimit limit(64);
        error = error_of([&] { recording::finish_camera_layer(library(), kId, "camera.webm", 500); });
    }
    EXPECT_TRUE(error.starts_with("File error: ")) << error;
    EXPECT_EQ(read_text(folder / "project.json"), before);
    EXPECT_EQ(read_text(folder / "camera.webm.part"), bytes_of('a', 500));
    EXPECT_FALSE(fs::exists(folder / "camera.webm"));
    // The same finish succeeds now without any chunk being sent again, which works only because
    // the failed one left the part under its own name.
    EXPECT_EQ(recording::finish_camera_layer(library(), kId, "camera.webm", 500)["files"]["camera"], "camera.webm");
}

TEST_F(CameraLayer, DroppingGivesUpTheLayerAndRecordsWhy)
{
    struct Case {
        const char* name;
        std::string mode;
        std::optional<std::string> reason;
        std::string expected_mode;
        std::optional<std::string> expected_error;
    };
    // Alternates a one-byte and a two-byte UTF-8 character, 600 characters in all. The first 500
    // are 250 of each, 250 + 500 = 750 bytes, hence substr(0, 750) below; a cut counted in bytes
    // would give a different text.
    std::string long_reason;
    for (int i = 0; i < 600; ++i)
        long_reason += i % 2 ? "é" : "x";
    // Only "screen_camera" turns into "screen"; other modes stay as they are. A missing reason
    // removes the old error instead of keeping it.
    std::vector<Case> cases {
        { "reason kept", "screen_camera", "The camera is not on", "screen", "The camera is not on" },
        { "reason cut to 500 characters", "screen_camera", long_reason, "screen", long_reason.substr(0, 750) },
        { "no reason clears the error", "screen_camera", std::nullopt, "screen", std::nullopt },
        { "screen mode stays", "screen", "Why", "screen", "Why" },
        { "other mode stays", "import", "Why", "import", "Why" },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        fs::remove_all(root());
        auto folder = put_recording(test_case.mode,
            R"(,"files":{"screen":"screen.mp4","camera":"camera.mp4"},"editState":{"cuts":[]},"cameraError":"Old")");
        write_text(folder / "camera.mp4", "finished");
        write_text(folder / "camera.mp4.part", "part");
        write_text(folder / "camera.webm.part", "part");
        auto reply = recording::drop_camera_layer(library(), kId, test_case.reason);
        // Runs the same checks on the reply and on the record read back from disk, so the two
        // cannot drift apart.
        for (auto& record : { reply, stored() }) {
            EXPECT_EQ(record["mode"], test_case.expected_mode);
            EXPECT_TRUE(record["files"]["camera"].is_null());
            EXPECT_EQ(record["files"]["screen"], "screen.mp4");
            EXPECT_TRUE(record["editState"].is_null());
            if (test_case.expected_error)
                EXPECT_EQ(record["cameraError"], *test_case.expected_error);
            else
                EXPECT_FALSE(record.contains("cameraError"));
        }
        // A drop deletes the parts of both names but leaves a finished file, even though the
        // record no longer refers to it.
        EXPECT_EQ(read_text(folder / "camera.mp4"), "finished");
        EXPECT_FALSE(fs::exists(folder / "camera.mp4.part"));
        EXPECT_FALSE(fs::exists(folder / "camera.webm.part"));
    }
}

TEST_F(CameraLayer, DroppingAfterTheFinishKeepsTheFileOnDisk)
{
    auto folder = put_recording();
    append("frames", "0");
    recording::finish_camera_layer(library(), kId, "camera.webm", 6);
    auto reply = recording::drop_camera_layer(library(), kId, "The camera recording could not be saved");
    EXPECT_TRUE(reply["files"]["camera"].is_null());
    EXPECT_EQ(reply["mode"], "screen");
    EXPECT_EQ(read_text(folder / "camera.webm"), "frames");
    // The first finish moved the part away, so a repeated one counts 0 bytes; the finished
    // camera.webm on disk is not taken in its place.
    EXPECT_EQ(error_of([&] { recording::finish_camera_layer(library(), kId, "camera.webm", 6); }),
        "The camera recording is incomplete (0 of 6 bytes saved)");
}

TEST_F(CameraLayer, ADropWhoseRecordCannotBeSavedKeepsThePartialFiles)
{
    auto folder = put_recording();
    append("frames", "0");
    auto before = read_text(folder / "project.json");
    std::string error;
    {
        FileSizeLimit limit(64);
        error = error_of([&] { recording::drop_camera_layer(library(), kId, "Why"); });
    }
    EXPECT_TRUE(error.starts_with("File error: ")) << error;
    EXPECT_EQ(read_text(folder / "project.json"), before);
    // The parts may go only once the record is saved: if they went first, a failed save would
    // leave a record that still expects the camera with its bytes lost.
    EXPECT_EQ(read_text(folder / "camera.webm.part"), "frames");
}

TEST_F(CameraLayer, AnAppendThatCannotOpenThePartAnswersTheSystemsText)
{
    auto folder = put_recording();
    // A folder where the part should be makes opening it for writing fail with EISDIR, which is
    // error 21 on Linux.
    fs::create_directories(folder / "camera.webm.part");
    EXPECT_EQ(error_of([&] { append("abc", "0"); }), "File error: Is a directory (os error 21)");
}

TEST_F(CameraLayer, AppendsFromSeveralThreadsNeverInterleave)
{
    auto folder = put_recording();
    constexpr int kThreads = 4;
    // Each thread has its own letter and length, from 40000 "a" up to 130000 "d" in steps of
    // 30000, so mixed content or a longer chunk's leftover tail can be told apart.
    auto chunk_of = [](int t) { return bytes_of(static_cast<char>('a' + t), 40000 + 30000 * t); };
    // Repeated because the order of the threads differs from run to run. Each round also starts on
    // the part the last one left, so a shorter chunk must cut off what a longer one wrote.
    for (int round = 0; round < 60; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { EXPECT_EQ(append(chunk_of(t), "0"), chunk_of(t).size()); });
        for (auto& thread : threads)
            thread.join();
        auto content = read_text(folder / "camera.webm.part");
        ASSERT_FALSE(content.empty());
        // The first letter names the chunk that was written last, and the whole file must equal
        // it: a leading "c" calls for exactly 100000 of them.
        ASSERT_EQ(content, chunk_of(content.front() - 'a')) << "round " << round;
    }
}
