/*
 * Checks the cloud helpers that need no server: choosing what a sync updates, wording its errors,
 * keying audio, reading cloud JSON and writing small pieces of it. Inputs are built inline and
 * results compared with exact values, so the tests pin rounding, clamping and defaults. The
 * readers follow a common pattern: a bad optional field gets a default or is dropped, while a
 * missing essential such as an id or usable text gives an empty result.
 */
#include "cloud/cloud_records.h"
#include "cloud/permission_level.h"
#include "cloud/sync_helpers.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::cloud;
using core::Json;
using transcription::TimedText;

namespace {

constexpr const char* kSite = "https://app.example.com";

// The server ends in two slashes on purpose: each match against kSite then also shows that
// trailing slashes are ignored.
library::ProjectOrigin cloud_origin(std::optional<uint64_t> synced_at)
{
    library::ProjectOrigin origin;
    origin.kind = "cloud";
    origin.name = "From the web";
    origin.video_id = "web-video";
    origin.server = std::string(kSite) + "//";
    origin.web_revision = 7;
    origin.synced_at = synced_at;
    origin.org_id = "org_1";
    return origin;
}

// Leaves the organization and web revision unset, which is why the expected "replace" target has
// empty fields and revision 0.
library::CloudCopy cloud_copy(uint64_t uploaded_at, std::string server = kSite)
{
    library::CloudCopy copy;
    copy.video_id = "shared-video";
    copy.server = std::move(server);
    copy.uploaded_at = uploaded_at;
    return copy;
}

}

// The newer link wins and a tie goes to the origin: with the origin dated 1000, a copy uploaded at
// 1000 still gives "edits", and one at 1001 gives "replace".
TEST(SyncTarget, PrefersTheCopyOnlyWhenItWasUploadedAfterTheOrigin)
{
    library::Project project;
    project.created_at = 500;
    EXPECT_FALSE(sync_target(project, kSite));

    project.origin = cloud_origin(1000);
    auto edits = sync_target(project, kSite);
    ASSERT_TRUE(edits);
    EXPECT_EQ(*edits, (SyncTarget { "web-video", "org_1", std::nullopt, "edits", 7, true }));

    project.cloud = cloud_copy(1000);
    EXPECT_EQ(sync_target(project, kSite)->kind, "edits");
    project.cloud = cloud_copy(1001);
    EXPECT_EQ(*sync_target(project, kSite), (SyncTarget { "shared-video", {}, {}, "replace", 0, false }));

    // An origin with no sync time is dated by the project's creation, 500, so a copy from 400 is
    // older and loses.
    project.origin = cloud_origin(std::nullopt);
    project.cloud = cloud_copy(400);
    EXPECT_EQ(sync_target(project, kSite)->kind, "edits") << "dated by createdAt 500";
    // 501 would be newer than 500, but the copy belongs to another site and does not count.
    project.cloud = cloud_copy(501, "https://other.example.com");
    EXPECT_EQ(sync_target(project, kSite)->kind, "edits");

    // A "file" origin is no target, and the copy still points to the other site, so nothing
    // remains to update.
    project.origin->kind = "file";
    EXPECT_FALSE(sync_target(project, kSite));
    project.origin = cloud_origin(1);
    // Trailing slashes are forgiven but a further path is not: the same host with /x is a
    // different site.
    project.origin->server = "https://app.example.com/x";
    EXPECT_FALSE(sync_target(project, kSite));
}

// The missing-function text is found even behind a "Server: " prefix, and two different failures
// share the "gone" wording. Matching is case-sensitive, so the lower-case "video not found" comes
// back unchanged.
TEST(SyncErrorMessage, MapsTheTwoKnownFailures)
{
    const std::string missing
        = "This Tovrenic site can't take updates from the desktop app yet. Use Share to upload it as a new video.";
    const std::string gone = "That Tovrenic video is gone, or you can't change it from this account. Use Share to "
                             "upload it as a new video.";
    EXPECT_EQ(sync_error_message("Server: Could not find public function for 'desktopSync:apply'"), missing);
    EXPECT_EQ(sync_error_message("Not authorized to edit"), gone);
    EXPECT_EQ(sync_error_message("Video not found"), gone);
    EXPECT_EQ(sync_error_message("video not found"), "video not found");
}

