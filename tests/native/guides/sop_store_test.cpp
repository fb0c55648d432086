/*
 * Exercises the draft store on real folders: ids, listing, opening, saving with a revision guard,
 * images and deletion. A draft is a folder named by its id, with capture.json, an optional
 * sop.json and revision.json, and an assets folder of PNG files. Document saves pass through one
 * lock and raise the revision, while image writes and reads work on the folder directly. Most
 * tests set up a draft, damage or vary one file, and compare the reply or error text. After a
 * refusal they also check that the files on disk did not change.
 */
#include "guides_test_support.h"

#include "guides/sop_store.h"
#include "platform/sim/sim_trash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

using namespace tovrenic::guides;
using namespace tovrenic::guides::testing;

namespace {

class SopStore : public GuideStoreTest {
protected:
    // The base is the revision the caller last saw. Leaving it out skips the comparison, and
    // overwrite lets a stale base through.
    uint64_t save(const Json& document, std::optional<uint64_t> base = std::nullopt, bool overwrite = false,
        const std::string& id = kDraftId)
    {
        return save_sop_document(m_lock, sops(), id, document, base, overwrite);
    }

    std::string write_asset(
        tovrenic::library::RequestBody body, const std::string& asset, const std::string& id = kDraftId)
    {
        return write_sop_asset(sops(), body, { { "sop-id", id }, { "asset-id", asset } });
    }

    // Shared by all saves of one test, so a failure that left it held would show up in the next
    // save.
    SopStoreLock m_lock;
};

TEST_F(SopStore, DraftIdsTakeEveryUuidFormButNameTheFolderAsWritten)
{
    struct Case {
        std::string id;
        bool valid;
    };
    // Accepted are the hyphenated form in either case, 32 bare hex digits, the hyphenated form in
    // braces, and a urn:uuid: prefix in any case. Braces around bare digits, a misplaced hyphen, a
    // wrong length or a non-hex letter are refused. So is anything with a path part, which keeps
    // an id from leading out of the store folder.
    const Case cases[] = {
        { "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6", true },
        { "6F1C2A4E-8B3D-4C5E-9F70-A1B2C3D4E5F6", true },
        { "6f1c2a4e8b3d4c5e9f70a1b2c3d4e5f6", true },
        { "{6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6}", true },
        { "URN:uuid:6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6", true },
        { "", false },
        { "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f", false },
        { "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6a", false },
        { "6f1c2a4e8-b3d-4c5e-9f70-a1b2c3d4e5f6", false },
        { "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5g6", false },
        { "{6f1c2a4e8b3d4c5e9f70a1b2c3d4e5f6}", false },
        { "../6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5", false },
        { "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6/..", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(is_valid_sop_id(c.id), c.valid);
        // The folder name is the id exactly as given, with no change of case or punctuation.
        if (c.valid)
            EXPECT_EQ(sop_dir(sops(), c.id), sops() / c.id);
        else
            EXPECT_EQ(error_of([&] { sop_dir(sops(), c.id); }), "Not a Tovrenic SOP");
    }
    put_draft();
    // The id is valid but no folder goes by this spelling. Two spellings of one UUID are therefore
    // different drafts to the store.
    EXPECT_EQ(error_of([&] { get_sop_draft(sops(), "{6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6}"); }),
        "That SOP no longer exists");
    EXPECT_EQ(
        error_of([&] { get_sop_draft(sops(), "6f1c2a4e8b3d4c5e9f70a1b2c3d4e5f6"); }), "That SOP no longer exists");
}

TEST_F(SopStore, ListLeavesOutWhatIsNoFinishedDraftWithoutFailing)
{
    // A store folder that does not exist yet lists as empty, just like one that exists without
    // drafts.
    EXPECT_EQ(list_sop_drafts(sops()), Json::array());
    fs::create_directories(sops());
    EXPECT_EQ(list_sop_drafts(sops()), Json::array());

    put_draft(kDraftId);
    put_draft(kOtherDraftId, CaptureStatus::Capturing);
    fs::create_directories(sops() / "not-a-uuid");
    // A good capture copied under a bad folder name, so the name alone is what keeps it out of the
    // list.
    write_text(sops() / "not-a-uuid" / "capture.json", read_text(draft(kDraftId) / "capture.json"));
    fs::create_directories(sops() / "2a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d");
    // JSON that breaks off in the middle, as an interrupted write could leave it.
    write_text(sops() / "3a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d" / "capture.json", "{\"format\": ");
    auto foreign = read_text(draft(kDraftId) / "capture.json");
    // The format name is 20 characters long, and so is its replacement. Only the last letter
    // changes, so the file stays valid JSON of a foreign format.
    foreign.replace(foreign.find("tovrenic.sop-capture"), 20, "tovrenic.sop-captur3");
    write_text(sops() / "4a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d" / "capture.json", foreign);

    auto list = list_sop_drafts(sops());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], kDraftId);
    // The list skips both broken captures silently. Reading them directly shows that they fail for
    // different reasons: a wrong format and a parse error.
    EXPECT_EQ(
        error_of([&] { read_capture_file(sops() / "4a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"); }), "Not a Tovrenic SOP");
    EXPECT_TRUE(error_of([&] {
        read_capture_file(sops() / "3a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d");
    }).starts_with("Project data error: "));
}

