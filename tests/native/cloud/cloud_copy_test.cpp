#include "cloud/export_upload.h"
#include "cloud/published_share.h"
#include "cloud/screenshot_sharing.h"
#include "cloud/video_settings.h"
#include "core/read_file.h"
#include "error_of.h"
#include "platform/png_image.h"
#include "screenshots/screenshot_files.h"
#include "screenshots/screenshot_folder.h"
#include "sharing_fixture.h"

#include <functional>
#include <stdexcept>

using namespace tovrenic;
using namespace tovrenic::cloud;
using namespace tovrenic::cloud_test;
using tovrenic::test_support::error_of;

namespace {

class CloudCopyTest : public SharingTest {
protected:
    // A recording shared as a video of the stand-in.
    library::Project shared_project(const Json& video = Json::object())
    {
        auto project = library::create_project(*library, "screen", "Demo", "ready");
        auto id = seed_video(video);
        return change(project.id, [&](library::Project& p) { p.cloud = copy_on(standin().addresses().web, id); });
    }

    Json settings_of(const library::Project& project) { return cloud_video_settings(*library, *cloud, project.id); }

    Json update(const library::Project& project, const Json& change)
    {
        // The change is parsed from JSON first, so an error seen by a test can come from that
        // reading as well as from the update.
        return update_cloud_video(*library, *cloud, project.id, read_cloud_video_change(change));
    }
};

std::string png_bytes()
{
    // Two by two pixels of four bytes each need the 16 bytes given here.
    platform::RgbaImage image { 2, 2, std::vector<uint8_t>(16, 200) };
    return platform::encode_png(image);
}

}

TEST_F(CloudCopyTest, TellsWhereTheCopyIsBeforeReadingIt)
{
    auto web = standin().addresses().web;
    auto never = library::create_project(*library, "screen", "Never shared", "ready");
    auto elsewhere = change(library::create_project(*library, "screen", "Elsewhere", "ready").id,
        [&](library::Project& p) { p.cloud = copy_on("HTTP://" + web.substr(7) + "/"); });
    auto foreign = change(library::create_project(*library, "screen", "Team", "ready").id, [&](library::Project& p) {
        // Trailing slashes alone do not make another site: this copy is reported below as
        // otherTenant and not as otherSite.
        p.cloud = copy_on(web + "//");
        p.cloud->org_id = "org_one";
        p.cloud->org_name = "Design Team";
    });

    // Signed out, the states none and otherSite have to be told from the project alone. The check
    // for an empty request log further down confirms that the site was not asked.
    sign_out_locally();
    EXPECT_EQ(settings_of(never), (Json { { "status", "none" } }));
    EXPECT_EQ(
        settings_of(elsewhere), (Json { { "status", "otherSite" }, { "server", "HTTP://" + web.substr(7) + "/" } }));
    for (const auto& kind : { "details", "regenerateLink" }) {
        EXPECT_EQ(error_of([&] { update(never, { { "kind", kind } }); }), "Share this recording to Tovrenic first");
        EXPECT_EQ(error_of([&] { update(elsewhere, { { "kind", kind } }); }), "Share this recording to Tovrenic first");
    }
    EXPECT_EQ(error_of([&] { upload_cloud_thumbnail(*library, *cloud, never.id); }),
        "Share this recording to Tovrenic first");
    EXPECT_TRUE(backend_requests().empty());

    sign_in();
    EXPECT_EQ(settings_of(foreign),
        (Json { { "status", "otherTenant" }, { "orgId", "org_one" }, { "orgName", "Design Team" } }));
    // The password is also too short, yet the answer is about the team. Ownership is therefore
    // settled before the cloud's password rule is reached, and no request is sent.
    EXPECT_EQ(error_of([&] {
        update(foreign, { { "kind", "password" }, { "password", "12345" } });
    }),
        "This recording was uploaded to Design Team. Switch to it to update it.");
    EXPECT_TRUE(backend_requests().empty());
}

