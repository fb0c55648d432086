/*
 * Covers a publish from its request headers to the files and record it leaves in the library. The
 * PublishHeaders tests call the header parsers directly with tables of accepted and refused text.
 * The PublishStorage tests run whole requests against a library on disk, where an edit goes from
 * begin_publish to "rendering" and then through a finish to "ready" or through fail_publish to
 * "error". A request carries the edit revision it was rendered from, and one that does not match
 * must leave the stored state alone. Main and each version keep their own revision, status and
 * render.
 */
#include "core/app_error.h"
#include "library/library.h"
#include "library/project_json.h"
#include "library/publish_storage.h"
#include "library_test_support.h"
#include "publish_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <unistd.h>
#include <vector>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;

namespace {

class PublishStorage : public PublishTest { };

}

// The whole text has to be digits after at most one plus: leading zeros are fine, spaces, a
// fraction or an exponent are not. 18446744073709551615 is the largest 64-bit value; one more is
// refused, not wrapped to 0 or held at the maximum.
TEST(PublishHeaders, EditRevisionIsPlainDigitsWithOptionalPlus)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> revision;
    };
    const Case cases[] {
        { "7", 7 },
        { "+7", 7 },
        { "0", 0 },
        { "007", 7 },
        { "18446744073709551615", std::numeric_limits<uint64_t>::max() },
        { " 7", std::nullopt },
        { "7 ", std::nullopt },
        { "7.0", std::nullopt },
        { "-0", std::nullopt },
        { "++7", std::nullopt },
        { "+", std::nullopt },
        { "", std::nullopt },
        { "1e3", std::nullopt },
        { "18446744073709551616", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_edit_revision(c.text), c.revision) << '"' << c.text << '"';
}

// Halves round up, so 12.5 gives 13 and 0.5 gives 1, where rounding halves to even would give 12
// and 0. Negative numbers and every spelling of nan listed become 0. A number too large for a
// double, such as 1e400, saturates at the 64-bit maximum, yet infinity written as a word is
// refused.
TEST(PublishHeaders, DurationIsClampedRoundedAndSaturated)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> duration;
    };
    // Digits on one side of the point are enough, but a lone point, an exponent without digits,
    // hex, a decimal comma and surrounding spaces are refused.
    const Case cases[] {
        { "1500", 1500 },
        { "-5", 0 },
        { "12.5", 13 },
        { "12.49", 12 },
        { "0.5", 1 },
        { ".5", 1 },
        { "5.", 5 },
        { "+2.5e2", 250 },
        { "1E3", 1000 },
        { "-0", 0 },
        { "nan", 0 },
        { "NaN", 0 },
        { "-nan", 0 },
        { "1e400", std::numeric_limits<uint64_t>::max() },
        { "1e-400", 0 },
        { "inf", std::nullopt },
        { "Infinity", std::nullopt },
        { "-inf", std::nullopt },
        { "infinity", std::nullopt },
        { " 5", std::nullopt },
        { "5 ", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "1e", std::nullopt },
        { "0x10", std::nullopt },
        { "1,5", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_duration_ms(c.text), c.duration) << '"' << c.text << '"';
}

