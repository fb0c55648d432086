/*
 * Shares published projects through the scripted server and checks both ends: the rows and files
 * stored there, and the copy written back into the project. The fixture makes a project, change()
 * edits its saved file, write_transcript() adds words and share() runs the whole job; the tests
 * then read the backend calls, the reloaded project and the order of the reported stages. Failure
 * tests compare the project file's text before and after. The last test calls the transcript audio
 * export directly and opens the file it wrote.
 */
#include "cloud/published_share.h"
#include "core/read_file.h"
#include "error_of.h"
#include "platform/media_reader.h"
#include "sharing_fixture.h"
#include "transcription/model_download.h"
#include "transcription/transcript_file.h"

using namespace tovrenic;
using namespace tovrenic::cloud;
using namespace tovrenic::cloud_test;
using tovrenic::test_support::error_of;

namespace {

class PublishedShareTest : public SharingTest {
protected:
    // A transcript of `count` words inside the first three seconds.
    void write_transcript(const library::Project& project, size_t count)
    {
        // Words last 1 ms and their start times wrap at 2900, so a large count still fits the 3000
        // ms transcript: word 4499 starts at 1599.
        std::vector<transcription::TimedText> words;
        for (size_t i = 0; i < count; ++i)
            words.push_back({ i % 2900, i % 2900 + 1, "w" + std::to_string(i) });
        transcription::write_transcript_file(library::project_dir(*library, project.id),
            transcription::new_transcript_file("whisper", "en", 3000, { { 0, 3000, "All the words" } }, words));
    }

    // Passes on just the project's id, so the job works from what the library has saved. Edits
    // made with change() count even though the caller's project object doesn't show them.
    Json share(const library::Project& project, bool make_public = false, std::optional<uint32_t> width = 320,
        std::optional<uint32_t> height = 240)
    {
        return share_published_video(*library, *cloud, UploadOptions { project.id, make_public, width, height });
    }

    // A failed size check doesn't stop the test, so an empty table gives a null value instead of
    // an index past the end.
    Json only_video()
    {
        auto videos = rows("videos");
        EXPECT_EQ(videos.size(), 1u);
        return videos.empty() ? Json() : videos[0];
    }
};

}

TEST_F(PublishedShareTest, SharesTheRenderWithItsTranscriptAndRecordsTheCopy)
{
    auto project = published_project();
    auto dir = library::project_dir(*library, project.id);
    change(project.id, [](library::Project& p) {
        p.files.thumbnail = "thumbnail.png";
        p.description = "What it shows";
    });
    // The bytes are no picture, yet image/png is expected below: the type doesn't come from the
    // content.
    write_file(dir / "thumbnail.png", "not really a picture");
    write_transcript(project, 4500);
    // The one file another share or sync of this project could be writing at the same time.
    write_file(dir / "transcript-audio.m4a", "another job's sound");

    auto summary = share(project, true);

    auto video = only_video();
    EXPECT_EQ(video["title"], "Launch demo");
    EXPECT_EQ(video["description"], "What it shows");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["visibility"], "public");
    EXPECT_EQ(video["transcriptStatus"], "ready");
    std::vector<size_t> chunk_sizes;
    for (const auto& chunk : video["transcript"]["wordChunks"])
        chunk_sizes.push_back(chunk.size());
    // Words are sent in chunks of at most 2000, so 4500 of them split into 2000, 2000 and 500.
    EXPECT_EQ(chunk_sizes, (std::vector<size_t> { 2000, 2000, 500 }));
    EXPECT_EQ(video["transcript"]["language"], "en");

    std::map<std::string, Json> stored;
    for (const auto& object : rows("storage"))
        stored[object["storageId"]] = object;
    EXPECT_EQ(stored[video["storageId"]]["sha256"], transcription::hash_model_file(dir / "published.mp4"));
    EXPECT_EQ(stored[video["thumbnailStorageId"]]["contentType"], "image/png");
    EXPECT_EQ(stored[video["audioStorageId"]]["fileName"], "audio.m4a");
    EXPECT_EQ(stored[video["audioStorageId"]]["contentType"], "audio/mp4");
    // The share makes its audio under a different name and must leave this file as the other job
    // wrote it.
    EXPECT_EQ(core::read_whole_file(dir / "transcript-audio.m4a").value_or(""), "another job's sound");
    // The trailing hyphen in the prefix matches the share's own working files but not
    // transcript-audio.m4a, so this checks that they were removed.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("transcript-audio-")) << entry.path();
    auto creates = backend_requests("videoActions:create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["args"]["skipTranscription"], true);
    EXPECT_EQ(creates[0]["args"]["sizeBytes"], fs::file_size(dir / "published.mp4"));

    auto web = standin().addresses().web;
    auto saved = library::load_project(*library, project.id);
    ASSERT_TRUE(saved.cloud.has_value());
    EXPECT_EQ(saved.cloud->video_id, video["_id"]);
    EXPECT_EQ(saved.cloud->share_url, web + "/v/" + video["shareToken"].get<std::string>());
    EXPECT_EQ(saved.cloud->server, web);
    // The copy names revision 4 while the summary shows 5, so the project ends one revision past
    // the one recorded for the copy.
    EXPECT_EQ(saved.cloud->edit_revision, 4u);
    EXPECT_EQ(saved.cloud->web_revision, 0u);
    // The key is made of the start and end of the kept sound, here the whole three seconds.
    EXPECT_EQ(saved.cloud->audio_key, "0-3000");
    EXPECT_EQ(saved.cloud->org_id, std::nullopt);
    EXPECT_EQ(summary["cloud"]["shareUrl"], saved.cloud->share_url);
    EXPECT_EQ(summary["editRevision"], 5);
    EXPECT_EQ(stages(),
        (std::vector<std::string> { "signing-in", "thumbnail", "audio", "creating", "transcript", "sharing", "done" }));
}