TEST_F(CloudCopyTest, ReadsTheCopyOrSaysItIsGone)
{
    auto project = shared_project(
        { { "title", "Web title" }, { "visibility", "public" }, { "shareToken", "tok1" }, { "allowDownload", true },
            { "analytics",
                { { "totalViews", 3 }, { "uniqueViewers", 2 }, { "avgPercentWatched", 41.5 },
                    { "completionRate", -1 } } } });

    auto ready = settings_of(project);
    EXPECT_EQ(ready["status"], "ready");
    EXPECT_EQ(ready["settings"]["title"], "Web title");
    EXPECT_EQ(ready["settings"]["shareUrl"], standin().addresses().web + "/v/tok1");
    EXPECT_EQ(ready["settings"]["allowDownload"], true);
    // Percentages are rounded and kept from going below zero: 41.5 becomes 42 and -1 becomes 0.
    EXPECT_EQ(ready["analytics"],
        (Json { { "views", 3 }, { "viewers", 2 }, { "avgPercentWatched", 42 }, { "completionRate", 0 } }));

    // Analytics are optional. When their query fails the copy is still ready, and the figures are
    // null instead of the whole read failing.
    standin().script({ { "fn", "videos:analytics" }, { "errorMessage", "Analytics are resting" }, { "times", 1 } });
    auto without_figures = settings_of(project);
    EXPECT_EQ(without_figures["status"], "ready");
    EXPECT_TRUE(without_figures["analytics"].is_null());

    // A null video means the copy was deleted. An error saying it was not found, in whatever
    // letter case, or that the id failed validation means it cannot be reached, which has its own
    // text. Each rule is used up by one read, so none has to be cleared.
    const std::pair<Json, Json> gone[] = {
        { { { "fn", "videos:get" }, { "value", nullptr }, { "times", 1 } },
            { { "status", "gone" }, { "message", std::string(kCopyDeletedText) } } },
        { { { "fn", "videos:get" }, { "errorMessage", "VIDEO NOT FOUND" }, { "times", 1 } },
            { { "status", "gone" }, { "message", std::string(kCopyUnreachableText) } } },
        { { { "fn", "videos:get" }, { "errorMessage", "ArgumentValidationError: bad id" }, { "times", 1 } },
            { { "status", "gone" }, { "message", std::string(kCopyUnreachableText) } } },
    };
    for (const auto& [rule, state] : gone) {
        standin().script(rule);
        EXPECT_EQ(settings_of(project), state);
    }
    // Any other error must not be taken for a missing copy. It is thrown with the site's words, so
    // a passing fault does not show the video as gone.
    standin().script({ { "fn", "videos:get" }, { "errorMessage", "The database is down" }, { "times", 1 } });
    EXPECT_EQ(error_of([&] { settings_of(project); }), "The database is down");
}

TEST_F(CloudCopyTest, ChangesReachTheCloudAndComeBackAsItsState)
{
    auto project = shared_project();
    // Kept to show at the end that none of these changes, the refused one included, rewrites the
    // project file.
    auto before = project_file_text(project.id);
    auto video_id = project.cloud->video_id;

    auto made_public = update(project, { { "kind", "visibility" }, { "public", true } });
    EXPECT_EQ(made_public["settings"]["public"], true);
    auto row = rows("videos")[0];
    EXPECT_EQ(row["visibility"], "public");
    // The link is built from the token in the site's row, so the returned settings reflect what
    // the cloud stored and not what was asked for.
    EXPECT_EQ(
        made_public["settings"]["shareUrl"], standin().addresses().web + "/v/" + row["shareToken"].get<std::string>());

    auto locked = update(project, { { "kind", "password" }, { "password", "open sesame" } });
    EXPECT_EQ(locked["settings"]["hasPassword"], true);
    EXPECT_EQ(rows("videoPasswords").size(), 1u);

    auto renewed = update(project, { { "kind", "regenerateLink" } });
    // Making a new link replaces the token, so the address handed out earlier has to differ from
    // this one.
    EXPECT_NE(renewed["settings"]["shareUrl"], made_public["settings"]["shareUrl"]);

    // The label is trimmed and the address normalized before they are stored: the host goes to
    // lower case and an empty path becomes a slash.
    update(project, { { "kind", "cta" }, { "cta", { { "label", " Book " }, { "url", "https://Example.com" } } } });
    EXPECT_EQ(rows("videos")[0]["cta"], (Json { { "label", "Book" }, { "url", "https://example.com/" } }));

    // Five characters are below the minimum of eight.
    EXPECT_EQ(error_of([&] {
        update(project, { { "kind", "password" }, { "password", "short" } });
    }),
        "Use at least 8 characters for the password.");
    EXPECT_EQ(project_file_text(project.id), before);
    EXPECT_EQ(library::load_project(*library, project.id).cloud->video_id, video_id);
}