TEST(PublishHeaders, AudioRangesAreSortedMergedAndCleaned)
{
    // The start of -20 is raised to 0. 500 to 900 and 880 to 1200 overlap and become 500 to 1200.
    // The range from 2000 to 2000.5, half a millisecond long, is dropped, so two ranges remain.
    auto ranges = parse_audio_ranges(R"([{"startMs":500,"endMs":900},{"startMs":-20,"endMs":100.5},)"
                                     R"({"startMs":880,"endMs":1200},{"startMs":2000,"endMs":2000.5}])");
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 2u);
    EXPECT_EQ((*ranges)[0].start_ms, 0);
    EXPECT_EQ((*ranges)[0].end_ms, 100.5);
    EXPECT_EQ((*ranges)[1].start_ms, 500);
    EXPECT_EQ((*ranges)[1].end_ms, 1200);

    // Pairs and objects may be mixed in one list, keys may come in either order and an unknown key
    // is ignored. Ranges that only meet count as one: 100 to 300 and 300 to 400 become 100 to 400.
    auto touching = parse_audio_ranges(R"([[300, 400], {"endMs": 300, "startMs": 100, "note": "x"}])");
    ASSERT_TRUE(touching);
    ASSERT_EQ(touching->size(), 1u);
    EXPECT_EQ((*touching)[0].start_ms, 100);
    EXPECT_EQ((*touching)[0].end_ms, 400);

    // An empty list is a valid answer and differs from the missing result that malformed text
    // gives.
    auto empty = parse_audio_ranges(" [] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// One bad entry refuses the whole list. Besides wrong shapes, this covers a repeated key, a number
// given as a string, text after the list and a number too large for a double.
TEST(PublishHeaders, MalformedAudioRangesAreRefused)
{
    for (const char* text :
        { "", "{}", "[1]", "[[1]]", "[[1,2,3]]", R"([{"startMs":1}])", R"([{"startMs":1,"startMs":2,"endMs":3}])",
            R"([{"startMs":"1","endMs":3}])", "[[1,2]] x", "[[1,2]", "[[1e400, 2]]" }) {
        EXPECT_FALSE(parse_audio_ranges(text)) << text;
    }
}

// Everything from the semicolon on is cut and the spaces around the type are trimmed. The lookup
// is case-sensitive: "Video/WebM" keeps its spelling in the record but gets the fallback extension
// mp4, as an empty header does.
TEST(PublishHeaders, MimeTypeDecidesTheExtension)
{
    struct Case {
        const char* header;
        const char* mime_type;
        const char* extension;
    };
    const Case cases[] {
        { "video/webm;codecs=vp9", "video/webm", "webm" },
        { "Video/WebM", "Video/WebM", "mp4" },
        { "video/quicktime", "video/quicktime", "mov" },
        { " video/webm ; codecs=vp8", "video/webm", "webm" },
        { "video/mp4;codecs=avc1", "video/mp4", "mp4" },
        { "", "", "mp4" },
    };
    for (const auto& c : cases) {
        auto media = published_media(c.header);
        EXPECT_EQ(media.mime_type, c.mime_type) << c.header;
        EXPECT_EQ(media.extension, c.extension) << c.header;
    }
}

TEST_F(PublishStorage, FinishStoresTheRenderAndItsRecord)
{
    auto project = make_project();
    auto headers = finish_headers(project);
    headers["x-mime-type"] = "video/webm;codecs=vp9";
    headers["x-duration-ms"] = "12.5";
    auto reply = finish(headers, "webm bytes");

    EXPECT_EQ(read_text(folder(project) / "published.webm"), "webm bytes");
    auto published = reply["published"];
    EXPECT_EQ(published["file"], "published.webm");
    EXPECT_EQ(published["mimeType"], "video/webm");
    EXPECT_EQ(published["editRevision"], 3);
    EXPECT_EQ(published["durationMs"], 13);
    EXPECT_EQ(published["sizeBytes"], 10);
    EXPECT_FALSE(published.contains("audioRanges"));
    EXPECT_EQ(reply["publishStatus"], "ready");
    EXPECT_EQ(reply["dir"], folder(project).string());
    // The reply could be right while the saved record is not, so the record is read back from disk
    // too.
    EXPECT_EQ(reload(project).published->file, "published.webm");
}

TEST_F(PublishStorage, AudioRangesHeaderIsStoredOrLeftOut)
{
    auto project = make_project();
    auto headers = finish_headers(project);
    // Publishing does not raise the edit revision, so the same headers can be finished again and
    // again below with only the ranges changed.
    headers["x-audio-ranges"] = "[]";
    auto reply = finish(headers);
    EXPECT_EQ(reply["published"]["audioRanges"], Json::array());
    EXPECT_NE(read_text(folder(project) / "project.json").find("\"audioRanges\": []"), std::string::npos);

    // Bytes outside ASCII do not fail the publish. It goes through without ranges, and the empty
    // list stored by the finish before is not carried over.
    headers["x-audio-ranges"] = "[[0, 5\xC3\xA9]]";
    reply = finish(headers);
    EXPECT_FALSE(reply["published"].contains("audioRanges"));

    // Present but empty is an error, unlike a value that gets left out.
    headers["x-audio-ranges"] = "";
    EXPECT_EQ(error_of([&] { finish(headers); }), "Invalid audio ranges");
}

TEST_F(PublishStorage, RefusedFinishesLeaveEverythingAsItWas)
{
    auto project = make_project();
    auto before = read_text(folder(project) / "project.json");
    struct Case {
        const char* header;
        const char* value;
        const char* error;
    };
    // A mime type holding a control character is reported as missing, not as invalid. The last row
    // has a well-formed revision that is merely not the project's own, which is 3.
    const Case cases[] {
        { "x-edit-revision", " 3", "Invalid edit revision" },
        { "x-edit-revision", "3.0", "Invalid edit revision" },
        { "x-duration-ms", "inf", "Invalid duration" },
        { "x-duration-ms", "infinity", "Invalid duration" },
        { "x-audio-ranges", "[1]", "Invalid audio ranges" },
        { "x-mime-type", "video/mp4\x01", "Missing x-mime-type" },
        { "x-project-id", "not-an-id", "Unknown project" },
        { "x-version-id", "V1", "Invalid version" },
        { "x-version-id", "v-nosuchversion", "Version not found" },
        { "x-edit-revision", "4", "The project changed while rendering. Publish again to include the latest edits." },
    };
    for (const auto& c : cases) {
        // Fresh headers for each case, so that a single bad value is the cause of the refusal.
        // Only the start of the message is compared, as long as the expected text, so a message
        // may go on after it.
        auto headers = finish_headers(project);
        headers[c.header] = c.value;
        EXPECT_EQ(error_of([&] { finish(headers); }).substr(0, std::string(c.error).size()), c.error)
            << c.header << "=" << c.value;
    }
    auto headers = finish_headers(project);
    headers.erase("x-duration-ms");
    EXPECT_EQ(error_of([&] { finish(headers); }), "Missing x-duration-ms");
    // A body of zero bytes and no body at all are different failures with different messages.
    EXPECT_EQ(error_of([&] { finish(finish_headers(project), ""); }), "The rendered video is empty");
    EXPECT_EQ(
        error_of([&] { finish_publish(library(), std::nullopt, finish_headers(project)); }), "Expected file bytes");

    // Comparing the raw text also catches a refused request that rewrote the record with nothing
    // but a new save time.
    EXPECT_EQ(read_text(folder(project) / "project.json"), before);
    EXPECT_FALSE(fs::exists(folder(project) / "published.mp4"));
}

// The container decides the file name, so a change from webm to mp4 writes a second file and the
// first has to be removed. A repeat in the same container replaces the file under its own name.
TEST_F(PublishStorage, RepublishingInAnotherContainerLeavesOnlyTheNewestFile)
{
    auto project = make_project();
    auto headers = finish_headers(project);
    headers["x-mime-type"] = "video/webm";
    finish(headers, "first");
    headers["x-mime-type"] = "video/mp4";
    finish(headers, "second");
    EXPECT_FALSE(fs::exists(folder(project) / "published.webm"));
    EXPECT_EQ(read_text(folder(project) / "published.mp4"), "second");
    EXPECT_EQ(reload(project).published->file, "published.mp4");

    finish(headers, "third");
    EXPECT_EQ(read_text(folder(project) / "published.mp4"), "third");
}

TEST_F(PublishStorage, OnlyTheEditsOwnRenderNamesAreEverRemoved)
{
    auto project = make_project();
    auto outside = m_folder / "keep.webm";
    write_text(outside, "not ours");
    write_text(folder(project) / "screen.mp4", "recording");
    // These stand in the record as main's earlier render, which a publish would normally clear
    // away: a recording in the same folder, a relative path leading out of it, an absolute path
    // and the render of a version. None of them is a name main's own render can have.
    for (std::string stored : std::vector<std::string> {
             "screen.mp4", "../keep.webm", outside.string(), "versions/v-abc123/published.webm" }) {
        write_text(folder(project) / "versions" / kPublishVersionId / "published.webm", "version render");
        // Needed on every pass, because the finish below replaces the record with the name of the
        // new render.
        update_project(library(), project.id, [&](Project& record) {
            PublishedFile published;
            published.file = stored;
            published.mime_type = "video/webm";
            record.published = published;
        });
        finish(finish_headers(project));
        EXPECT_EQ(read_text(folder(project) / "screen.mp4"), "recording") << stored;
        EXPECT_EQ(read_text(outside), "not ours") << stored;
        EXPECT_EQ(read_text(folder(project) / "versions" / kPublishVersionId / "published.webm"), "version render") << stored;
    }
}

// A version's files stay in its own folder, while the record names them relative to the project
// folder. Changing the container there removes the version's old file, and main's published record
// stays empty throughout.
TEST_F(PublishStorage, VersionsPublishIntoTheirOwnFolder)
{
    auto project = make_project();
    auto headers = edit_headers(project, true);
    headers["x-mime-type"] = "video/quicktime";
    headers["x-audio-ranges"] = "[[0, 700]]";
    finish(headers, "mov");
    headers["x-mime-type"] = "video/webm";
    auto reply = finish(headers, "webm");

    auto version_folder = folder(project) / "versions" / kPublishVersionId;
    EXPECT_FALSE(fs::exists(version_folder / "published.mov"));
    EXPECT_EQ(read_text(version_folder / "published.webm"), "webm");
    auto version = reply["versions"][0];
    EXPECT_EQ(version["published"]["file"], "versions/v-abc123/published.webm");
    EXPECT_EQ(version["published"]["audioRanges"][0]["endMs"], 700.0);
    EXPECT_EQ(version["publishStatus"], "ready");
    EXPECT_FALSE(reply.contains("published") && !reply["published"].is_null());

    // 3 is main's current revision, which must not pass for the version's; that one stands at 5.
    headers["x-edit-revision"] = "3";
    EXPECT_EQ(error_of([&] { finish(headers); }),
        "The version changed while rendering. Publish again to include the latest edits.");
}

// Stops new entries in a folder for as long as it lives: read-only for a normal user, immutable
// for root (whom permissions do not stop). Whether it worked is tried with a file of its own.
class FolderLock {
public:
    // The result of chattr is ignored, since the tool or the file system may not support the flag.
    // The probe decides: if the file can be created, the folder is not locked and m_holds stays
    // false.
    explicit FolderLock(fs::path folder)
        : m_folder(std::move(folder))
    {
        if (::geteuid() == 0)
            std::system(("chattr +i '" + m_folder.string() + "' 2>/dev/null").c_str());
        else
            fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec);
        std::ofstream probe(m_folder / "probe");
        m_holds = !probe.is_open();
    }
    ~FolderLock()
    {
        // The lock has to go first, because a locked folder would also refuse the removal of the
        // probe. The error_code overload reports a failed removal without throwing, which a
        // destructor must not do.
        if (::geteuid() == 0)
            std::system(("chattr -i '" + m_folder.string() + "' 2>/dev/null").c_str());
        else
            fs::permissions(m_folder, fs::perms::owner_all);
        std::error_code error;
        fs::remove(m_folder / "probe", error);
    }
    // Has to be checked before a test relies on the lock, as construction succeeds even when
    // locking did not work.
    bool holds() const { return m_holds; }

private:
    fs::path m_folder;
    bool m_holds = false;
};