TEST_F(SopStore, ListIsNewestFirstAndKeepsTheFolderOrderOfEqualTimes)
{
    put_draft(kDraftId, CaptureStatus::Done, 2000);
    put_draft(kOtherDraftId, CaptureStatus::Done, 5000);
    put_draft(kThirdDraftId, CaptureStatus::Done, 2000);
    std::vector<std::string> listed_order;
    // The order of a directory iterator is unspecified, so the expected order of the two drafts
    // with time 2000 is read from the disk instead of being written down. The sort must be stable
    // to keep it.
    for (const auto& entry : fs::directory_iterator(sops())) {
        auto name = entry.path().filename().string();
        if (name != kOtherDraftId)
            listed_order.push_back(name);
    }
    auto list = list_sop_drafts(sops());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], kOtherDraftId);
    EXPECT_EQ(list[1]["id"], listed_order[0]);
    EXPECT_EQ(list[2]["id"], listed_order[1]);
}

TEST_F(SopStore, SummaryOfADraftWithoutDocumentComesFromItsCapture)
{
    // Four events but three steps: the first has no screenshot id and is not counted. Its app
    // still is, which is why "Files" comes before "Browser" in the expected list, and each app
    // appears once. The cover is the first screenshot, s-001.
    put_draft(kDraftId, CaptureStatus::Done, 1000,
        { shot_event("", "Files"), shot_event("s-001", "Browser"), shot_event("s-002", "Files"),
            shot_event("s-003", "Browser") },
        1777);
    put_asset("s-001");
    auto list = list_sop_drafts(sops());
    ASSERT_EQ(list.size(), 1u);
    Json expected { { "id", kDraftId }, { "title", "" }, { "createdAt", 1000 }, { "updatedAt", 1777 },
        { "stepCount", 3 }, { "cover", (draft() / "assets" / "s-001.png").string() },
        { "apps", { "Files", "Browser" } }, { "dir", draft().string() } };
    EXPECT_EQ(list[0], expected);
    // Json keeps its keys in insertion order, so comparing the text also pins the order of the
    // fields.
    EXPECT_EQ(list[0].dump(), expected.dump());
}