TEST_F(CloudCopyTest, ReplacesTheThumbnailFromTheProjectsFile)
{
    auto project = shared_project();
    // The project names no thumbnail file yet, which is refused with its own message.
    EXPECT_EQ(
        error_of([&] { upload_cloud_thumbnail(*library, *cloud, project.id); }), "This recording has no thumbnail yet");

    change(project.id, [](library::Project& p) { p.files.thumbnail = "thumbnail.png"; });
    write_file(library::project_dir(*library, project.id) / "thumbnail.png", png_bytes());
    // Taken after the thumbnail name was saved, because that change rewrites the project file
    // itself. From here on the upload must leave it alone.
    auto before = project_file_text(project.id);
    EXPECT_TRUE(upload_cloud_thumbnail(*library, *cloud, project.id).is_null());

    auto row = rows("videos")[0];
    ASSERT_TRUE(row["thumbnailStorageId"].is_string());
    // Other objects may be stored too, so the type is checked just for the one the video row
    // points to.
    for (const auto& object : rows("storage")) {
        if (object["storageId"] == row["thumbnailStorageId"]) {
            EXPECT_EQ(object["contentType"], "image/png");
        }
    }
    // Progress is reported under a fixed id instead of the project's, so a listener cannot match
    // these events by project id.
    for (const auto& event : events_named("upload-progress")) {
        EXPECT_EQ(event["projectId"], "settings-thumbnail");
        EXPECT_EQ(event["stage"], "thumbnail");
    }
    EXPECT_EQ(project_file_text(project.id), before);

    // The project now names a file that does not exist. The wording of the error is left open;
    // what matters is that the site is never asked to replace the thumbnail.
    change(project.id, [](library::Project& p) { p.files.thumbnail = "gone.jpg"; });
    // The successful upload above left its own replaceThumbnail request in the log, which would
    // spoil the check below.
    standin().control("POST", "requests/clear");
    EXPECT_NE(error_of([&] { upload_cloud_thumbnail(*library, *cloud, project.id); }), "");
    EXPECT_TRUE(backend_requests("videoActions:replaceThumbnail").empty());
}

