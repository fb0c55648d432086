/*
 * Runs sync_published_video against a test backend and checks the reply, the requests sent and the
 * project file left on disk. A test first ties a project to a web video, by importing or by
 * sharing it, then may edit either side or script a backend answer, syncs, and reads the results
 * back. Requests, video rows and the project persist through a test, so some tests clear the
 * request log after setup to count the sync's own traffic alone. The last two tests need no
 * backend: they cover option parsing and the rounding of web revisions.
 */
#include "account/tenants.h"
#include "cloud/backend_call.h"
#include "cloud/cloud_import.h"
#include "cloud/cloud_sync.h"
#include "cloud/published_share.h"
#include "error_of.h"
#include "library/library.h"
#include "sharing_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace tovrenic::cloud_test {
namespace {

using test_support::error_of;

// The helpers share video_id: imported_and_edited() sets it, while video_row() and
// edit_on_the_web() read it, so they belong after that call.
class CloudSyncTest : public SharingTest {
protected:
    // A project imported from a cloud video at web revision 2, then edited and published here.
    library::Project imported_and_edited()
    {
        // The file is stored first because the video row refers to it by the storageId this call
        // answers.
        auto stored = standin().store_file_from(clip().string(), "video/mp4");
        video_id = seed_video({ { "storageId", stored["storageId"] }, { "editRevision", 2 }, { "durationMs", 3000 } });
        auto summary = cloud::import_cloud_video(*library, *cloud, video_id, [](const std::string&, const Json&) {});
        auto id = summary["id"].get<std::string>();
        fs::copy_file(clip(), library::project_dir(*library, id) / "published.mp4");
        return change(id, [](library::Project& p) {
            p.edit_state = library::Document { { "trim", { { "start", 0 } } } };
            // The project and its published file both carry edit revision 1, which marks the file
            // as up to date. The "edited since" case raises the project alone to 2 and is refused.
            p.edit_revision = 1;
            library::PublishedFile published;
            published.file = "published.mp4";
            published.mime_type = "video/mp4";
            published.edit_revision = 1;
            published.duration_ms = 3000;
            p.published = published;
        });
    }

    Json sync(const std::string& id, bool overwrite = false)
    {
        return cloud::sync_published_video(*library, *cloud, cloud::SyncOptions { id, overwrite, 320, 240 });
    }

    Json video_row()
    {
        for (const auto& row : rows("videos")) {
            if (row["_id"] == video_id)
                return row;
        }
        // With no matching row the result is JSON null, so the field comparisons in the tests
        // fail.
        return nullptr;
    }

    void edit_on_the_web()
    {
        // Replaces the row's edit state and moves its revision from 2 to 3, while the project goes
        // on remembering 2.
        cloud::cloud_call(*cloud, cloud::kMutation, "videoEditing:saveEdit",
            Json { { "editState", { { "fromWeb", true } } }, { "videoId", video_id } });
    }