TEST_F(SopStore, SummaryOfADocumentTakesItsTitleStepsTimeAndFirstImageOnly)
{
    put_draft(kDraftId, CaptureStatus::Done, 1000, { shot_event("s-001") }, 1500);
    put_asset("s-001");
    put_asset("later");
    // The first step has no image and the second names a file that does not exist. The cover is
    // decided by that first named image and stays null, without moving on to "later", which does
    // exist.
    auto document = document_with_steps({ "", "gone", "later" }, "Pay an invoice");
    // A note block adds neither to the step count nor to the choice of cover, although its image
    // exists.
    document["blocks"].push_back({ { "kind", "note" }, { "image", { { "assetId", "s-001" } } } });
    write_text(draft() / "sop.json", document.dump(2));
    auto written = fs::last_write_time(draft() / "sop.json");
    // Moved back a day so that the file's own time can be told apart from the present and from the
    // capture's 1500.
    fs::last_write_time(draft() / "sop.json", written - std::chrono::hours(24));
    // File times may use a clock with another epoch, so the value is converted to system time
    // before it is counted in milliseconds.
    auto expected_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        fs::file_time_type::clock::to_sys(written - std::chrono::hours(24)).time_since_epoch())
                           .count();

    auto summary = list_sop_drafts(sops())[0];
    EXPECT_EQ(summary["title"], "Pay an invoice");
    EXPECT_EQ(summary["stepCount"], 3);
    EXPECT_EQ(summary["updatedAt"], expected_ms);
    EXPECT_TRUE(summary["cover"].is_null());

    // Valid JSON with fields of the wrong type gives an empty title and no steps. The summary does
    // not fall back to the capture, which would have counted one step.
    write_text(draft() / "sop.json", R"({"title": 7, "blocks": {"kind": "step"}})");
    summary = list_sop_drafts(sops())[0];
    EXPECT_EQ(summary["title"], "");
    EXPECT_EQ(summary["stepCount"], 0);
    EXPECT_TRUE(summary["cover"].is_null());
}

TEST_F(SopStore, OpeningADraftRepliesCaptureDocumentRevisionAndFolders)
{
    // A draft that is still being captured can be opened, even though the list leaves it out.
    put_draft(kDraftId, CaptureStatus::Capturing, 1000, { shot_event("s-001", "Files") });
    auto reply = get_sop_draft(sops(), kDraftId);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items())
        keys.push_back(key);
    // The order of the keys is part of what is checked, not only their presence.
    EXPECT_EQ(keys, (std::vector<std::string> { "capture", "document", "revision", "dir", "assetsDir" }));
    EXPECT_EQ(reply["capture"]["status"], "capturing");
    EXPECT_EQ(reply["capture"]["events"][0]["screenshot"]["assetId"], "s-001");
    EXPECT_TRUE(reply["document"].is_null());
    EXPECT_EQ(reply["revision"], 0);
    EXPECT_EQ(reply["assetsDir"], (draft() / "assets").string());

    // A document that cannot be parsed reads as null instead of failing the reply, and the stored
    // revision is still reported.
    write_text(draft() / "sop.json", "{\"blocks\": [");
    write_text(draft() / "revision.json", "{\"revision\":4}");
    reply = get_sop_draft(sops(), kDraftId);
    EXPECT_TRUE(reply["document"].is_null());
    EXPECT_EQ(reply["revision"], 4);
}

TEST_F(SopStore, DocumentsDeeperThanTheLimitReadAsNone)
{
    put_draft();
    // Builds that many arrays inside each other, so nested(2) gives "[[]]". 128 levels are read
    // and 129 are not. The document has no blocks, which reading does not mind, though saving
    // does.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    write_text(draft() / "sop.json", nested(128));
    EXPECT_TRUE(read_sop_document(draft()).has_value());
    write_text(draft() / "sop.json", nested(129));
    EXPECT_FALSE(read_sop_document(draft()).has_value());
}

TEST_F(SopStore, RevisionFileIsReadLeniently)
{
    put_draft();
    struct Case {
        std::optional<std::string> text;
        uint64_t revision;
    };
    // Whatever cannot be read as a revision counts as 0. An object may carry other keys, and an
    // array of exactly one number is accepted too. A repeated key, text after the value, a
    // negative number and a fraction all give 0. The last row is the largest value a uint64_t
    // holds.
    const Case cases[] = {
        { std::nullopt, 0 },
        { "{\"revision\":12}", 12 },
        { " { \"other\": true, \"revision\": 9 } ", 9 },
        { "[7]", 7 },
        { "[7, 8]", 0 },
        { "not json", 0 },
        { "{\"revision\":2,\"revision\":2}", 0 },
        { "{\"revision\":4} x", 0 },
        { "{\"revision\":-1}", 0 },
        { "{\"revision\":1.5}", 0 },
        { "{\"count\":3}", 0 },
        { "{\"revision\":18446744073709551615}", 18446744073709551615ull },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(missing)"));
        // Removing a file that is not there is no error, so this also works on the first round.
        fs::remove(draft() / "revision.json");
        if (c.text)
            write_text(draft() / "revision.json", *c.text);
        EXPECT_EQ(read_sop_revision(draft()), c.revision);
    }
}

