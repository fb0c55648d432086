#include "cloud/cloud_download.h"
#include "cloud/cloud_import.h"
#include "core/address_rule.h"
#include "core/own_ports.h"
#include "error_of.h"
#include "library/library.h"
#include "media_host.h"
#include "sharing_fixture.h"
#include "transcription/transcript_file.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrenic::cloud_test {
namespace {

using test_support::command_output;
using test_support::error_of;

class CloudImportTest : public SharingTest {
protected:
    // Two seconds of test picture with a tone, made once per run.
    static const fs::path& two_second_clip()
    {
        // A function-local static is initialised once, on first use, so the FFmpeg run is paid for
        // once. Tests share the file and must not change it.
        static const fs::path path = [] {
            auto made = fs::temp_directory_path() / ("tovrenic-import-clip-" + core::random_hex(6) + ".mp4");
            command_output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15:duration=2 "
                           "-f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p "
                           "-c:a aac -shortest '"
                + made.string() + "'");
            return made;
        }();
        return path;
    }

    // Library events join the list that the cloud client's hook fills, so events_named finds both
    // kinds. Unlike that hook, this one does not run on_event.
    library::EventEmitter recorder()
    {
        return [this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            events.push_back({ name, payload });
        };
    }

    std::string stored(const std::string& bytes, const std::string& type)
    {
        return standin().store_file(bytes, type)["storageId"].get<std::string>();
    }

    std::string stored_clip(const std::string& type = "video/mp4")
    {
        return standin().store_file_from(two_second_clip().string(), type)["storageId"].get<std::string>();
    }

    Json import(const std::string& id) { return cloud::import_cloud_video(*library, *cloud, id, recorder()); }

    // A project's id is the name of its folder under the library root. The order is whatever the
    // directory gives, so callers must not rely on it.
    std::vector<std::string> project_ids()
    {
        std::vector<std::string> ids;
        for (const auto& entry : fs::directory_iterator(library->root()))
            ids.push_back(entry.path().stem().string());
        return ids;
    }

    library::Project only_project()
    {
        auto ids = project_ids();
        // A function that returns a value cannot use ASSERT, so the count is an expectation. If
        // there are no projects, at(0) throws and the test fails there instead of reading past the
        // end.
        EXPECT_EQ(ids.size(), 1u);
        return library::load_project(*library, ids.at(0));
    }

    std::vector<std::string> folder_files(const std::string& id)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(library::project_dir(*library, id)))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified. Sorting lets tests compare against a fixed list, which
        // also catches leftover files.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string media_path(const std::string& storage_id) { return "/api/storage/" + storage_id; }
};