TEST_F(PublishStorage, ARecordThatCannotBeSavedLeavesTheOldRenderAndTheRecordAsTheyWere)
{
    auto project = make_project();
    // A version is published because its render and the record live in different folders. Both
    // kinds of lock stop new entries only in the folder itself, not in folders below it, so the
    // render can be moved into place before saving the record fails.
    auto headers = edit_headers(project, true);
    finish(headers, "the old render");
    auto render = folder(project) / "versions" / kPublishVersionId / "published.mp4";
    auto record = read_text(folder(project) / "project.json");
    {
        // The version's folder takes the new render; the project's folder takes no new record.
        FolderLock lock(folder(project));
        // Skipping returns from the test, and the lock's destructor still makes the folder
        // writable again for the cleanup.
        if (!lock.holds())
            GTEST_SKIP() << "this file system cannot refuse a write to the test";
        EXPECT_NE(error_of([&] { finish(headers, "the new render"); }), "");
    }
    EXPECT_EQ(read_text(render), "the old render");
    EXPECT_EQ(read_text(folder(project) / "project.json"), record);
    // Listing the whole folder also catches a new or set-aside render left under a temporary name.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(render.parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "published.mp4" });

    // With the lock gone the same request succeeds, so the failure left nothing in its way.
    finish(headers, "the new render");
    EXPECT_EQ(read_text(render), "the new render");
}