TEST_F(CloudCopyTest, ExportsBecomeVideosDerivedFromTheSharedRecording)
{
    auto project = shared_project();
    auto exports = library::project_dir(*library, project.id) / "exports";
    fs::create_directories(exports);
    write_file(exports / "Clip-16x9.MP4", "exported video bytes");
    // These values each need a fallback or a cleanup. The blank title becomes the project's name,
    // Demo; the duration 0 is raised to 100; and the codec part is cut from the type, leaving
    // video/webm. The capital .MP4 is accepted as an extension.
    ExportUploadOptions options { project.id, "Clip-16x9.MP4", "   ", "16:9", 0, "video/webm;codecs=vp9", false };

    auto reply = upload_export(*library, *cloud, options);
    auto args = backend_requests("videoActions:create").at(0)["args"];
    EXPECT_EQ(args["title"], "Demo");
    EXPECT_EQ(args["durationMs"], 100);
    EXPECT_EQ(args["mimeType"], "video/webm");
    // "exported video bytes" is 20 bytes long.
    EXPECT_EQ(args["sizeBytes"], 20);
    EXPECT_EQ(args["derivedFromVideoId"], project.cloud->video_id);
    EXPECT_EQ(args["derivedAspect"], "16:9");
    // An export that was not made public gets the address of its video page, under /videos/ with
    // the id. With makePublic the link further down is under /v/.
    EXPECT_EQ(reply,
        (Json { { "videoId", reply["videoId"] },
            { "shareUrl", standin().addresses().web + "/videos/" + reply["videoId"].get<std::string>() } }));
    std::vector<std::string> all_stages;
    for (const auto& event : events_named("upload-progress"))
        all_stages.push_back(event["stage"]);
    // unique drops just neighbouring repeats, so many events of one stage shrink to one while a
    // stage that came back later would still show up in the list.
    all_stages.erase(std::unique(all_stages.begin(), all_stages.end()), all_stages.end());
    EXPECT_EQ(all_stages, (std::vector<std::string> { "signing-in", "video", "creating", "done" }));

    standin().control("POST", "requests/clear");
    // The first create is refused once. The upload then tries again without the link to the
    // original recording, so an export still goes through when derived videos are not accepted.
    standin().script({ { "fn", "videoActions:create" }, { "errorMessage", "Derived videos are off" }, { "times", 1 } });
    options.makePublic = true;
    auto retried = upload_export(*library, *cloud, options);
    auto creates = backend_requests("videoActions:create");
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_FALSE(creates[1]["args"].contains("derivedFromVideoId"));
    EXPECT_TRUE(retried["shareUrl"].get<std::string>().starts_with(standin().addresses().web + "/v/"));

    // Refused are a leading dot, two dots in a row, a space, another extension and a name of 157 +
    // 4 = 161 characters. The last name is well formed but has no file in the exports folder,
    // hence the different message.
    const std::pair<std::string, std::string> refused[] = {
        { ".clip.mp4", "That export file name is not allowed" },
        { "clip..mp4", "That export file name is not allowed" },
        { "my clip.mp4", "That export file name is not allowed" },
        { "clip.gif", "That export file name is not allowed" },
        { std::string(157, 'a') + ".mp4", "That export file name is not allowed" },
        { "never-saved.mp4", "Save the format before uploading it" },
    };
    standin().control("POST", "requests/clear");
    {
        // The event list is guarded by this mutex wherever events are added or cleared, so take it
        // here as well.
        std::lock_guard lock(mutex);
        events.clear();
    }
    for (const auto& [name, text] : refused) {
        auto bad = options;
        bad.fileName = name;
        EXPECT_EQ(error_of([&] { upload_export(*library, *cloud, bad); }), text) << name;
    }
    auto odd_aspect = options;
    // The aspect has to match exactly; a leading space is not trimmed as it is in a title.
    odd_aspect.aspect = " 16:9";
    EXPECT_EQ(error_of([&] { upload_export(*library, *cloud, odd_aspect); }), "Unknown export format");
    // Both the names and the aspect are checked before the first stage, signing-in, is announced
    // and before any request goes out.
    EXPECT_TRUE(events_named("upload-progress").empty());
    EXPECT_TRUE(backend_requests().empty());
}