TEST_F(SopStore, RevisionGuardRefusesAStaleBaseUnlessOverwriting)
{
    put_draft();
    auto document = document_with_steps({});
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        std::optional<uint64_t> base;
        bool overwrite;
        std::string error;
        // The revision the save answers, or 0 when it throws and the variable keeps its starting
        // value.
        uint64_t revision;
    };
    // With 5 stored, a base of 3 is refused, while overwriting gives 6: the new number follows the
    // stored revision, not the base. A missing file counts as revision 0, so a base of 0 matches
    // and gives 1. A base of 2 against it is refused as well, so the test is for inequality and
    // not just for being older.
    const Case cases[] = {
        { "stale base", "{\"revision\":5}", 3, false,
            "This SOP changed outside the review (now at revision 5, the review has 3).", 0 },
        { "stale base, overwrite", "{\"revision\":5}", 3, true, "", 6 },
        { "no base", "{\"revision\":5}", std::nullopt, false, "", 6 },
        { "matching base", "{\"revision\":5}", 5, false, "", 6 },
        { "first save", std::nullopt, 0, false, "", 1 },
        { "base ahead of a missing file", std::nullopt, 2, false,
            "This SOP changed outside the review (now at revision 0, the review has 2).", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed so that no row sees the revision or document left by the one
        // before.
        fs::remove(draft() / "revision.json");
        fs::remove(draft() / "sop.json");
        if (c.stored)
            write_text(draft() / "revision.json", *c.stored);
        uint64_t revision = 0;
        EXPECT_EQ(error_of([&] { revision = save(document, c.base, c.overwrite); }), c.error);
        EXPECT_EQ(revision, c.revision);
        if (c.error.empty()) {
            EXPECT_EQ(read_text(draft() / "revision.json"), "{\"revision\":" + std::to_string(c.revision) + "}");
            EXPECT_EQ(read_text(draft() / "sop.json"), document.dump(2));
        } else {
            EXPECT_FALSE(fs::exists(draft() / "sop.json"));
            // A refused save must leave the revision as it was: 5 where the row stored one, 0
            // where it did not.
            EXPECT_EQ(read_sop_revision(draft()), c.stored ? 5u : 0u);
        }
    }
}

TEST_F(SopStore, SaveRefusesDraftsBeingCapturedAndWhatIsNoDocument)
{
    put_draft(kOtherDraftId, CaptureStatus::Capturing);
    put_draft();
    struct Case {
        std::string name;
        std::string id;
        Json document;
        std::string error;
    };
    // The first three rows fail on the draft, the others on the document, which must be an object
    // whose "blocks" is an array. An empty array is enough.
    const Case cases[] = {
        { "capturing", kOtherDraftId, document_with_steps({}), "This SOP is still being captured" },
        { "gone", kThirdDraftId, document_with_steps({}), "That SOP no longer exists" },
        { "bad id", "nope", document_with_steps({}), "Not a Tovrenic SOP" },
        { "array", kDraftId, Json::array({ 1 }), "Not a SOP document" },
        { "no blocks", kDraftId, Json { { "title", "x" } }, "Not a SOP document" },
        { "null blocks", kDraftId, Json { { "blocks", nullptr } }, "Not a SOP document" },
        { "object blocks", kDraftId, Json { { "blocks", Json::object() } }, "Not a SOP document" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { save(c.document, std::nullopt, false, c.id); }), c.error);
    }
    EXPECT_FALSE(fs::exists(draft() / "sop.json"));
    EXPECT_FALSE(fs::exists(draft(kOtherDraftId) / "sop.json"));
}

// A document whose indented form is exactly `bytes` long.
Json document_of_size(size_t bytes)
{
    Json document { { "blocks", Json::array() }, { "pad", "" } };
    auto base = document.dump(2).size();
    // An "x" needs no escaping in JSON, so each one adds exactly one byte. The requested size must
    // be at least that of the unpadded document, or the unsigned subtraction wraps round.
    document["pad"] = std::string(bytes - base, 'x');
    return document;
}