TEST_F(CloudImportTest, ImportsScreenCameraTranscriptAndVersionsAsAReadyLinkedProject)
{
    // The record holds input that has to be tidied: spaces around and inside the main version's
    // name, padding around the transcript text, and a version with the id "main" beside the named
    // one.
    auto video_id = seed_video({
        { "title", "Quarterly review" },
        { "storageId", stored_clip() },
        { "cameraStorageId", stored("camera bytes", "video/webm") },
        { "mimeType", "video/mp4" },
        { "durationMs", 2000 },
        { "editRevision", 7 },
        { "editState", Json::object() },
        { "zoomEffects", Json::array({ Json { { "id", "z1" } } }) },
        { "transcript",
            { { "segments", Json::array({ { { "text", " Hello there " }, { "start", 0 }, { "end", 900 } } }) },
                { "wordTiming", "word" },
                { "wordChunks",
                    Json::array({ Json::array({ { { "text", "Hello" }, { "start", 0 }, { "end", 400 } },
                        { { "text", "there" }, { "start", 400 }, { "end", 900 } } }) }) } } },
        { "versions",
            Json::array({ { { "versionId", "v-abcdef" }, { "name", "Short cut" }, { "editState", Json::object() } },
                { { "versionId", "main" }, { "editState", Json::object() } } }) },
        { "defaultVersionId", "v-abcdef" },
        { "mainVersionName", "  Long   cut " },
    });

    auto summary = import(video_id);

    auto project = library::load_project(*library, summary["id"].get<std::string>());
    EXPECT_EQ(project.status, "ready");
    EXPECT_EQ(project.title, "Quarterly review");
    EXPECT_EQ(project.mode, "screen_camera");
    EXPECT_EQ(project.files.screen, "screen.mp4");
    EXPECT_EQ(project.files.camera, "camera.webm");
    EXPECT_FALSE(project.files.audio);
    EXPECT_EQ(project.width, 320u);
    EXPECT_EQ(project.height, 240u);
    EXPECT_NEAR(static_cast<double>(project.duration_ms), 2000.0, 100.0);
    ASSERT_TRUE(project.origin);
    EXPECT_EQ(project.origin->kind, "cloud");
    EXPECT_EQ(project.origin->name, "Quarterly review");
    EXPECT_EQ(project.origin->video_id, video_id);
    EXPECT_EQ(project.origin->server, standin().addresses().web);
    // The web's revision 7 is recorded apart from the synced revision, which comes from the
    // project's own edit revision and is 0 for a new project.
    EXPECT_EQ(project.origin->web_revision, 7u);
    EXPECT_EQ(project.origin->synced_revision, 0u);
    EXPECT_FALSE(project.origin->org_id);
    EXPECT_EQ(project.zoom_effects.size(), 1u);
    // Two versions were seeded. The one with the id "main" does not become a separate version; the
    // main cut's name is kept in main_version_name, trimmed and with its runs of spaces reduced to
    // one.
    ASSERT_EQ(project.versions.size(), 1u);
    EXPECT_EQ(project.versions[0].id, "v-abcdef");
    EXPECT_EQ(project.default_version_id, "v-abcdef");
    EXPECT_EQ(project.main_version_name, "Long cut");

    auto dir = library::project_dir(*library, project.id);
    // csv=p=0 prints the bare number. Empty output is read as 0, so a failed probe fails the
    // comparison instead of making std::stod throw.
    auto probed = command_output("ffprobe -v error -show_entries format=duration -of csv=p=0 '"
        + (dir / "screen.mp4").string() + "'");
    EXPECT_NEAR(std::stod(probed.empty() ? "0" : probed), 2.0, 0.2);
    EXPECT_EQ(folder_files(project.id),
        (std::vector<std::string> { "camera.webm", "project.json", "screen.mp4", "transcript.json" }));

    auto transcript = transcription::read_transcript_file(dir);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->engine, "tovrenic");
    EXPECT_EQ(transcript->segments.size(), 1u);
    EXPECT_EQ(transcript->words.size(), 2u);
    ASSERT_TRUE(project.transcript);
    EXPECT_EQ(project.transcript->status, "done");
    EXPECT_EQ(project.transcript->word_count, 2u);

    // Flattens the events to "stage:file". Both files are under the 2 MiB progress step, so each
    // gives one event, at its end. The final "done" has no file and shows as "-".
    std::vector<std::string> order;
    {
        std::lock_guard lock(mutex);
        for (const auto& event : events) {
            if (event.name == "import-started")
                order.push_back("started");
            else if (event.name == "import-progress")
                order.push_back(event.payload["stage"].get<std::string>() + ":"
                    + (event.payload["file"].is_string() ? event.payload["file"].get<std::string>() : "-"));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string> { "started", "downloading:screen", "downloading:camera", "done:-" }));
    EXPECT_EQ(events_named("import-started").at(0)["status"], "importing");
}