    std::string video_id;
};

// The import recorded web revision 2, so the sync sends 2 as the expected revision and the backend
// answers 3. The reply, the row and the saved origin must agree on 3, and synced_revision takes
// the local edit revision, 1.
TEST_F(CloudSyncTest, ALocalEditRaisesTheCloudRevisionByOne)
{
    auto project = imported_and_edited();

    auto reply = sync(project.id);

    EXPECT_EQ(reply["status"], "synced");
    EXPECT_EQ(reply["webRevision"], 3);
    EXPECT_EQ(reply["videoUrl"], standin().addresses().web + "/videos/" + video_id);
    EXPECT_EQ(video_row()["editRevision"], 3);
    EXPECT_EQ(video_row()["editState"], (Json { { "trim", { { "start", 0 } } } }));
    auto applied = backend_requests("desktopSync:apply");
    // Stops the test here unless there is exactly one request, since the next line reads element
    // 0.
    ASSERT_EQ(applied.size(), 1u);
    const auto& args = applied[0]["args"];
    EXPECT_EQ(args["kind"], "edits");
    EXPECT_EQ(args["expectedRevision"], 2);
    EXPECT_EQ(args["overwrite"], false);
    EXPECT_EQ(args["width"], 320);
    // keepAudio goes with the "replace" kind, tested further down; an "edits" request leaves it
    // out.
    EXPECT_FALSE(args.contains("keepAudio"));
    auto saved = library::load_project(*library, project.id);
    EXPECT_EQ(saved.origin->web_revision, 3u);
    EXPECT_EQ(saved.origin->synced_revision, 1u);
    // The list is compared whole, so an extra, missing or reordered stage fails.
    EXPECT_EQ(stages(), (std::vector<std::string> { "signing-in", "updating", "done" }));
}

// The row stands at 3 and the project remembers 2, so the first sync stops before it stores a file
// or calls apply. Asking again with overwrite goes through and takes the row from 3 to 4.
TEST_F(CloudSyncTest, AWebEditMeanwhileIsAConflictThatUploadsNothingUntilOverwritten)
{
    auto project = imported_and_edited();
    edit_on_the_web();
    // Taken after all setup, so any write by the conflicting sync shows up as a difference in the
    // text.
    auto before = project_file_text(project.id);
    standin().control("POST", "requests/clear");

    auto reply = sync(project.id);

    EXPECT_EQ(reply["status"], "conflict");
    EXPECT_EQ(reply["webRevision"], 3);
    EXPECT_EQ(reply["project"]["id"], project.id);
    EXPECT_TRUE(storage_puts().empty());
    EXPECT_TRUE(backend_requests("desktopSync:apply").empty());
    EXPECT_EQ(project_file_text(project.id), before);

    auto overwritten = sync(project.id, true);

    EXPECT_EQ(overwritten["status"], "synced");
    EXPECT_EQ(overwritten["webRevision"], 4);
    auto applied = backend_requests("desktopSync:apply");
    ASSERT_EQ(applied.size(), 1u);
    // Still 2, because the conflict left the stored revision untouched; the overwrite flag is what
    // lets the apply pass.
    EXPECT_EQ(applied[0]["args"]["expectedRevision"], 2);
    EXPECT_EQ(applied[0]["args"]["overwrite"], true);
    EXPECT_EQ(video_row()["editState"], (Json { { "trim", { { "start", 0 } } } }));
}

// After a conflict, sharing creates a second row. The first keeps its web edit, and the project's
// cloud copy points to the new video's id.
TEST_F(CloudSyncTest, SavingAsANewVideoLeavesTheWebVersionAlone)
{
    auto project = imported_and_edited();
    edit_on_the_web();
    ASSERT_EQ(sync(project.id)["status"], "conflict");

    cloud::share_published_video(*library, *cloud, { project.id, false, std::nullopt, std::nullopt });

    auto videos = rows("videos");
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(video_row()["editState"], (Json { { "fromWeb", true } }));
    auto saved = library::load_project(*library, project.id);
    ASSERT_TRUE(saved.cloud);
    EXPECT_NE(saved.cloud->video_id, video_id);
}

TEST_F(CloudSyncTest, AConflictReportedByTheApplyKeepsTheProject)
{
    auto project = imported_and_edited();
    // The row is still at revision 2, so the sync gets as far as the apply, and that call reports
    // the conflict. This covers a web edit that lands between the two calls; the 9 in the error
    // data becomes the reply's webRevision.
    standin().script({ { "fn", "desktopSync:apply" }, { "errorMessage", "This video was edited on the web." },
        { "errorData", { { "code", "edited_on_web" }, { "editRevision", 9 } } } });
    auto before = project_file_text(project.id);

    auto reply = sync(project.id);

    EXPECT_EQ(reply["status"], "conflict");
    EXPECT_EQ(reply["webRevision"], 9);
    EXPECT_EQ(project_file_text(project.id), before);
}

TEST_F(CloudSyncTest, WritesBackTheRevisionsTheApplyAnswers)
{
    auto project = imported_and_edited();
    change(project.id, [](library::Project& p) {
        library::ProjectVersion version;
        version.id = "v-abcdef";
        version.name = "Short";
        version.kind = "version";
        version.edit_state = library::Document::object();
        p.versions.push_back(version);
    });
    // The answer mixes usable and useless parts. 8.5 rounds up to web revision 9 and v-abcdef
    // takes 7, while the unknown id v-zzzzzz and the bare string are skipped without adding a
    // version.
    standin().script({ { "fn", "desktopSync:apply" },
        { "value",
            { { "editRevision", 8.5 },
                { "versions",
                    Json::array({ { { "versionId", "v-abcdef" }, { "editRevision", 7 } },
                        { { "versionId", "v-zzzzzz" }, { "editRevision", 5 } }, "junk" }) } } } });

    auto reply = sync(project.id);

    EXPECT_EQ(reply["webRevision"], 9);
    auto saved = library::load_project(*library, project.id);
    EXPECT_EQ(saved.origin->web_revision, 9u);
    ASSERT_EQ(saved.versions.size(), 1u);
    EXPECT_EQ(saved.versions[0].web_revision, 7u);
    // at(0) throws on an empty list, so a missing request fails the test instead of reading past
    // the end.
    auto args = backend_requests("desktopSync:apply").at(0)["args"];
    ASSERT_TRUE(args.contains("versions"));
}

// This project is linked through its own share, so the sync sends a "replace" without an edit
// state. The audio has not changed since sharing, hence keepAudio is true and no new audio file is
// named.
TEST_F(CloudSyncTest, ASharedRecordingIsReplacedKeepingItsAudio)
{
    auto project = change(published_project().id, [](library::Project& p) { p.edit_revision = 4; });
    cloud::share_published_video(*library, *cloud, { project.id, false, std::nullopt, std::nullopt });
    auto shared = library::load_project(*library, project.id);
    // Without an audio key here, the last comparison below would match two empty values and prove
    // nothing.
    ASSERT_TRUE(shared.cloud && shared.cloud->audio_key);
    standin().control("POST", "requests/clear");

    auto reply = sync(project.id);

    EXPECT_EQ(reply["status"], "synced");
    EXPECT_EQ(reply["webRevision"], 1);
    EXPECT_EQ(reply["videoUrl"], shared.cloud->share_url);
    auto args = backend_requests("desktopSync:apply").at(0)["args"];
    EXPECT_EQ(args["kind"], "replace");
    EXPECT_EQ(args["keepAudio"], true);
    EXPECT_FALSE(args.contains("audioStorageId"));
    EXPECT_FALSE(args.contains("editState"));
    auto saved = library::load_project(*library, project.id);
    EXPECT_EQ(saved.cloud->web_revision, 1u);
    EXPECT_EQ(saved.cloud->edit_revision, 4u);
    EXPECT_EQ(saved.cloud->audio_key, shared.cloud->audio_key);
}

// Each case alters the project or scripts the status answer, then expects one exact message.
// Whatever the reason, no apply is sent and the project file keeps its text.
TEST_F(CloudSyncTest, RefusesWhatCannotBeSynced)
{
    auto project = imported_and_edited();
    struct Case {
        const char* name;
        std::function<void(library::Project&)> edit;
        // Null leaves the status call to the backend's normal answer; otherwise the loop completes
        // this rule with the function name and a use count.
        Json status_rule;
        std::string expected;
        // Whether files reach storage before the refusal. It is true for "no edit state" alone,
        // which is noticed after the upload.
        bool uploads;
    };
    const Case cases[] = {
        { "not published", [](library::Project& p) { p.published.reset(); }, nullptr,
            "Publish the video before updating it on Tovrenic", false },
        { "edited since", [](library::Project& p) { p.edit_revision = 2; }, nullptr,
            "You have edited since publishing. Publish latest, then update.", false },
        { "other site", [](library::Project& p) { p.origin->server = "https://elsewhere.example"; }, nullptr,
            "This recording isn't linked to a video on this Tovrenic site. Use Share to upload it.", false },
        { "other organization",
            [](library::Project& p) {
                p.origin->org_id = "org_1";
                p.origin->org_name = "Acme";
            },
            nullptr, account::tenant_mismatch_message("video", std::string("Acme")), false },
        { "watch only", nullptr, Json { { "value", { { "canUpdate", false }, { "editRevision", 2 } } } },
            "You can watch this video but not change it. Ask its owner or an organization admin, or use Share to save "
            "your version as a new video.",
            false },
        { "old site", nullptr,
            Json { { "errorMessage", "Could not find public function for 'desktopSync:status'." } },
            "This Tovrenic site can't take updates from the desktop app yet. Use Share to upload it as a new video.", false },
        { "no edit state", [](library::Project& p) { p.edit_state.reset(); }, nullptr,
            "Make an edit before updating the Tovrenic video", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto original = library::load_project(*library, project.id);
        // A case built with nullptr holds an empty std::function, which tests false here; calling
        // it would throw.
        if (c.edit)
            change(project.id, c.edit);
        if (!c.status_rule.is_null()) {
            auto rule = c.status_rule;
            rule["fn"] = "desktopSync:status";
            // One use only, so the rule is spent before the next case asks for the status.
            rule["times"] = 1;
            standin().script(rule);
        }
        standin().control("POST", "requests/clear");
        // Read after the case's own change, so the comparison below measures the sync alone.
        auto before = project_file_text(project.id);

        EXPECT_EQ(error_of([&] { sync(project.id); }), c.expected);

        EXPECT_EQ(!storage_puts().empty(), c.uploads);
        EXPECT_TRUE(backend_requests("desktopSync:apply").empty());
        EXPECT_EQ(project_file_text(project.id), before);
        // Undoes the case. Otherwise the published file removed by the first case would stay gone
        // and later cases would fail with its message.
        change(project.id, [&](library::Project& p) { p = original; });
    }
}

// Objects are read by name and ignore unknown members; arrays are read by position as id,
// overwrite, width, height. Values left out fall back to false or stay empty, but a value of the
// wrong type is rejected, not defaulted.
TEST(SyncOptions, ReadsObjectsAndArrays)
{
    auto full = cloud::read_sync_options(Json { { "id", "p" }, { "overwrite", true }, { "width", 10 }, { "height", 20 },
        { "extra", "ignored" } });
    EXPECT_EQ(full.id, "p");
    EXPECT_TRUE(full.overwrite);
    EXPECT_EQ(full.width, 10u);
    EXPECT_EQ(full.height, 20u);
    auto listed = cloud::read_sync_options(Json::array({ "q", false, 30 }));
    EXPECT_EQ(listed.id, "q");
    EXPECT_FALSE(listed.overwrite);
    EXPECT_EQ(listed.width, 30u);
    EXPECT_FALSE(listed.height);
    EXPECT_FALSE(cloud::read_sync_options(Json { { "id", "r" } }).overwrite);
    for (const auto& bad : { Json::object(), Json { { "id", 5 } }, Json { { "id", "x" }, { "overwrite", "yes" } },
             Json { { "id", "x" }, { "width", -1 } }, Json::array(), Json("x") })
        EXPECT_THROW(cloud::read_sync_options(bad), std::invalid_argument) << bad.dump();
}

// Halves round up, so 4.5 gives 5. Negative values become 0 and 1e30 becomes the largest uint64_t,
// because converting an out-of-range double directly is undefined behaviour.
TEST(SyncOptions, WebRevisionsBecomeWholeCounts)
{
    EXPECT_EQ(cloud::web_revision_of(4.6), 5u);
    EXPECT_EQ(cloud::web_revision_of(4.5), 5u);
    EXPECT_EQ(cloud::web_revision_of(4.4), 4u);
    EXPECT_EQ(cloud::web_revision_of(-3), 0u);
    EXPECT_EQ(cloud::web_revision_of(1e30), std::numeric_limits<uint64_t>::max());
}

}
}