TEST_F(SopStore, DocumentsUpToEightMebibytesAreStored)
{
    put_draft();
    auto largest = document_of_size(kMaxDocumentBytes);
    // Checks the helper first. If its size were off, the limit tests below would prove nothing.
    ASSERT_EQ(largest.dump(2).size(), kMaxDocumentBytes);
    EXPECT_EQ(save(largest), 1u);
    EXPECT_EQ(fs::file_size(draft() / "sop.json"), kMaxDocumentBytes);
    // One byte more is refused, and the revision stays at 1 from the save before.
    EXPECT_EQ(error_of([&] { save(document_of_size(kMaxDocumentBytes + 1)); }), "This SOP is too large to save");
    EXPECT_EQ(read_sop_revision(draft()), 1u);
}

TEST_F(SopStore, SavePrunesOnlyUnreferencedPngImages)
{
    put_draft();
    for (const auto* asset : { "kept", "source", "rendered", "cover", "logo", "dropped" })
        put_asset(asset);
    // None of these is referenced, yet all must survive. Pruning only touches files whose name is
    // a valid image id followed by a lower-case .png.
    for (const auto* other : { "UPPER.PNG", ".hidden.png", "notes.txt", "kept.tmp-write", "bad name.png" })
        write_text(draft() / "assets" / other, "x");
    auto document = document_with_steps({ "kept" });
    document["blocks"][0]["image"]["sourceAssetId"] = "source";
    // References are found at any depth, so an edit nested inside a step still keeps its rendered
    // image.
    document["blocks"][0]["image"]["edits"] = { { "deep", { { "renderedAssetId", "rendered" } } } };
    // The key "assetid" in lower case is not one of the recognised keys, so "dropped" remains
    // unreferenced.
    document["cover"] = { { "coverAssetId", "cover" }, { "logoAssetId", "logo" }, { "assetid", "dropped" } };
    // A recognised key whose value is not a string is ignored and must not make the search fail.
    document["stray"] = { { "assetId", 5 } };

    EXPECT_EQ(collect_asset_refs(document), (std::set<std::string> { "kept", "source", "rendered", "cover", "logo" }));
    save(document);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(draft() / "assets"))
        left.insert(entry.path().filename().string());
    // Of all the files only dropped.png is gone.
    EXPECT_EQ(left,
        (std::set<std::string> { "kept.png", "source.png", "rendered.png", "cover.png", "logo.png", "UPPER.PNG",
            ".hidden.png", "notes.txt", "kept.tmp-write", "bad name.png" }));
}

TEST_F(SopStore, ImagesAreWrittenOnceAndReadBack)
{
    // Images can be added during capture, unlike documents, whose save is refused in that state.
    put_draft(kDraftId, CaptureStatus::Capturing);
    auto path = write_asset(kPng, "s-001");
    EXPECT_EQ(path, (draft() / "assets" / "s-001.png").string());
    EXPECT_EQ(read_text(path), kPng);
    EXPECT_EQ(read_sop_asset(sops(), kDraftId, "s-001"), kPng);
    // The second write brings different bytes, so the read below can tell whether the first image
    // was kept.
    EXPECT_EQ(error_of([&] { write_asset(std::string(kPng) + "other", "s-001"); }), "That image already exists");
    EXPECT_EQ(read_text(path), kPng);
    EXPECT_EQ(error_of([&] { read_sop_asset(sops(), kDraftId, "s-002"); }), "That image no longer exists");
    // Refused by the id rule before any file is looked up, so the answer differs from the one for
    // a missing image.
    EXPECT_EQ(error_of([&] { read_sop_asset(sops(), kDraftId, "../capture"); }), "Not a SOP image");
}