TEST_F(CloudImportTest, AnnouncesProgressEveryTwoMebibytesAndAtTheEnd)
{
    // 5 MiB against a 2 MiB step gives events at about 2, 4 and 5 MiB, plus the closing "done",
    // hence at least four.
    constexpr uint64_t size = 5ull * 1024 * 1024;
    // The test clip with zeros after it, which FFmpeg reads past.
    std::ifstream clip(two_second_clip(), std::ios::binary);
    std::string padded((std::istreambuf_iterator<char>(clip)), std::istreambuf_iterator<char>());
    padded.resize(size, '\0');
    // The record claims 1280x720 and 65 seconds, unlike the clip, so the checks below can tell
    // which source was used.
    auto video_id = seed_video({ { "storageId", stored(padded, "application/octet-stream") }, { "width", 1280 },
        { "height", 720 }, { "durationMs", 65000 }, { "title", "" } });

    auto summary = import(video_id);

    auto progress = events_named("import-progress");
    ASSERT_GE(progress.size(), 4u);
    progress.pop_back();
    EXPECT_GE(progress.size(), 3u);
    uint64_t last = 0;
    for (const auto& event : progress) {
        EXPECT_EQ(event["file"], "screen");
        EXPECT_EQ(event["totalBytes"], size);
        auto received = event["receivedBytes"].get<uint64_t>();
        // The last event may come sooner than a full step: from 4 to 5 MiB is 1 MiB, allowed
        // because the file is then complete.
        EXPECT_TRUE(received - last >= cloud::kDownloadProgressStep || received == size) << received;
        last = received;
    }
    EXPECT_EQ(last, size);

    auto project = library::load_project(*library, summary["id"].get<std::string>());
    EXPECT_EQ(project.status, "ready");
    EXPECT_EQ(project.title, "Untitled recording");
    // The file's own numbers win over the cloud's.
    EXPECT_EQ(project.width, 320u);
    EXPECT_EQ(project.height, 240u);
    EXPECT_NEAR(static_cast<double>(project.duration_ms), 2000.0, 100.0);
    EXPECT_EQ(fs::file_size(library::project_dir(*library, project.id) / "screen.mp4"), size);
}