TEST_F(PublishedShareTest, PlainSharesKeepTheLibraryLinkAndSendOnlyWhatTheProjectHas)
{
    auto project = published_project();
    change(project.id, [](library::Project& p) {
        // Set but empty, meaning that no sound is kept. The test then expects no audio, no audio
        // key and no client transcript, although a transcript is written below.
        p.published->audio_ranges = std::vector<library::SourceRange> {};
        // Names a file that this test doesn't write; the share goes on without a thumbnail and
        // without that stage.
        p.files.thumbnail = "thumbnail.jpg";
        p.mode = "screen_camera";
    });
    write_transcript(project, 10);

    // With the height missing, the width must be left out as well: the two go together or not at
    // all.
    auto summary = share(project, false, 320, std::nullopt);

    auto video = only_video();
    auto args = backend_requests("videoActions:create").at(0)["args"];
    for (const char* key : { "width", "height", "thumbnailStorageId", "audioStorageId", "skipTranscription" })
        EXPECT_FALSE(args.contains(key)) << key;
    EXPECT_EQ(args["mode"], "screen");
    EXPECT_TRUE(backend_requests("videoTranscriptEditing:saveClientTranscript").empty());
    EXPECT_TRUE(backend_requests("videos:update").empty());
    auto saved = library::load_project(*library, project.id);
    // A share that isn't made public links to the video's page by its id, not to /v/ with a share
    // token.
    EXPECT_EQ(saved.cloud->share_url, standin().addresses().web + "/videos/" + video["_id"].get<std::string>());
    EXPECT_EQ(saved.cloud->audio_key, std::nullopt);
    EXPECT_EQ(stages(), (std::vector<std::string> { "signing-in", "creating", "done" }));
}

TEST_F(PublishedShareTest, ACreateThatRefusesSkippingTranscriptionIsMadeOnceMore)
{
    auto project = published_project();
    write_transcript(project, 3);
    // Refuses the first create by naming the extra field. The second must drop that field, and the
    // transcript still has to end up ready.
    standin().script({ { "fn", "videoActions:create" },
        { "errorMessage", "ArgumentValidationError: Object contains extra field `skipTranscription`" },
        { "times", 1 } });

    share(project);

    auto creates = backend_requests("videoActions:create");
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_FALSE(creates[1]["args"].contains("skipTranscription"));
    EXPECT_EQ(only_video()["transcriptStatus"], "ready");
}