TEST_F(PublishStorage, MainIsChosenByAnEmptyOrMainVersionId)
{
    auto project = make_project();
    // Neither value may be looked up as a version, which would end in an error instead of a render
    // in the project folder.
    for (const char* id : { "", "main" }) {
        auto headers = finish_headers(project);
        headers["x-version-id"] = id;
        EXPECT_EQ(finish(headers)["published"]["file"], "published.mp4") << id;
    }
}

TEST_F(PublishStorage, MismatchedFinishLeavesRenderingThenFailSetsTheError)
{
    auto project = make_project();
    auto reply = begin_publish(library(), project.id, 3, std::nullopt);
    EXPECT_EQ(reply["publishStatus"], "rendering");
    EXPECT_EQ(reply["publishingRevision"], 3);
    // The edit moves on to revision 4 while revision 3 is still rendering.
    update_project(library(), project.id, [](Project& record) { record.edit_revision = 4; });

    // The refused finish does not end the rendering state. That is left to fail_publish, which is
    // matched against the publishing revision 3 and not against the edit revision 4.
    EXPECT_EQ(error_of([&] { finish(finish_headers(project, "3")); }),
        "The project changed while rendering. Publish again to include the latest edits.");
    EXPECT_EQ(reload(project).publish_status, "rendering");
    EXPECT_EQ(reload(project).publishing_revision, 3u);

    // Each round adds a four-byte UTF-8 character and an "e", so 300 rounds make 600 characters in
    // 1500 bytes. The stored error keeps 250 rounds, which is 500 characters in 1250 bytes: the
    // limit counts characters and never cuts one in half. The literal is split because "e" is a
    // hex digit and would otherwise join the escape before it.
    std::string message;
    for (int i = 0; i < 300; ++i)
        message += "\xF0\x9F\x8E\xAC"
                   "e";
    reply = fail_publish(library(), project.id, 3, message, std::nullopt);
    EXPECT_EQ(reply["publishStatus"], "error");
    EXPECT_EQ(reply["publishError"], message.substr(0, 250 * 5));
    EXPECT_TRUE(reply["publishingRevision"].is_null() || !reply.contains("publishingRevision"));
}