TEST(PublishedAudioKey, RoundsRangesToWholeMilliseconds)
{
    // Absent ranges give "unknown" and an empty list gives an empty key, so audio that was never
    // described is not confused with audio that has no ranges.
    library::PublishedFile file;
    EXPECT_EQ(published_audio_key(file), "unknown");
    file.audio_ranges = std::vector<library::SourceRange> {};
    EXPECT_EQ(published_audio_key(file), "");
    // Each end is rounded by itself: 150.4 becomes 150 and 200.5 becomes 201.
    file.audio_ranges = std::vector<library::SourceRange> { { 0, 150.4 }, { 200.5, 300 } };
    EXPECT_EQ(published_audio_key(file), "0-150,201-300");
    // Halves round away from zero, so -0.5 becomes -1. 1e30 is held at the largest signed 64-bit
    // value, and NaN turns into 0.
    file.audio_ranges = std::vector<library::SourceRange> { { -0.5, 10 }, { 1e30, std::nan("") } };
    EXPECT_EQ(published_audio_key(file), "-1-10,9223372036854775807-0");
}

TEST(OptionalTextDiffers, ComparesPresenceAndBytes)
{
    EXPECT_FALSE(optional_text_differs(std::nullopt, std::nullopt));
    EXPECT_TRUE(optional_text_differs("a", std::nullopt));
    // An empty string is still a present value, so it differs from an absent one.
    EXPECT_TRUE(optional_text_differs(std::nullopt, ""));
    EXPECT_FALSE(optional_text_differs("é", "é"));
    EXPECT_TRUE(optional_text_differs("a", "A"));
}

// The empty second chunk must be written as [], or the chunks after it would shift position.
TEST(TranscriptJson, KeepsOrderAndEmptyChunks)
{
    std::vector<TimedText> words { { 0, 10, "a" }, { 10, 20, "b" } };
    EXPECT_EQ(core::to_compact_json(transcript_segments_json({})), "[]");
    EXPECT_EQ(core::to_compact_json(transcript_word_chunks_json({ words, {} })),
        R"([[{"start":0,"end":10,"text":"a"},{"start":10,"end":20,"text":"b"}],[]])");
}

TEST(CloudReaders, ApplyTheirDefaults)
{
    EXPECT_EQ(json_opt_string(Json("")), std::nullopt);
    // Only the empty string is treated as absent; surrounding spaces are kept.
    EXPECT_EQ(json_opt_string(Json(" x ")), " x ");
    EXPECT_EQ(json_opt_string(Json(5)), std::nullopt);
    EXPECT_EQ(json_whole_number(Json(1500.5)), 1501u);
    EXPECT_EQ(json_whole_number(Json(-20)), 0u);
    EXPECT_EQ(json_whole_number(Json(1e300)), UINT64_MAX);
    // Text is not parsed as a number, so "5" counts as 0.
    EXPECT_EQ(json_whole_number(Json("5")), 0u);

    // The end, 900, lies before the start, 1000, and is raised to it, so the length is zero and
    // never negative.
    EXPECT_EQ(read_cloud_timed_text(Json { { "text", "  word " }, { "start", 1000 }, { "end", 900 } }),
        (TimedText { 1000, 1000, "word" }));
    // A no-break space counts as blank too, so trimming goes beyond ASCII and leaves no text here.
    EXPECT_FALSE(read_cloud_timed_text(Json { { "text", " \u00a0 " } }));
    EXPECT_FALSE(read_cloud_timed_text(Json { { "start", 1 } }));

    auto word = [](const char* text) { return Json { { "text", text }, { "start", 1 }, { "end", 2 } }; };
    // Chunks are flattened in order and the 5, which is not an array, is skipped: 2 + 1 = 3 words.
    auto words = cloud_transcript_words(
        Json::array({ Json::array({ word("w1"), word("w2") }), 5, Json::array({ word("w3") }) }));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[2].text, "w3");

    // The only segment is blank, so there is no transcript, even though the word chunk is usable.
    Json transcript = { { "segments", Json::array({ Json { { "text", " " } } }) }, { "wordTiming", "word" },
        { "wordChunks", Json::array({ Json::array({ word("w") }) }) } };
    EXPECT_FALSE(read_cloud_transcript(transcript));
    transcript["segments"] = Json::array({ word("s") });
    EXPECT_EQ(read_cloud_transcript(transcript)->words.size(), 1u);
    // "estimated" timing drops the words although wordChunks still holds one; the segments are
    // enough to keep the transcript.
    transcript["wordTiming"] = "estimated";
    EXPECT_TRUE(read_cloud_transcript(transcript)->words.empty());
    EXPECT_FALSE(read_cloud_transcript(Json { { "segments", "no" } }));
}