TEST_F(SopStore, ImageWritesRefuseBadRequests)
{
    put_draft();
    std::string jpeg = "\xff\xd8\xff\xe0 a jpeg file";
    // One byte over 64 MiB. The first eight bytes are then replaced by the PNG signature, so that
    // only the size can be the reason for the refusal.
    std::string too_large(64 * 1024 * 1024 + 1, 'x');
    too_large.replace(0, 8, kPng.substr(0, 8));
    std::string long_id(101, 'a');
    struct Case {
        std::string name;
        tovrenic::library::RequestBody body;
        tovrenic::library::RequestHeaders headers;
        std::string error;
    };
    // Each row breaks one thing in an otherwise good request. A header value outside ASCII is
    // treated as missing. Seven bytes are one short of the PNG signature, and an id may have at
    // most 100 bytes.
    const Case cases[] = {
        { "json body", std::nullopt, { { "sop-id", kDraftId }, { "asset-id", "a" } }, "Expected the image bytes" },
        { "no sop id", kPng, { { "asset-id", "a" } }, "Missing the SOP id" },
        { "sop id not ascii", kPng, { { "sop-id", "\xc3\xa9" }, { "asset-id", "a" } }, "Missing the SOP id" },
        { "no image id", kPng, { { "sop-id", kDraftId } }, "Missing the image id" },
        { "seven bytes", kPng.substr(0, 7), { { "sop-id", kDraftId }, { "asset-id", "a" } }, "Not a PNG image" },
        { "jpeg", jpeg, { { "sop-id", kDraftId }, { "asset-id", "a" } }, "Not a PNG image" },
        { "over 64 MiB", too_large, { { "sop-id", kDraftId }, { "asset-id", "a" } }, "Not a PNG image" },
        { "bad draft id", kPng, { { "sop-id", "x" }, { "asset-id", "a" } }, "Not a Tovrenic SOP" },
        { "draft gone", kPng, { { "sop-id", kOtherDraftId }, { "asset-id", "a" } }, "That SOP no longer exists" },
        { "image id with slash", kPng, { { "sop-id", kDraftId }, { "asset-id", "a/b" } }, "Not a SOP image" },
        { "image id with leading dot", kPng, { { "sop-id", kDraftId }, { "asset-id", ".a" } }, "Not a SOP image" },
        { "image id of 101 bytes", kPng, { { "sop-id", kDraftId }, { "asset-id", long_id } }, "Not a SOP image" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { write_sop_asset(sops(), c.body, c.headers); }), c.error);
    }
    // None of the refused requests may have created the assets folder. The first accepted image
    // creates it.
    EXPECT_FALSE(fs::exists(draft() / "assets"));
    // The smallest accepted input: the eight signature bytes alone, under an id of exactly 100
    // bytes. The rest of the image is not examined.
    EXPECT_EQ(write_asset(kPng.substr(0, 8), std::string(100, 'a')),
        (draft() / "assets" / (std::string(100, 'a') + ".png")).string());
}

TEST_F(SopStore, AnUnexpectedFailureIsReportedOnceAndTheLockRecovers)
{
    put_draft();
    struct Case {
        const char* name;
        std::function<int()> work;
        std::string expected;
    };
    // The second case throws an int, which a handler for std::exception would miss. It must be
    // reported as well, with a fixed text in place of the message.
    std::vector<Case> cases {
        { "standard exception", []() -> int { throw std::logic_error("crashed"); },
            "The SOP could not be saved because of an unexpected error (crashed). Try again." },
        { "anything else", []() -> int { throw 42; },
            "The SOP could not be saved because of an unexpected error (an unknown error). Try again." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { with_sop_store(m_lock, LockWait::Wait, c.work); }), c.expected);
        // The lock is free again for both kinds of waiter.
        EXPECT_EQ(with_sop_store(m_lock, LockWait::Fail, [] { return 7; }), 7);
    }
    // Ordinary saves through the same lock still work and count from 1, as if nothing had failed.
    EXPECT_EQ(save(document_with_steps({})), 1u);
    EXPECT_EQ(save(document_with_steps({}), 1), 2u);
}

TEST_F(SopStore, AFailedWriteLeavesTheLockUsable)
{
    put_draft();
    {
        // The inner block limits how long the folder is read-only, so the save after it can
        // succeed.
        ReadOnlyFolder read_only(draft());
        // Where permissions do not bind the user, as with root, the write would go through and the
        // expected error would not appear.
        if (!read_only.applied())
            GTEST_SKIP() << "the folder cannot be made read-only here";
        EXPECT_TRUE(error_of([&] { save(document_with_steps({})); }).starts_with("File error: "));
    }
    EXPECT_EQ(read_sop_revision(draft()), 0u);
    EXPECT_EQ(save(document_with_steps({})), 1u);
}