TEST_F(CloudImportTest, FailedDownloadsMarkTheProjectFailedWithTheirText)
{
    struct Case {
        const char* name;
        bool refuse_camera;
        const char* expected;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        { "camera refused", true, "Tovrenic storage refused the camera download (403 Forbidden)",
            { "project.json", "screen.mp4" } },
        { "empty screen", false, "The screen download was empty", { "project.json" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Projects from the previous case are removed, because only_project expects exactly one.
        for (const auto& id : project_ids())
            fs::remove_all(library::project_dir(*library, id));
        auto camera = stored("camera bytes", "video/webm");
        auto video_id = seed_video({ { "storageId", c.refuse_camera ? stored_clip() : stored("", "video/mp4") },
            { "cameraStorageId", camera } });
        // The screen is fetched before the camera, so a camera refusal leaves a finished
        // screen.mp4 in the folder, while an empty screen leaves project.json alone.
        if (c.refuse_camera)
            standin().script({ { "method", "GET" }, { "path", media_path(camera) }, { "status", 403 }, { "body", "no" } });

        EXPECT_EQ(error_of([&] { import(video_id); }), c.expected);

        auto project = only_project();
        EXPECT_EQ(project.status, "failed");
        EXPECT_EQ(project.failure, c.expected);
        EXPECT_EQ(folder_files(project.id), c.files);
    }
}

TEST_F(CloudImportTest, TheProgramsOwnPortsAreNeverFetched)
{
    // The stand-in's control address stands for one of the program's own listeners here (the page
    // server, the agent endpoint): its answers must never become a project's file, though the site
    // is on this computer too.
    auto control = standin().addresses().control;
    auto control_port = core::site_address(control)->port;
    core::OwnPort own(control_port);
    auto clip_url = standin().addresses().convex + media_path(stored_clip());
    struct Case {
        const char* name;
        // Returned as the answer to videos:get, so its URLs can point where a seeded record's
        // would not.
        Json video;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        { "screen", { { "_id", "v1" }, { "screenUrl", control + "/state" } }, { "project.json" } },
        { "redirected screen", { { "_id", "v1" }, { "screenUrl", standin().addresses().web + "/go" } },
            { "project.json" } },
        { "camera", { { "_id", "v1" }, { "screenUrl", clip_url }, { "cameraUrl", control + "/requests" } },
            { "project.json", "screen.mp4" } },
    };
    // The first address, on the web port, is allowed; the refused port appears in the Location
    // header alone. The check therefore has to cover redirect targets too.
    standin().script({ { "method", "GET" }, { "path", "/go" }, { "status", 302 }, { "body", "" },
        { "headers", { { "Location", control + "/state" } } } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& id : project_ids())
            fs::remove_all(library::project_dir(*library, id));
        standin().script({ { "fn", "videos:get" }, { "value", c.video } });

        auto error = error_of([&] { import("v1"); });

        EXPECT_NE(error.find("did not connect to 127.0.0.1:" + std::to_string(control_port) + ": that is one of its own ports"),
            std::string::npos)
            << error;
        auto project = only_project();
        EXPECT_EQ(project.status, "failed");
        EXPECT_EQ(project.failure, error);
        EXPECT_EQ(folder_files(project.id), c.files);
    }
}

TEST_F(CloudImportTest, AScreenDownloadThatStallsFailsTheImportWithANetworkError)
{
    // A client made while the test variable is set gives up on a stalled transfer in a second.
    ::setenv(core::kTestStallLimitVariable, "1000", 1);
    // Loading from the same folder gives the same site, and the session was stored by web address,
    // so the new client can still use it. It has no event hook; the import's events go through
    // recorder(). The variable is unset straight after, so clients made later keep the normal
    // limit.
    cloud = account::load_cloud_state(folder, {});
    ::unsetenv(core::kTestStallLimitVariable);
    auto storage_id = stored(std::string(100'000, 'v'), "video/mp4");
    auto video_id = seed_video({ { "storageId", storage_id } });
    // Announces 100,000 bytes, sends 1,000 and then goes quiet, so the stall limit ends the
    // transfer rather than a closed connection.
    standin().script({ { "method", "GET" }, { "path", media_path(storage_id) }, { "bodyBytes", 100000 }, { "stallAfterBytes", 1000 } });

    auto error = error_of([&] { import(video_id); });

    EXPECT_TRUE(error.starts_with("Network error: ")) << error;
    auto project = only_project();
    EXPECT_EQ(project.status, "failed");
    EXPECT_EQ(project.failure, error);
}

TEST_F(CloudImportTest, AScreenThatIsNotAVideoOrPassesItsBoundsNeverMakesAReadyProject)
{
    struct Case {
        const char* name;
        // A function, so that the case's file and scripted reply are set up just before its own
        // import.
        std::function<std::string()> seed;
        const char* expected;
    };
    const Case cases[] = {
        { "not a video", [&] { return seed_video({ { "storageId", stored(std::string(5000, 'n'), "video/mp4") } }); },
            "The screen download is not a video Tovrenic can open." },
        { "far longer than the record says",
            [&] {
                auto storage_id = stored("x", "video/mp4");
                // 256 MiB and a byte past a record of 1000 bytes, announced: refused from its head.
                standin().script({ { "method", "GET" }, { "path", media_path(storage_id) },
                    { "bodyBytes", 1000 + cloud::kDownloadSizeSlack + 1 }, { "contentType", "video/mp4" } });
                return seed_video({ { "storageId", storage_id }, { "sizeBytes", 1000 } });
            },
            "The screen download is larger than Tovrenic said it would be." },
        { "larger than the disk",
            [&] {
                auto storage_id = stored("x", "video/mp4");
                // A petabyte, announced and then streamed: refused before a byte is written.
                standin().script({ { "method", "GET" }, { "path", media_path(storage_id) },
                    { "bodyBytes", 1ll << 50 }, { "contentType", "video/mp4" } });
                // No sizeBytes is given, so the record sets no bound to pass and the free-space
                // check is the one that refuses.
                return seed_video({ { "storageId", storage_id } });
            },
            "There is not enough free space for the screen download." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& id : project_ids())
            fs::remove_all(library::project_dir(*library, id));
        auto video_id = c.seed();

        EXPECT_EQ(error_of([&] { import(video_id); }), c.expected);

        auto project = only_project();
        EXPECT_EQ(project.status, "failed");
        EXPECT_EQ(project.failure, c.expected);
        // A screen that arrives whole but cannot be opened is removed too, so none of these cases
        // leaves media behind.
        EXPECT_EQ(folder_files(project.id), std::vector<std::string> { "project.json" });
    }
}

// A record whose size lags behind its file (a replaced or re-encoded video), and a screen file that
// FFmpeg opens but whose length it cannot tell: both import, the cloud's numbers standing in.
TEST_F(CloudImportTest, AStaleSizeOrAScreenWithoutALengthStillImports)
{
    // A small size gets the fixed slack added, 1 GiB may double to 2 GiB, and a size near the top
    // of the range stops at UINT64_MAX instead of wrapping to a small bound.
    EXPECT_EQ(cloud::download_size_bound(1000), 1000 + cloud::kDownloadSizeSlack);
    EXPECT_EQ(cloud::download_size_bound(1ull << 30), 2ull << 30);
    EXPECT_EQ(cloud::download_size_bound(UINT64_MAX - 1), UINT64_MAX);

    auto stale = library::load_project(*library,
        import(seed_video({ { "storageId", stored_clip() }, { "sizeBytes", 1000 } }))["id"].get<std::string>());
    EXPECT_EQ(stale.status, "ready");
    EXPECT_EQ(fs::file_size(library::project_dir(*library, stale.id) / "screen.mp4"), fs::file_size(two_second_clip()));

    // A raw H.264 stream has no container to state a duration. The record's 65000 ms is used, and
    // its 1280x720 as well, although the stream itself is 64x48.
    auto raw = fs::path(folder) / "raw.h264";
    command_output("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 -f h264 '"
        + raw.string() + "'");
    auto video_id = seed_video({ { "storageId", standin().store_file_from(raw.string(), "video/mp4")["storageId"].get<std::string>() },
        { "width", 1280 }, { "height", 720 }, { "durationMs", 65000 } });
    auto project = library::load_project(*library, import(video_id)["id"].get<std::string>());
    EXPECT_EQ(project.status, "ready");
    EXPECT_EQ(project.duration_ms, 65000u);
    EXPECT_EQ(project.width, 1280u);
    EXPECT_EQ(project.height, 720u);
}

TEST_F(CloudImportTest, MissingAudioAndThumbnailLeaveAReadyProjectWithoutThem)
{
    auto audio = stored("audio bytes", "audio/mp4");
    auto thumbnail = stored("thumbnail bytes", "image/png");
    auto video_id = seed_video(
        { { "storageId", stored_clip() }, { "audioStorageId", audio }, { "thumbnailStorageId", thumbnail } });
    // The audio alone is made to fail. Audio is optional, so the 500 leaves it unset and the
    // project still becomes ready, while the thumbnail arrives and takes its extension from
    // image/png.
    standin().script({ { "method", "GET" }, { "path", media_path(audio) }, { "status", 500 }, { "body", "" } });

    auto project = library::load_project(*library, import(video_id)["id"].get<std::string>());

    EXPECT_EQ(project.status, "ready");
    EXPECT_FALSE(project.files.audio);
    EXPECT_EQ(project.files.thumbnail, "thumbnail.png");
}

TEST_F(CloudImportTest, RefusesIdsThatCannotBeCloudVideosWithoutAnyRequest)
{
    // One character over the limit, nothing, a hyphen, a space and a letter outside ASCII. The id
    // is judged first, so neither a query nor a project folder results.
    for (const std::string& id : { std::string(65, 'a'), std::string(), std::string("abc-def"),
             std::string("abc def"), std::string("caf\xc3\xa9") }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { import(id); }), "Unknown Tovrenic video");
    }
    EXPECT_TRUE(backend_requests().empty());
    EXPECT_TRUE(project_ids().empty());

    // Sixty-four characters pass the check and reach the backend.
    standin().script({ { "fn", "videos:get" }, { "value", nullptr } });
    // 60 + 4 = 64 characters, with an underscore, digits and both letter cases. The null record
    // stops the import before a project is created.
    EXPECT_EQ(error_of([&] { import(std::string(60, 'a') + "_0Z9"); }), "This Tovrenic video has no downloadable file");
    EXPECT_EQ(backend_requests("videos:get").size(), 1u);
    EXPECT_TRUE(project_ids().empty());
}

TEST_F(CloudImportTest, RetriesTheQueriesWithoutTheEditStateVersion)
{
    auto video_id = seed_video({ { "storageId", stored_clip() }, { "versions",
        Json::array({ { { "versionId", "v-abcdef" }, { "editState", Json::object() } } }) } });
    // The first rule answers one call, so the retry reaches the seeded record. The second has no
    // count and fails both attempts, after which the import goes on without versions.
    standin().script({ { "fn", "videos:get" }, { "errorMessage", "Unknown edit state version" }, { "times", 1 } });
    standin().script({ { "fn", "desktopSync:versions" }, { "errorMessage", "No versions here" } });

    auto project = library::load_project(*library, import(video_id)["id"].get<std::string>());

    EXPECT_EQ(project.status, "ready");
    EXPECT_TRUE(project.versions.empty());
    EXPECT_FALSE(project.default_version_id);
    auto gets = backend_requests("videos:get");
    ASSERT_EQ(gets.size(), 2u);
    // The comparison is exact: the retry drops editStateVersion altogether rather than sending
    // another value.
    EXPECT_EQ(gets[0]["args"], (nlohmann::json { { "editStateVersion", 3 }, { "videoId", video_id } }));
    EXPECT_EQ(gets[1]["args"], (nlohmann::json { { "videoId", video_id } }));
    EXPECT_EQ(backend_requests("desktopSync:versions").size(), 2u);
}

TEST_F(CloudImportTest, ScreenExtensionComesFromTheStorageTypeElseTheVideosMimeType)
{
    struct Case {
        const char* storage_type;
        Json mime_type;
        const char* screen;
    };
    // The storage type wins when it is known, whatever its case, spaces or parameters. The
    // record's type is a fallback and is matched more strictly: "VIDEO/WEBM" is not recognised
    // there and gives the default mp4.
    const Case cases[] = {
        { "video/webm; codecs=vp9", "video/mp4", "screen.webm" },
        { "application/octet-stream", "video/webm;codecs=vp8", "screen.webm" },
        { "application/octet-stream", "VIDEO/WEBM", "screen.mp4" },
        { "application/octet-stream", nullptr, "screen.mp4" },
        { "Video/QuickTime ", nullptr, "screen.mov" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storage_type);
        // The bytes are the same MP4 clip in every case, so the extension follows the declared
        // types and not the content.
        auto video_id = seed_video({ { "storageId", stored_clip(c.storage_type) }, { "mimeType", c.mime_type } });
        auto project = library::load_project(*library, import(video_id)["id"].get<std::string>());
        EXPECT_EQ(project.files.screen, c.screen);
    }
}

TEST(CloudContentType, MapsMediaTypesToExtensions)
{
    // Types are matched without regard to case, after parameters and surrounding spaces are cut
    // off. The second argument is returned for unknown, empty or absent types; image/jpg counts as
    // unknown, as the registered name is image/jpeg.
    struct Case {
        std::optional<std::string> type;
        const char* extension;
    };
    const Case cases[] = {
        { "video/mp4", "mp4" },
        { " Video/MP4 ; codecs=avc1", "mp4" },
        { "video/quicktime", "mov" },
        { "audio/x-m4a", "m4a" },
        { "audio/aac", "m4a" },
        { "audio/opus", "ogg" },
        { "audio/webm", "webm" },
        { "image/jpeg", "jpg" },
        { "image/webp", "webp" },
        { "image/jpg", "bin" },
        { "video/mp5", "bin" },
        { "", "bin" },
        { std::nullopt, "bin" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud::extension_for_content_type(c.type, "bin"), c.extension) << c.type.value_or("(none)");
}

TEST_F(CloudImportTest, FinishReplacesTheOriginAndPrefersProbedNumbers)
{
    auto project = library::create_project(*library, "screen", "Mine", "importing");
    // Gives the project an old local origin, an edit revision and a cursor file, so the checks can
    // tell what finishing replaces and what it leaves.
    library::update_project(*library, project.id, [](library::Project& p) {
        p.edit_revision = 3;
        p.files.cursor = "cursor.json";
        library::ProjectOrigin old;
        old.kind = "local";
        old.name = "old.mp4";
        old.org_id = "org-old";
        p.origin = old;
    });
    cloud::CloudImportFinish finish;
    finish.screen = "screen.mp4";
    finish.site = "https://example.test";
    // The numbers are chosen one by one: a probed value is used unless it is missing or zero. The
    // zero duration gives 65000, the probed width 640 beats 1920, and the height, not probed,
    // gives 1080.
    finish.probed_duration_ms = 0;
    finish.cloud_duration_ms = 65000;
    finish.probed_width = 640;
    finish.cloud_width = 1920;
    finish.cloud_height = 1080;
    finish.cloud_title = "From the web";
    finish.video_id = "abc";
    finish.web_revision = 9;

    auto saved = cloud::finish_cloud_import(*library, project.id, finish);

    EXPECT_EQ(saved.status, "ready");
    // The title chosen at creation stays; the cloud's title goes into the origin's name.
    EXPECT_EQ(saved.title, "Mine");
    EXPECT_EQ(saved.duration_ms, 65000u);
    EXPECT_EQ(saved.width, 640u);
    EXPECT_EQ(saved.height, 1080u);
    EXPECT_EQ(saved.files.cursor, "cursor.json");
    EXPECT_FALSE(saved.files.camera);
    ASSERT_TRUE(saved.origin);
    EXPECT_EQ(saved.origin->kind, "cloud");
    // The synced revision is the project's own edit_revision, 3, not the web's 9. The old origin's
    // org_id is gone because the origin is replaced whole.
    EXPECT_EQ(saved.origin->synced_revision, 3u);
    EXPECT_EQ(saved.origin->web_revision, 9u);
    EXPECT_FALSE(saved.origin->org_id);
    EXPECT_EQ(library::load_project(*library, project.id).origin->name, "From the web");
}

TEST_F(CloudImportTest, ListsCloudVideosKeepingOnlyItemsWithAnId)
{
    // Items with an empty or missing _id are dropped. For a1, the empty title gets the default,
    // 1234.5 rounds up to 1235, the missing mode becomes screen and the audience "public" becomes
    // null, while "org" is kept for b2.
    standin().script({ { "fn", "videos:list" },
        { "value",
            Json::array({ { { "_id", "a1" }, { "title", "" }, { "durationMs", 1234.5 }, { "audience", "public" } },
                { { "_id", "" }, { "title", "no id" } }, { { "title", "missing id" } },
                { { "_id", "b2" }, { "title", "Second" }, { "mode", "camera" }, { "audience", "org" } } }) } });

    auto list = cloud::list_cloud_videos(*cloud);

    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "a1");
    EXPECT_EQ(list[0]["title"], "Untitled recording");
    EXPECT_EQ(list[0]["durationMs"], 1235);
    EXPECT_EQ(list[0]["mode"], "screen");
    EXPECT_TRUE(list[0]["audience"].is_null());
    EXPECT_EQ(list[1]["id"], "b2");
    EXPECT_EQ(list[1]["audience"], "org");

    // An answer that is not an array gives an empty list, not an error.
    standin().script({ { "fn", "videos:list" }, { "value", Json::object() } });
    EXPECT_EQ(cloud::list_cloud_videos(*cloud), Json::array());
}

// Calls the file download directly, without a project or a record, so the result is a plain folder
// with whatever the download left in it.
class CloudDownloadTest : public CloudImportTest {
protected:
    // The test's host is storage on another port of the site's own computer, as a self-hosted site's
    // is.
    // Inside the test's own folder, which exists only from SetUp on.
    fs::path target() const { return folder / "download"; }

    // Returns the error text, or an empty string on success. "p1" is no project in the library; it
    // is the id that the progress events carry.
    std::string download(const std::string& url, const std::string& label = "screen")
    {
        fs::create_directories(target());
        return error_of([&] { cloud::download_cloud_file(*cloud, recorder(), { "p1", url, label, target(), label + ".mp4", std::nullopt }); });
    }

    std::vector<std::string> target_files()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    MediaHost host;
};

TEST_F(CloudDownloadTest, AnUnannouncedLengthGivesEventsWithoutATotal)
{
    struct Case {
        size_t size;
        size_t events;
    };
    // 1 MiB stays under the 2 MiB step and gives no event. 5 MiB + 7 gives two, at about 2 and 4
    // MiB; with no total known, the end of the file adds none.
    for (const auto& c : { Case { 1024 * 1024, 0 }, Case { 5 * 1024 * 1024 + 7, 2 } }) {
        SCOPED_TRACE(c.size);
        {
            // Events pile up over the test, so the previous case's are cleared before counting.
            std::lock_guard lock(mutex);
            events.clear();
        }
        auto url = host.put("chunked", { 200, std::string(c.size, 'v'), true, "", std::nullopt });
        EXPECT_EQ(download(url), "");
        auto progress = events_named("import-progress");
        EXPECT_EQ(progress.size(), c.events);
        for (const auto& event : progress) {
            EXPECT_EQ(event["totalBytes"], 0);
            EXPECT_EQ(event["projectId"], "p1");
        }
        EXPECT_EQ(fs::file_size(target() / "screen.mp4"), c.size);
        EXPECT_EQ(target_files(), std::vector<std::string> { "screen.mp4" });
    }
}

TEST_F(CloudDownloadTest, ABrokenBodyIsANetworkErrorThatLeavesThePartFile)
{
    // Announces 3 MiB and breaks off after 1 MiB. Bytes go to a file ending in .part, and the
    // final name appears only after a complete download, so a broken file cannot be taken for a
    // whole one.
    auto url = host.put("broken", { 200, std::string(3 * 1024 * 1024, 'b'), false, "", 1024 * 1024 });

    auto error = download(url, "camera");

    EXPECT_TRUE(error.starts_with("Network error: ")) << error;
    EXPECT_EQ(target_files(), std::vector<std::string> { "camera.mp4.part" });
    EXPECT_EQ(fs::file_size(target() / "camera.mp4.part"), 1024u * 1024u);
}

TEST_F(CloudImportTest, AHeadRequestThatIsRefusedStillDownloadsUnderTheDefaultName)
{
    auto storage_id = stored_clip("video/webm");
    auto video_id = seed_video({ { "storageId", storage_id } });
    // The storage type comes from the HEAD reply. Without it video/webm is not seen, the record is
    // seeded with no type, and the name falls back to screen.mp4; the GET still delivers the whole
    // clip.
    standin().script({ { "method", "HEAD" }, { "path", media_path(storage_id) }, { "status", 405 }, { "body", "" } });

    auto project = library::load_project(*library, import(video_id)["id"].get<std::string>());

    EXPECT_EQ(project.files.screen, "screen.mp4");
    EXPECT_EQ(fs::file_size(library::project_dir(*library, project.id) / "screen.mp4"), fs::file_size(two_second_clip()));
}

}
}