// An older revision is refused like a newer one: 2 against main's 3, and 4 against the version's
// 5. Nothing is saved in either case.
TEST_F(PublishStorage, BeginRefusesAnotherRevision)
{
    auto project = make_project();
    auto before = read_text(folder(project) / "project.json");
    EXPECT_EQ(error_of([&] { begin_publish(library(), project.id, 2, std::nullopt); }),
        "The project changed. Try publishing again.");
    EXPECT_EQ(error_of([&] { begin_publish(library(), project.id, 4, std::string(kPublishVersionId)); }),
        "The version changed. Try publishing again.");
    EXPECT_EQ(read_text(folder(project) / "project.json"), before);

    auto reply = begin_publish(library(), project.id, 5, std::string(kPublishVersionId));
    EXPECT_EQ(reply["versions"][0]["publishStatus"], "rendering");
    EXPECT_EQ(reply["versions"][0]["publishingRevision"], 5);
}

TEST_F(PublishStorage, FailWithAnotherRevisionChangesOnlyTheSaveTime)
{
    auto project = make_project();
    begin_publish(library(), project.id, 3, std::nullopt);
    auto before = reload(project);
    // A late failure report from revision 2 must not end the render of revision 3 that is under
    // way.
    fail_publish(library(), project.id, 2, "boom", std::nullopt);
    auto after = reload(project);
    EXPECT_EQ(after.publish_status, "rendering");
    EXPECT_EQ(after.publishing_revision, 3u);
    // Levelling the save time lets the comparison of the full JSON show that no other field
    // changed.
    after.updated_at = before.updated_at;
    EXPECT_EQ(write_project_json(after), write_project_json(before));
    EXPECT_EQ(
        error_of([&] { fail_publish(library(), project.id, 3, "boom", std::string("v-missing1")); }).substr(0, 17),
        "Version not found");
}