// A public link that cannot be made fails the upload with the site's words and never says done,
// though the video it created stays on the site.
TEST_F(CloudCopyTest, AnExportWhosePublicLinkFailsFailsAfterTheVideoExists)
{
    auto project = shared_project();
    auto exports = library::project_dir(*library, project.id) / "exports";
    fs::create_directories(exports);
    write_file(exports / "clip.mp4", "exported video bytes");
    auto videos_before = standin().table("videos").size();
    // Creating the video still works; just the step that makes it public fails, and just once.
    standin().script({ { "fn", "videoShares:setVisibility" }, { "errorMessage", "Sharing is paused" }, { "times", 1 } });

    EXPECT_EQ(error_of([&] {
        upload_export(*library, *cloud, { project.id, "clip.mp4", "Clip", "16:9", 1000, "video/mp4", true });
    }),
        "Sharing is paused");
    // A single create shows that a failed link does not set off the second attempt used when the
    // create itself is refused.
    EXPECT_EQ(backend_requests("videoActions:create").size(), 1u);
    EXPECT_EQ(standin().table("videos").size(), videos_before + 1);
    for (const auto& event : events_named("upload-progress"))
        EXPECT_NE(event["stage"], "done");
}

// A long title is cut to its first 200 characters, counted as characters, not bytes.
TEST_F(CloudCopyTest, AnExportsTitleIsCutToTwoHundredCharacters)
{
    auto project = shared_project();
    auto exports = library::project_dir(*library, project.id) / "exports";
    fs::create_directories(exports);
    write_file(exports / "clip.mp4", "bytes");
    // Mixes one-byte and two-byte characters, so 200 characters take 100 + 200 = 300 bytes and a
    // cut by bytes would give a shorter title.
    std::string title;
    for (int i = 0; i < 250; ++i)
        title += i % 2 ? "é" : "a";
    // The two spaces on either side are removed before the cut. Cutting first would spend two of
    // the 200 places on them and leave 198 characters.
    upload_export(*library, *cloud, { project.id, "clip.mp4", "  " + title + "  ", "16:9", 1000, "video/mp4", false });
    auto sent = backend_requests("videoActions:create").at(0)["args"]["title"].get<std::string>();
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += i % 2 ? "é" : "a";
    EXPECT_EQ(sent, expected);
}

TEST_F(CloudCopyTest, ExportsOfRecordingsSharedElsewhereAreNotDerived)
{
    auto project = shared_project();
    // One added slash is enough here: the export is linked to its recording only when the stored
    // address equals the site's exactly. Reading the settings is more lenient and ignores trailing
    // slashes.
    change(project.id, [&](library::Project& p) { p.cloud->server += "/"; });
    auto exports = library::project_dir(*library, project.id) / "exports";
    fs::create_directories(exports);
    write_file(exports / "square.mp4", "bytes");
    // The empty type falls back to video/mp4 for this .mp4 file, and a duration of 101 is passed
    // on unchanged.
    upload_export(*library, *cloud, { project.id, "square.mp4", "Square", "1:1", 101, "", false });
    auto args = backend_requests("videoActions:create").at(0)["args"];
    EXPECT_FALSE(args.contains("derivedFromVideoId"));
    EXPECT_EQ(args["durationMs"], 101);
    EXPECT_EQ(args["mimeType"], "video/mp4");
}