// revision.json cannot be replaced (here a folder stands in its place), but the document was: the
// save counts, so it answers its revision, and the draft reads at it until the file can be written.
TEST_F(SopStore, ASaveWhoseRevisionFileCannotBeWrittenAnswersTheRevisionItMade)
{
    put_draft();
    // The folder is given content so that it cannot simply be removed or replaced by a file of
    // that name.
    fs::create_directories(draft() / "revision.json" / "in-the-way");
    EXPECT_EQ(save(document_with_steps({}, "First")), 1u);
    EXPECT_EQ(read_sop_revision(draft()), 1u);
    EXPECT_EQ(get_sop_draft(sops(), kDraftId)["revision"], 1);
    // The base of 1 matches the revision that could not be written to its file, so this save gives
    // 2. Going back to 0 would refuse it, and leaving the revision at 1 would let the stale save
    // below pass.
    EXPECT_EQ(save(document_with_steps({}, "Second"), 1), 2u);
    EXPECT_EQ(error_of([&] { save(document_with_steps({}, "Stale"), 1); }),
        "This SOP changed outside the review (now at revision 2, the review has 1).");

    // With the obstacle gone, the next save continues at 3 instead of starting over, writes the
    // file and leaves no pending file beside it.
    fs::remove_all(draft() / "revision.json");
    EXPECT_EQ(save(document_with_steps({}, "Third"), 2), 3u);
    EXPECT_EQ(read_text(draft() / "revision.json"), "{\"revision\":3}");
    EXPECT_FALSE(fs::exists(draft() / "revision.json.pending"));
}

TEST_F(SopStore, DeletingMovesTheDraftToTheTrash)
{
    put_draft();
    put_asset("s-001");
    // Kept for the search below, which needs the folder's former path.
    auto was = draft();
    delete_sop_draft(sops(), kDraftId);
    EXPECT_FALSE(fs::exists(draft()));
    // The desktop's trash holds it whole, with the note that puts it back where it was.
    auto trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    std::optional<fs::path> info;
    // The trash may store the folder under another name, so the entry is found by the original
    // path in its note. The line break in the search text stops a longer path with the same
    // beginning from matching. The path is compared unescaped, so the test folder must not contain
    // characters that the trash format percent-encodes.
    for (const auto& entry : fs::directory_iterator(trash / "info")) {
        auto text = read_text(entry.path());
        if (entry.path().extension() == ".trashinfo" && text.find("Path=" + was.string() + "\n") != std::string::npos)
            info = entry.path();
    }
    ASSERT_TRUE(info) << "no .trashinfo names " << was;
    // The note and the stored folder share a name: stem() drops .trashinfo and leaves the entry
    // under files.
    EXPECT_TRUE(fs::exists(trash / "files" / info->stem() / "capture.json"));
    EXPECT_TRUE(fs::exists(trash / "files" / info->stem() / "assets" / "s-001.png"));
    EXPECT_EQ(error_of([&] { delete_sop_draft(sops(), kDraftId); }), "That SOP no longer exists");

    // A folder without capture.json is no draft. Deleting it is refused and its content stays.
    fs::create_directories(draft(kOtherDraftId) / "assets");
    EXPECT_EQ(error_of([&] { delete_sop_draft(sops(), kOtherDraftId); }), "That SOP no longer exists");
    EXPECT_TRUE(fs::exists(draft(kOtherDraftId) / "assets"));

    put_draft(kThirdDraftId, CaptureStatus::Capturing);
    ::setenv("TOVRENIC_PLATFORM", "sim", 1);
    tovrenic::platform::sim_trash().refuse_with("the drive has no trash.");
    // The message is stored first so that the simulated refusal and the environment variable are
    // reset before anything is checked. Both belong to the whole process and would otherwise carry
    // over into later tests.
    auto message = error_of([&] { delete_sop_draft(sops(), kThirdDraftId); });
    tovrenic::platform::sim_trash().refuse_with(std::nullopt);
    ::unsetenv("TOVRENIC_PLATFORM");
    EXPECT_EQ(message, "Could not move the SOP to the Trash: the drive has no trash.");
    // When the trash refuses, the draft stays where it is. There is no fallback to deleting it for
    // good.
    EXPECT_TRUE(fs::exists(draft(kThirdDraftId) / "capture.json"));
}

}