TEST_F(PublishStorage, ProjectFilesGoWhereTheirNamesSay)
{
    auto project = make_project();
    RequestHeaders headers { { "x-project-id", project.id }, { "x-file-name", "camera.webm" } };
    auto reply = write_project_file(library(), RequestBody("camera"), headers);
    EXPECT_EQ(reply["files"]["camera"], "camera.webm");
    EXPECT_EQ(read_text(folder(project) / "camera.webm"), "camera");

    headers["x-file-name"] = "thumbnail.jpg";
    // An empty file is accepted here, whereas a publish refuses an empty render.
    reply = write_project_file(library(), RequestBody(""), headers);
    EXPECT_EQ(reply["files"]["thumbnail"], "thumbnail.jpg");
    EXPECT_TRUE(fs::exists(folder(project) / "thumbnail.jpg"));
    EXPECT_EQ(fs::file_size(folder(project) / "thumbnail.jpg"), 0u);

    headers["x-file-name"] = "thumbnail.png";
    // With a version id the thumbnail goes into that version's folder and record, not into the
    // project's.
    headers["x-version-id"] = kPublishVersionId;
    reply = write_project_file(library(), RequestBody("png"), headers);
    EXPECT_EQ(reply["versions"][0]["thumbnail"], "versions/v-abc123/thumbnail.png");
    EXPECT_EQ(read_text(folder(project) / "versions" / kPublishVersionId / "thumbnail.png"), "png");
}

TEST_F(PublishStorage, ProjectFileRefusals)
{
    auto project = make_project();
    auto before = read_text(folder(project) / "project.json");
    struct Case {
        const char* name;
        std::optional<std::string> version;
        const char* error;
    };
    // Names are matched exactly, so a capital letter is enough for a refusal. A version id that
    // tries to climb out of the folder gets the same message as a wrong file name for a version,
    // while a well-formed unknown id is reported as not found.
    const Case cases[] {
        { "Thumbnail.jpg", std::nullopt, "That file name is not allowed" },
        { "../project.json", std::nullopt, "That file name is not allowed" },
        { "camera.webm", std::string(kPublishVersionId), "Only a thumbnail can be written for a version" },
        { "thumbnail.jpg", std::string("../v-abc123"), "Only a thumbnail can be written for a version" },
        { "thumbnail.jpg", std::string("v-missing1"), "Version not found" },
    };
    for (const auto& c : cases) {
        RequestHeaders headers { { "x-project-id", project.id }, { "x-file-name", c.name } };
        // Left out entirely when the case has no version, so that those rows test a request for
        // the project itself.
        if (c.version)
            headers["x-version-id"] = *c.version;
        EXPECT_EQ(error_of([&] {
            write_project_file(library(), RequestBody("x"), headers);
        }).substr(0, std::string(c.error).size()),
            c.error)
            << c.name;
    }
    RequestHeaders headers { { "x-project-id", project.id }, { "x-file-name", "camera.mp4" } };
    EXPECT_EQ(error_of([&] { write_project_file(library(), std::nullopt, headers); }), "Expected file bytes");
    headers.erase("x-project-id");
    EXPECT_EQ(error_of([&] { write_project_file(library(), RequestBody("x"), headers); }), "Missing x-project-id");
    EXPECT_EQ(read_text(folder(project) / "project.json"), before);
    EXPECT_FALSE(fs::exists(folder(project) / "camera.mp4"));
}