TEST_F(CloudCopyTest, SharesAScreenshotAndRecordsItsLink)
{
    auto shots = folder / "Screenshots";
    fs::create_directories(shots);
    write_file(shots / "Team Notes.png", png_bytes());
    std::vector<std::string> copied;

    // This path is both missing and outside the folder, and the missing file is what gets
    // reported. The next case exists but lies outside, so it is refused for its place.
    EXPECT_EQ(error_of([&] { upload_screenshot(*cloud, shots, (folder / "elsewhere.png").string(), 2, 2, nullptr); }),
        "That screenshot no longer exists");
    write_file(folder / "outside.png", png_bytes());
    EXPECT_EQ(error_of([&] { upload_screenshot(*cloud, shots, (folder / "outside.png").string(), 2, 2, nullptr); }),
        "Not a Tovrenic screenshot");
    EXPECT_TRUE(backend_requests().empty());

    // Only the width is known here. The size is sent as a pair or not at all, so neither width nor
    // height may appear in the request.
    auto reply = upload_screenshot(*cloud, shots, (shots / "Team Notes.png").string(), 2, std::nullopt,
        [&](const std::string& text) { copied.push_back(text); });
    auto row = rows("screenshots")[0];
    EXPECT_EQ(row["title"], "Team Notes");
    auto args = backend_requests("screenshots:create").at(0)["args"];
    EXPECT_FALSE(args.contains("width"));
    EXPECT_FALSE(args.contains("height"));
    EXPECT_EQ(args["shared"], true);
    auto link = standin().addresses().web + "/s/" + row["shareToken"].get<std::string>();
    // The same link has to turn up in three places: the reply, the text handed to the callback,
    // once, and the record beside the picture.
    EXPECT_EQ(reply, (Json { { "shareUrl", link } }));
    EXPECT_EQ(copied, (std::vector<std::string> { link }));
    EXPECT_EQ(screenshots::read_share_link(shots / "Team Notes.png"), link);
    // The upload keeps the full file name, while the title above is the name without its
    // extension.
    EXPECT_EQ(backend_requests("multipartUploads:begin").at(0)["args"]["fileName"], "Team Notes.png");
}

// The cloud keeps the screenshot but its answer is lost (as when the program is killed while it
// waits): the next try shares that screenshot instead of uploading a second one, unless the
// picture has changed since or the cloud did not keep it.
TEST_F(CloudCopyTest, AScreenshotKeptByTheCloudWithoutItsAnswerIsSharedOnTheNextTry)
{
    struct Case {
        const char* name;
        bool kept_by_cloud;
        bool changed_between;
        size_t screenshots_after;
        size_t uploads_after;
    };
    // In the first case the retry finds the kept screenshot, so one upload and one row are enough.
    // With a changed picture it uploads again, giving two of each. When nothing was kept the first
    // upload has no row to show for it, so the second brings the uploads to two but the rows to
    // one.
    const Case cases[] = {
        { "answer lost", true, false, 1, 1 },
        { "picture changed meanwhile", true, true, 2, 2 },
        { "nothing kept", false, false, 1, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screenshots_before = rows("screenshots").size();
        auto uploads_before = backend_requests("multipartUploads:begin").size();
        // A folder of its own for each case keeps the share record of one from being found by the
        // next.
        auto shots = folder / ("Screenshots " + std::string(c.name));
        fs::create_directories(shots);
        auto picture = shots / "Board.png";
        write_file(picture, png_bytes());
        // The scripted error answers in place of the real create, so no row is stored unless the
        // test adds one below.
        standin().script({ { "fn", "screenshots:create" }, { "errorMessage", "Busy" }, { "times", 1 } });
        EXPECT_EQ(error_of([&] { upload_screenshot(*cloud, shots, picture.string(), 2, 2, nullptr); }), "Busy");
        EXPECT_FALSE(screenshots::read_share_link(picture));
        if (c.kept_by_cloud) {
            // What the cloud kept of the call whose answer never came.
            auto asked = backend_requests("screenshots:create").back()["args"];
            standin().control("POST", "tables/screenshots",
                nlohmann::json { { "title", asked["title"].get<std::string>() },
                    { "storageId", asked["storageId"].get<std::string>() }, { "shared", true }, { "width", 2 },
                    { "height", 2 }, { "shareToken", core::random_hex(16) } });
        }
        if (c.changed_between) {
            // Three by three pixels need 9 x 4 = 36 bytes. Size and colour both differ, so the
            // file no longer matches what was uploaded.
            platform::RgbaImage other { 3, 3, std::vector<uint8_t>(36, 90) };
            write_file(picture, platform::encode_png(other));
        }

        auto reply = upload_screenshot(*cloud, shots, picture.string(), 2, 2, nullptr);
        auto kept = rows("screenshots");
        // Stops the test on a wrong count, because kept.back() below is taken to be the screenshot
        // this share ended up with.
        ASSERT_EQ(kept.size() - screenshots_before, c.screenshots_after);
        EXPECT_EQ(backend_requests("multipartUploads:begin").size() - uploads_before, c.uploads_after);
        auto link = standin().addresses().web + "/s/" + kept.back()["shareToken"].get<std::string>();
        EXPECT_EQ(reply["shareUrl"], link);
        EXPECT_EQ(screenshots::read_share_link(picture), link);
        // The record holds the link alone once it is known.
        auto record = Json::parse(
            core::read_whole_file(screenshots::sidecar_path(picture, screenshots::kShareSuffix)).value_or("null"));
        EXPECT_FALSE(record.contains("pendingUpload")) << record.dump();

        // A later share of the same picture is a new screenshot, as before.
        upload_screenshot(*cloud, shots, picture.string(), 2, 2, nullptr);
        // The unfinished upload was used up by the retry, so sharing the unchanged picture again
        // must add a row and not return the earlier one.
        EXPECT_EQ(rows("screenshots").size() - screenshots_before, c.screenshots_after + 1);
    }
}

TEST_F(CloudCopyTest, AScreenshotsShareLinkStaysBesideItWhenItsFolderIsSwappedForALinkMeanwhile)
{
    auto shots = folder / "Screenshots";
    fs::create_directories(shots / "Team");
    write_file(shots / "Team" / "Notes.png", png_bytes());
    auto outside = folder / "outside";
    fs::create_directories(outside);
    write_file(outside / "Notes.png", png_bytes());

    // The callback runs while the share is still in progress, which makes it the moment to swap
    // the folder. Team is moved away and a symbolic link to another folder takes its name.
    upload_screenshot(*cloud, shots, (shots / "Team" / "Notes.png").string(), 2, 2, [&](const std::string&) {
        fs::rename(shots / "Team", shots / "Team-moved");
        fs::create_directory_symlink(outside, shots / "Team");
    });

    // The record has to follow the picture that was uploaded. Reopening the old path would lead
    // through the link into outside, where a picture of the same name is waiting.
    EXPECT_TRUE(screenshots::read_share_link(shots / "Team-moved" / "Notes.png").has_value());
    EXPECT_FALSE(screenshots::read_share_link(outside / "Notes.png").has_value());
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "Notes.png");
}