TEST(CloudVersions, ReadValidEntriesUpToFortyNine)
{
    auto entry = [](std::string id) {
        return Json { { "versionId", std::move(id) },
            { "editState", { { "version", 3 }, { "tracks", Json::array() } } } };
    };
    // Refused in turn: an id without the "v-" form, one too short, one in upper case, and a valid
    // id whose edit state is null.
    for (const auto& bad : { entry("main"), entry("v-abc"), entry("v-ABCDEFG"),
             Json { { "versionId", "v-abcdefg" }, { "editState", nullptr } } })
        EXPECT_FALSE(read_cloud_version(bad, 9)) << bad;

    auto clip = entry("v-abcdefg");
    // "Clip" is not the known kind "clip", so it falls back to "version", which also supplies the
    // default name.
    clip["kind"] = "Clip";
    // Larger than 32 bits can hold, so it is clamped to 4294967295 and does not wrap round.
    clip["order"] = 5000000000ull;
    clip["title"] = "";
    clip["editRevision"] = 12;
    clip["zoomEffects"] = Json::array({ Json { { "z", 1 } } });
    auto version = read_cloud_version(clip, 9);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->kind, "version");
    EXPECT_EQ(version->name, "Version");
    EXPECT_EQ(version->order, 4294967295u);
    EXPECT_EQ(version->title, "");
    EXPECT_EQ(version->web_revision, 12u);
    EXPECT_EQ(version->zoom_effects.size(), 1u);
    // The entry has no times of its own, so the 9 passed to the reader fills both.
    EXPECT_EQ(version->created_at, 9u);
    EXPECT_EQ(version->updated_at, 9u);
    EXPECT_EQ(version->edit_revision, 0u);

    clip["order"] = 7;
    EXPECT_EQ(read_cloud_version(clip, 9)->order, 7u);
    // A C++ int and a parsed 7 may be held as different JSON integer types, signed and unsigned;
    // both must be accepted.
    clip["order"] = Json::parse("7");
    EXPECT_EQ(read_cloud_version(clip, 9)->order, 7u);
    // Order has to be a JSON integer: 7.0 and 7e0 are floating point and give 0, as do a negative
    // number and a string.
    for (const auto& order : { Json(7.0), Json(-1), Json("7"), Json::parse("7e0") }) {
        clip["order"] = order;
        EXPECT_EQ(read_cloud_version(clip, 9)->order, 0u) << order;
    }
    clip.erase("editRevision");
    clip["kind"] = "clip";
    EXPECT_FALSE(read_cloud_version(clip, 9)->web_revision);
    EXPECT_EQ(read_cloud_version(clip, 9)->name, "Clip");

    // Sixty valid ids run from v-1000000 to v-1000059. The first 49 are kept in order, so the last
    // one is number 48.
    auto many = Json::array();
    for (int i = 0; i < 60; ++i)
        many.push_back(entry("v-" + std::to_string(1000000 + i)));
    auto versions = read_cloud_versions(many, 1);
    ASSERT_EQ(versions.size(), 49u);
    EXPECT_EQ(versions.back().id, "v-1000048");
}

TEST(CloudVideoSummary, ReadsAListItemLoosely)
{
    EXPECT_FALSE(read_cloud_video_summary(Json { { "title", "x" } }));
    EXPECT_FALSE(read_cloud_video_summary(Json { { "_id", "" } }));
    // Mixes the fallbacks: a null title gets the default name, 12345.4 rounds down, the missing
    // mode becomes "screen", -5 becomes 0 and the unknown audience "Org" is dropped.
    auto summary = read_cloud_video_summary(Json { { "_id", "v1" }, { "title", nullptr }, { "durationMs", 12345.4 },
        { "createdAt", -5 }, { "audience", "Org" }, { "thumbnailUrl", "https://t" } });
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, (CloudVideoSummary { "v1", "Untitled recording", 12345, "screen", 0, "https://t", {}, {} }));
    EXPECT_EQ(read_cloud_video_summary(Json { { "_id", "v1" }, { "audience", "workspace" } })->audience, "workspace");
    // Empty optional fields are written as null, not left out.
    EXPECT_EQ(core::to_compact_json(to_json(*summary)),
        R"({"id":"v1","title":"Untitled recording","durationMs":12345,"mode":"screen","createdAt":0,)"
        R"("thumbnailUrl":"https://t","transcriptStatus":null,"audience":null})");
}

// The writer puts commas between members but adds no braces. Keys are escaped, as the quote,
// backslash and newline in the last check show.
TEST(PermissionLevelEntry, WritesCompactMembers)
{
    JsonObjectWriter writer;
    write_permission_level_entry(writer, "editing", AccessLevel::Edit);
    write_permission_level_entry(writer, "export", AccessLevel::Read);
    write_permission_level_entry(writer, "sharing", AccessLevel::None);
    EXPECT_EQ(writer.out, R"("editing":"edit","export":"read","sharing":"none")");
    JsonObjectWriter quoted;
    write_permission_level_entry(quoted, "a\"b\\\n", AccessLevel::Read);
    EXPECT_EQ(quoted.out, R"("a\"b\\\n":"read")");
}