TEST_F(PublishedShareTest, FailuresLeaveTheProjectFileAsItWas)
{
    auto project = published_project();
    auto web = standin().addresses().web;
    change(project.id, [&](library::Project& p) { p.cloud = copy_on(web + "/"); });
    auto before = project_file_text(project.id);

    standin().script({ { "fn", "videoShares:setVisibility" }, { "errorMessage", "Sharing is switched off" } });
    EXPECT_EQ(error_of([&] { share(project, true); }), "Sharing is switched off");
    EXPECT_EQ(project_file_text(project.id), before);
    // The video was created before setVisibility was refused and stays on the server; what must
    // not change is the project file.
    EXPECT_EQ(rows("videos").size(), 1u);

    standin().control("POST", "requests/clear");
    change(project.id, [&](library::Project& p) {
        p.cloud->org_id = "org_one";
        p.cloud->org_name = "Design Team";
    });
    // change() has just rewritten the file, so the text to compare with has to be read again.
    before = project_file_text(project.id);
    EXPECT_EQ(
        error_of([&] { share(project); }), "This recording was uploaded to Design Team. Switch to it to update it.");
    EXPECT_TRUE(backend_requests().empty());
    EXPECT_EQ(project_file_text(project.id), before);
}

TEST_F(PublishedShareTest, RefusesBeforeAnyEventWithoutAPublishedFile)
{
    auto project = library::create_project(*library, "screen", "Raw", "ready");
    EXPECT_EQ(error_of([&] { share(project); }), "Publish the video before sharing it");
    EXPECT_TRUE(events_named("upload-progress").empty());

    sign_out_locally();
    auto published = published_project();
    EXPECT_EQ(error_of([&] { share(published); }), "Sign in to Tovrenic first");
    // The check for a published file comes before the first event, but the sign-in check comes
    // after it, so one stage is reported here.
    EXPECT_EQ(stages(), (std::vector<std::string> { "signing-in" }));
    EXPECT_TRUE(storage_puts().empty());
}

TEST_F(PublishedShareTest, TranscriptAudioHoldsTheKeptRangesBackToBack)
{
    auto out = folder / "transcript-audio.m4a";
    struct Case {
        fs::path source;
        std::vector<library::SourceRange> ranges;
        bool written;
        std::string error;
        uint64_t duration_ms = 0;
    };
    // The duration is the sum of the ranges: 1000 + 500 = 1500, and 700 + 500 = 1200. No ranges or
    // a clip without sound give false and no error, while a range past the end of a clip that has
    // sound is an error.
    const Case cases[] = {
        { clip(), { { 0, 1000 }, { 2000, 2500 } }, true, "", 1500 },
        // Back to back in one pass, and a range before what was read (the file is read again).
        { clip(), { { 0, 700 }, { 700, 1200 } }, true, "", 1200 },
        { clip(), { { 2000, 2500 }, { 0, 1000 } }, true, "", 1500 },
        { clip(), {}, false, "" },
        { silent_clip(), { { 0, 1000 } }, false, "" },
        { clip(), { { 5000, 6000 } }, false, "The recording has no sound in the kept ranges" },
    };
    for (const auto& [source, ranges, written, error, duration_ms] : cases) {
        SCOPED_TRACE(ranges.size() ? std::to_string(ranges[0].start_ms) : "none");
        // Shows that an old file is replaced by a successful run and gone after a failed one.
        write_file(out, "a stale file from an earlier run");
        bool answer = false;
        EXPECT_EQ(error_of([&] { answer = export_transcript_audio(source, out, ranges); }), error);
        EXPECT_EQ(answer, written);
        if (!error.empty()) {
            EXPECT_FALSE(fs::exists(out));
        }
        if (written) {
            auto reader = platform::open_media_reader(out);
            EXPECT_TRUE(reader->has_audio());
            EXPECT_FALSE(reader->video_stream().has_value());
            auto duration = platform::media_duration_ms(out).value_or(0);
            // Compressed sound is stored in whole frames, so the length can't match to the
            // millisecond; for 1500 the file may last from 1401 to 1599.
            EXPECT_GT(duration, duration_ms - 100);
            EXPECT_LT(duration, duration_ms + 100);
        }
    }
}