TEST_F(CloudCopyTest, SavesCloudScreenshotsWithTheirLinksWhenTheyAreThisSites)
{
    auto shots = folder / "Screenshots";
    auto web = standin().addresses().web;
    auto token = std::string(24, 'c');
    auto save = [&](std::optional<std::string> link, std::string bytes = png_bytes()) {
        // The title travels percent-encoded in the header; %20 turns back into a space in the file
        // name.
        library::RequestHeaders headers { { "x-title", "Board%20review" } };
        if (link)
            headers["x-share-url"] = *link;
        std::string_view body = bytes;
        // Only the event's name is kept, as the test counts events and does not look at what they
        // carry.
        return save_cloud_screenshot(*cloud, shots, headers, body, [&](const std::string& name, const Json&) {
            std::lock_guard lock(mutex);
            events.push_back({ name, Json::object() });
        });
    };

    auto first = save(web + "/s/" + token);
    EXPECT_EQ(first["fileName"], "Board review.png");
    EXPECT_EQ(first["shareUrl"], web + "/s/" + token);
    EXPECT_EQ(events_named("screenshots-changed").size(), 1u);

    // The first three tokens are too short with 23 characters, too long with 65, and 24 long but
    // ending in z. The fourth is a good token on another host.
    const std::string rejected[] = { web + "/s/" + std::string(23, 'c'), web + "/s/" + std::string(65, 'c'),
        web + "/s/" + std::string(23, 'c') + "z", "https://other.example/s/" + token };
    std::string expected_name = "Board review (2).png";
    int n = 2;
    for (const auto& link : rejected) {
        // A refused link does not refuse the picture. It is saved under the next free number, with
        // a null shareUrl and no share record beside it.
        auto entry = save(link);
        EXPECT_EQ(entry["fileName"], "Board review (" + std::to_string(n++) + ").png");
        EXPECT_TRUE(entry["shareUrl"].is_null()) << link;
        EXPECT_FALSE(
            fs::exists(screenshots::sidecar_path(entry["path"].get<std::string>(), screenshots::kShareSuffix)));
    }
    // Seven bytes cannot even hold the eight-byte PNG signature. An empty body is caught
    // separately and has its own message.
    EXPECT_EQ(error_of([&] { save(std::nullopt, "1234567"); }), "The edited screenshot is not a PNG");
    EXPECT_EQ(error_of([&] { save(std::nullopt, ""); }), "The image is empty");
}

// The copy is known as the cloud screenshot's, with a link or without one, and only for an id a
// cloud screenshot can have.
TEST_F(CloudCopyTest, ACloudScreenshotsCopyRemembersWhichOneItIs)
{
    auto shots = folder / "Screenshots";
    auto save = [&](std::optional<std::string> cloud_id) {
        library::RequestHeaders headers { { "x-title", "Private%20notes" } };
        if (cloud_id)
            headers["x-cloud-id"] = *cloud_id;
        auto bytes = png_bytes();
        std::string_view body = bytes;
        // No event callback is given here, so saving has to cope with an empty one.
        return save_cloud_screenshot(*cloud, shots, headers, body, {});
    };
    auto entry = save("k17shot42");
    EXPECT_EQ(entry["cloudId"], "k17shot42");
    EXPECT_TRUE(entry["shareUrl"].is_null());
    // Read back from disk, so the id is shown to be stored with the picture and not just repeated
    // in the reply.
    EXPECT_EQ(screenshots::read_screenshot_info(entry["path"].get<std::string>())->cloud_id, "k17shot42");
    // Tries no id at all, one with path characters, one of 65 characters and an empty one. As with
    // a bad link, the picture is still saved and just the origin record is left out.
    for (const std::optional<std::string>& bad : { std::optional<std::string>(), std::optional<std::string>("../x"),
             std::optional<std::string>(std::string(65, 'a')), std::optional<std::string>("") }) {
        auto other = save(bad);
        EXPECT_TRUE(other["cloudId"].is_null());
        EXPECT_FALSE(fs::exists(screenshots::sidecar_path(other["path"].get<std::string>(), screenshots::kCloudOriginSuffix)));
    }
}

TEST(ShareOptions, MakePublicIsABooleanOrAbsent)
{
    // A discarded value stands for leaving the field out. Null cannot play that part, because a
    // null makePublic is one of the cases tested.
    auto published = [](Json flag) {
        Json options { { "id", "p1" } };
        if (!flag.is_discarded())
            options["makePublic"] = flag;
        return read_upload_options(options).makePublic;
    };
    auto exported = [](Json flag) {
        Json options { { "id", "e1" }, { "fileName", "a.mp4" }, { "title", "A" }, { "aspect", "16:9" },
            { "durationMs", 1000u }, { "mimeType", "video/mp4" } };
        if (!flag.is_discarded())
            options["makePublic"] = flag;
        return read_export_upload_options(options).makePublic;
    };
    // Runs the same checks on both option readers, so recordings and exports cannot drift apart in
    // how they treat the flag.
    for (const auto& read : { std::function<bool(Json)>(published), std::function<bool(Json)>(exported) }) {
        EXPECT_FALSE(read(Json(Json::value_t::discarded)));
        EXPECT_TRUE(read(true));
        EXPECT_FALSE(read(false));
        // Null is not the same as absent: leaving the field out means false, but null and the text
        // "true" are both errors, so nothing is made public by a loose conversion.
        EXPECT_THROW(read(nullptr), std::invalid_argument);
        EXPECT_THROW(read("true"), std::invalid_argument);
    }
}
