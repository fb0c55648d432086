#include "guides_test_support.h"

#include "account/cloud.h"
#include "cloud/backend_call.h"
#include "cloud_standin_process.h"
#include "error_of.h"
#include "guides/sop_cloud.h"
#include "platform/png_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::guides;
using namespace tovrenic::guides::testing;
using tovrenic::test_support::error_of;

namespace {

// Encodes a real picture in one flat colour. The upload tests need a readable header, because the
// width and height sent to the cloud are read from the file.
std::string png_bytes(uint32_t width = 3, uint32_t height = 2)
{
    platform::RgbaImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4, 180) };
    return platform::encode_png(image);
}

// A library with guide drafts and a cloud state pointed at the shared stand-in, signed in there.
class SopCloud : public GuideStoreTest {
protected:
    void SetUp() override
    {
        GuideStoreTest::SetUp();
        standin().reset();
        auto folder = root().parent_path() / "app-data";
        fs::create_directories(folder);
        write_text(folder / "settings.json",
            core::to_pretty_json({ { "webUrl", web() }, { "convexUrl", convex() } }));
        account::CloudHooks hooks;
        hooks.emit = [this](std::string_view event, const Json& payload) {
            // Uploads can run on several threads at once, as in the overlapping test below, so the
            // hook and progress_events share this mutex.
            std::lock_guard lock(m_mutex);
            m_events.push_back({ std::string(event), payload });
        };
        cloud = account::load_cloud_state(folder, std::move(hooks));
        account::store_session_token(web(), standin().control("POST", "session").at("session").get<std::string>());
    }

    void TearDown() override
    {
        // The session token is kept under the site's address rather than in the test's folder, so
        // it is dropped by hand. The cloud state goes before the base class tears down, while the
        // recorder its hook writes to still exists.
        account::forget_session_token(web());
        cloud.reset();
        GuideStoreTest::TearDown();
    }

    static standin::StandinProcess& standin() { return standin::StandinProcess::shared(); }
    static std::string web() { return standin().addresses().web; }
    static std::string convex() { return standin().addresses().convex; }

    std::vector<Json> calls_of(std::string_view fn)
    {
        std::vector<Json> found;
        for (const auto& request : standin().requests()) {
            // The type of fn is checked before it is read as text, because value() throws when the
            // key is there with a value of another type.
            if (request.value("origin", "") == "convex" && request.value("fn", Json()).is_string()
                && request.value("fn", "") == fn)
                found.push_back(request);
        }
        return found;
    }

    size_t storage_puts()
    {
        size_t count = 0;
        for (const auto& request : standin().requests())
            count += request.value("origin", "") == "storage" && request.value("method", "") == "PUT";
        return count;
    }

    std::vector<Json> progress_events()
    {
        std::lock_guard lock(m_mutex);
        std::vector<Json> found;
        for (const auto& [name, payload] : m_events) {
            if (name == "upload-progress")
                found.push_back(payload);
        }
        return found;
    }

    Json begin(const std::string& title = "Pay an invoice") { return sop_cloud_begin(*cloud, sops(), kDraftId, title); }
    Json asset_reply(const std::string& id) { return sop_cloud_asset(*cloud, sops(), kDraftId, id); }
    std::string asset(const std::string& id)
    {
        auto reply = asset_reply(id);
        // A successful upload answers with the image id as plain text, while a deleted guide
        // answers with a status object. Throwing on the object makes an unexpected "gone" fail the
        // test with its content; tests that expect it use asset_reply.
        if (!reply.is_string())
            throw core::AppError("not an image id: " + reply.dump());
        return reply.get<std::string>();
    }
    Json save(const Json& document, bool force = false, std::optional<std::string> fingerprint = "00ff00ff00ff00ff")
    {
        // The clock is passed in, so a test can expect exactly this number as uploadedAt.
        return sop_cloud_save(*cloud, sops(), kDraftId, document, force, fingerprint, 1'700'000'000'123);
    }
    std::optional<SopCloudLink> stored() { return read_sop_cloud_link(draft()); }

    void put_png(const std::string& id, uint32_t width = 3, uint32_t height = 2)
    {
        write_text(draft() / "assets" / (id + ".png"), png_bytes(width, height));
    }

    SopCloudLink link_of_this_site()
    {
        SopCloudLink link;
        link.convexUrl = convex();
        link.sopId = "abc";
        link.uid = std::string(32, 'a');
        link.revision = 3;
        return link;
    }

    std::shared_ptr<account::Cloud> cloud;

private:
    // Guards m_events.
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

}

TEST(SopCloudLinkFile, ReadsLenientlyAndRefusesWhatIsNotALink)
{
    const std::string base = R"("convexUrl":"https://db.example","sopId":"s1","uid":"u1")";
    struct Case {
        const char* name;
        std::string text;
        bool link;
    };
    // The revision has to be written as a plain whole number: 2.0 and 1e3 are refused although
    // their values are whole. Keys may be missing if they are optional, but url and assets may not
    // be null. A repeated sopId makes the file no link, and so does text after the object.
    std::vector<Case> cases {
        { "extra key", "{" + base + R"(,"revision":2,"note":[1,{"x":null}]})", true },
        { "no assets, url or uploadedAt", "{" + base + R"(,"revision":2})", true },
        { "no revision", "{" + base + "}", false },
        { "negative revision", "{" + base + R"(,"revision":-1})", false },
        { "fraction form", "{" + base + R"(,"revision":2.0})", false },
        { "exponent form", "{" + base + R"(,"revision":1e3})", false },
        { "null url", "{" + base + R"(,"revision":2,"url":null})", false },
        { "null assets", "{" + base + R"(,"revision":2,"assets":null})", false },
        { "asset not text", "{" + base + R"(,"revision":2,"assets":{"a":1}})", false },
        { "second sopId", "{" + base + R"(,"revision":2,"sopId":"s2"})", false },
        { "text after the object", "{" + base + R"(,"revision":2} x)", false },
        { "not JSON", "{" + base, false },
        { "an array", "[]", false },
        { "uploadedAt fraction", "{" + base + R"(,"revision":2,"uploadedAt":1.5})", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_sop_cloud_link(c.text).has_value(), c.link) << c.name;

    // Here null is accepted and reads as absent, unlike for url and assets. Inside assets a
    // repeated key is no error either, and the last value wins.
    auto link = parse_sop_cloud_link("{" + base
        + R"(,"revision":2,"fingerprint":null,"orgName":null,"assets":{"k":"one","k":"two"},"uploadedAt":null})");
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->fingerprint);
    EXPECT_FALSE(link->orgName);
    EXPECT_FALSE(link->uploadedAt);
    EXPECT_EQ(link->assets.at("k"), "two");
    EXPECT_EQ(link->url, "");
}

TEST(SopCloudLinkFile, WritesSortedAssetsAndLeavesAbsentKeysOut)
{
    SopCloudLink link;
    link.convexUrl = "https://db.example";
    link.sopId = "s1";
    link.uid = "u1";
    link.revision = 4;
    // Given in the opposite order to the one expected in the file. Sorting goes by bytes, where
    // the capital B (0x42) comes before the small a (0x61).
    link.assets = { { "frame-a", "c2" }, { "frame-B", "c1" } };
    link.url = "https://app.example/sops/s1";
    link.orgName = "Café";
    // The absent fingerprint and orgId leave no key, but an absent uploadedAt is written as null.
    // Letters outside ASCII stay as they are, and the text ends without a newline.
    EXPECT_EQ(sop_cloud_link_file_text(link),
        "{\n  \"convexUrl\": \"https://db.example\",\n  \"sopId\": \"s1\",\n  \"uid\": \"u1\",\n  \"revision\": 4,\n"
        "  \"assets\": {\n    \"frame-B\": \"c1\",\n    \"frame-a\": \"c2\"\n  },\n  \"uploadedAt\": null,\n"
        "  \"url\": \"https://app.example/sops/s1\",\n  \"orgName\": \"Café\"\n}");
    link.assets.clear();
    EXPECT_NE(sop_cloud_link_file_text(link).find("\"assets\": {},"), std::string::npos);
    EXPECT_EQ(core::to_compact_json(sop_cloud_link_json(link)),
        R"({"convexUrl":"https://db.example","sopId":"s1","uid":"u1","revision":4,"assets":{},"uploadedAt":null,)"
        R"("url":"https://app.example/sops/s1","orgName":"Café"})");
    EXPECT_EQ(parse_sop_cloud_link(sop_cloud_link_file_text(link)), link);
}

TEST_F(SopCloud, TheLinkCommandAnswersOnlyALinkOfThisSite)
{
    EXPECT_EQ(error_of([&] { sop_cloud_link(*cloud, sops(), "not-a-draft"); }), "Not a Tovrenic SOP");
    EXPECT_EQ(sop_cloud_link(*cloud, sops(), kDraftId), Json(nullptr));

    fs::create_directories(draft());
    auto link = link_of_this_site();
    write_sop_cloud_link(draft(), link);
    // The link is written through a second file beside it, which must not stay behind.
    EXPECT_FALSE(fs::exists(draft() / "cloud.json.tmp-write"));
    EXPECT_EQ(sop_cloud_link(*cloud, sops(), kDraftId), sop_cloud_link_json(link));
    for (auto other : { convex() + "/", "HTTP://" + convex().substr(7) }) {
        link.convexUrl = other;
        write_sop_cloud_link(draft(), link);
        EXPECT_EQ(sop_cloud_link(*cloud, sops(), kDraftId), Json(nullptr)) << other;
    }
    link = link_of_this_site();
    // An empty sopId still parses as a link, as the last check shows, but the command does not
    // offer it.
    link.sopId = "";
    write_sop_cloud_link(draft(), link);
    EXPECT_EQ(sop_cloud_link(*cloud, sops(), kDraftId), Json(nullptr));
    EXPECT_TRUE(read_sop_cloud_link(draft()));
}

TEST_F(SopCloud, TheTenantCheckNamesTheOrganizationTheGuideWasUploadedTo)
{
    auto personal = link_of_this_site();
    EXPECT_FALSE(check_guide_tenant(*cloud, personal).wanted_organization());
    auto team = personal;
    // An organization the session is not in. The message takes its name from the link's orgName,
    // so the user can be told where to switch without asking the cloud for it.
    team.orgId = "org_a";
    team.orgName = "Acme";
    EXPECT_EQ(error_of([&] { check_guide_tenant(*cloud, team); }),
        "This guide was uploaded to Acme. Switch to it to update it.");
    // Without a session even the personal link, accepted a moment ago, is refused.
    account::forget_session_token(web());
    EXPECT_EQ(error_of([&] { check_guide_tenant(*cloud, personal); }), "Sign in to Tovrenic first");
}

TEST_F(SopCloud, BeginCreatesTheCloudCopyOnceAndKeepsAUidOfTheRightLength)
{
    EXPECT_EQ(error_of([&] { begin(); }), "That SOP no longer exists");
    // A draft that is still being captured may be given its cloud copy, although the local save
    // refuses one in that state.
    put_draft(kDraftId, CaptureStatus::Capturing);
    std::string title;
    // 200 characters, of which the first 160 take two bytes each. The title sent is the first 320
    // bytes, so it is cut to 160 characters and no letter is split.
    for (int i = 0; i < 200; ++i)
        title += i < 160 ? "é" : "x";
    auto reply = begin(title);
    auto link = stored();
    ASSERT_TRUE(link);
    EXPECT_EQ(reply, sop_cloud_link_json(*link));
    EXPECT_EQ(link->convexUrl, convex());
    EXPECT_GE(link->revision, 1u);
    EXPECT_EQ(link->url, web() + "/sops/" + link->sopId);
    EXPECT_EQ(link->uid.size(), 32u);
    EXPECT_EQ(link->uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(link->uploadedAt);
    EXPECT_FALSE(link->orgId);
    auto created = calls_of("sops:create");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["args"]["title"], std::string(title.begin(), title.begin() + 320));
    EXPECT_EQ(created[0]["args"]["uid"], link->uid);

    // Again, with another title: the stored link, no call, the file untouched.
    auto before = read_text(draft() / "cloud.json");
    EXPECT_EQ(begin("Another title"), reply);
    EXPECT_EQ(calls_of("sops:create").size(), 1u);
    EXPECT_EQ(read_text(draft() / "cloud.json"), before);

    // A link of another site: a new copy with the same 32-digit uid, old assets gone.
    auto elsewhere = *link;
    elsewhere.convexUrl = "https://old.example";
    elsewhere.assets = { { "shot", "old-asset" } };
    write_sop_cloud_link(draft(), elsewhere);
    begin();
    EXPECT_EQ(calls_of("sops:create").back()["args"]["uid"], link->uid);
    EXPECT_TRUE(stored()->assets.empty());
    EXPECT_EQ(stored()->convexUrl, convex());

    // A hyphenated uid is not kept.
    elsewhere.uid = "6f1c2a4e-8b3d-4c5e-9f70-a1b2c3d4e5f6";
    write_sop_cloud_link(draft(), elsewhere);
    begin();
    auto sent = calls_of("sops:create").back()["args"]["uid"].get<std::string>();
    EXPECT_EQ(sent.size(), 32u);
    EXPECT_NE(sent, link->uid);
}

TEST_F(SopCloud, BeginReadsTheReplysRevisionAndRefusesAReplyWithoutAGuide)
{
    put_draft();
    struct Case {
        const char* name;
        Json value;
        std::optional<uint64_t> revision;
    };
    // A revision below 1 or missing is taken as 1. Fractions are cut, so 7.9 gives 7, and 0.5
    // gives 0 and then 1. A number too large for 64 bits stops at the largest value. An empty
    // expected revision marks a reply without a usable sopId, which begin refuses.
    std::vector<Case> cases {
        { "no revision", { { "sopId", "s 1" } }, 1 },
        { "zero", { { "sopId", "s 1" }, { "revision", 0 } }, 1 },
        { "negative", { { "sopId", "s 1" }, { "revision", -3 } }, 1 },
        { "half", { { "sopId", "s 1" }, { "revision", 0.5 } }, 1 },
        { "fraction", { { "sopId", "s 1" }, { "revision", 7.9 } }, 7 },
        { "huge", { { "sopId", "s 1" }, { "revision", 1e30 } }, UINT64_MAX },
        { "a text", "created", std::nullopt },
        { "numeric id", { { "sopId", 5 } }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // With a link in place begin would answer from the file and the scripted reply would stay
        // unused for the next case.
        fs::remove(draft() / "cloud.json", ignored);
        standin().script({ { "fn", "sops:create" }, { "value", c.value }, { "times", 1 } });
        if (!c.revision) {
            EXPECT_EQ(error_of([&] { begin(); }), "Tovrenic did not create the guide");
            EXPECT_FALSE(fs::exists(draft() / "cloud.json"));
            continue;
        }
        begin();
        EXPECT_EQ(stored()->revision, *c.revision);
        // The id goes into the address in encoded form, with its space written as a plus sign.
        EXPECT_EQ(stored()->url, web() + "/sops/s+1");
    }
    account::forget_session_token(web());
    std::error_code ignored;
    fs::remove(draft() / "cloud.json", ignored);
    // The link is already gone, so begin would have to ask the cloud. The count shows that the
    // missing session stops it before a request goes out.
    auto before = calls_of("sops:create").size();
    EXPECT_EQ(error_of([&] { begin(); }), "Sign in to Tovrenic first");
    EXPECT_EQ(calls_of("sops:create").size(), before);
}

TEST_F(SopCloud, EachImageIsUploadedOncePerCloudCopy)
{
    put_draft();
    EXPECT_EQ(error_of([&] { asset("shot-1"); }), "Start the upload first");
    // Both ids are bad here, and the message shows that the draft is checked before the image.
    EXPECT_EQ(error_of([&] { sop_cloud_asset(*cloud, sops(), "nope", ".x"); }), "Not a Tovrenic SOP");
    for (auto bad : { ".hidden", std::string(101, 'a').c_str(), "a/b" })
        EXPECT_EQ(error_of([&] { asset(bad); }), "Not a SOP image") << bad;
    begin();
    put_png("shot-1", 640, 480);
    // Only the start of a PNG signature, without a size to read. The file is still uploaded, just
    // without width and height.
    write_text(draft() / "assets" / "broken.png", "\x89PNG\r\n");
    write_text(draft() / "assets" / "empty.png", "");

    auto first = asset("shot-1");
    EXPECT_EQ(stored()->assets.at("shot-1"), first);
    auto registered = calls_of("sops:registerAsset");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0]["kind"], "action");
    EXPECT_EQ(registered[0]["args"]["role"], "image");
    EXPECT_EQ(registered[0]["args"]["width"], 640);
    EXPECT_EQ(registered[0]["args"]["height"], 480);
    EXPECT_EQ(registered[0]["args"]["sopId"], stored()->sopId);
    // How many requests one picture takes is left open; the number is kept to show that asking for
    // the same picture again adds none.
    auto puts = storage_puts();
    EXPECT_GE(puts, 1u);
    auto events = progress_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["projectId"], std::string("sop-") + kDraftId);
    EXPECT_EQ(events.back()["stage"], "sop");

    // Known: answered from cloud.json even with the file gone.
    fs::remove(draft() / "assets" / "shot-1.png");
    EXPECT_EQ(asset("shot-1"), first);
    EXPECT_EQ(storage_puts(), puts);
    EXPECT_EQ(calls_of("sops:registerAsset").size(), 1u);

    auto second = asset("broken");
    EXPECT_FALSE(calls_of("sops:registerAsset").back()["args"].contains("width"));
    EXPECT_EQ(stored()->assets.size(), 2u);
    EXPECT_EQ(stored()->assets.at("broken"), second);

    EXPECT_EQ(error_of([&] { asset("empty"); }), "The file to upload is empty");
    EXPECT_EQ(error_of([&] { asset("missing"); }), "A screenshot of this guide is missing");
    // An assetId that is not text counts as a refusal even though the call succeeded, and nothing
    // is noted in the link, so a later try can upload the picture again.
    standin().script({ { "fn", "sops:registerAsset" }, { "value", { { "assetId", 9 } } }, { "times", 1 } });
    put_png("late");
    EXPECT_EQ(error_of([&] { asset("late"); }), "Tovrenic did not keep the image");
    EXPECT_FALSE(stored()->assets.contains("late"));
}

// The cloud keeps an image but its answer is lost (as when the program is killed while it waits):
// the next try takes that image, known by the stored file it was given, instead of giving the cloud
// a second one; an image someone else added meanwhile is never taken for it.
TEST_F(SopCloud, AnImageKeptByTheCloudWithoutItsAnswerIsTakenOnTheNextTry)
{
    struct Case {
        const char* name;
        bool kept_by_cloud;
        bool another_clients_image;
    };
    const Case cases[] = {
        { "answer lost", true, false },
        { "nothing kept", false, false },
        { "another client's image instead", false, true },
        { "answer lost and another client's image too", true, true },
    };
    put_draft();
    begin();
    auto sop_id = stored()->sopId;
    // The function writes the picture before it returns the name, so the file is there when asset
    // looks for it. This image has to keep its entry through the cases below.
    auto earlier = asset([&] { put_png("earlier"); return "earlier"; }());
    auto earlier_file = calls_of("sops:registerAsset").back()["args"]["storageId"].get<std::string>();
    auto add_image = [&](const std::string& storage_id) {
        auto rows = standin().control("POST", "tables/sopAssets",
            nlohmann::json { { "sopId", sop_id }, { "storageId", storage_id }, { "role", "image" }, { "width", 3 },
                { "height", 2 } });
        return (rows.is_array() ? rows[0] : rows)["_id"].get<std::string>();
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string local = "shot-" + std::to_string(index++);
        put_png(local);
        auto registrations = calls_of("sops:registerAsset").size();
        standin().script({ { "fn", "sops:registerAsset" }, { "errorMessage", "Busy" }, { "times", 1 } });
        EXPECT_EQ(error_of([&] { asset(local); }), "Busy");
        EXPECT_FALSE(stored()->assets.contains(local));
        // What the cloud kept of the call whose answer never came, and another device's image (of a
        // stored file of its own) added in between.
        auto asked = calls_of("sops:registerAsset").back()["args"];
        std::optional<std::string> made;
        std::optional<std::string> theirs;
        if (c.another_clients_image)
            theirs = add_image(earlier_file);
        if (c.kept_by_cloud)
            made = add_image(asked["storageId"].get<std::string>());

        auto taken = asset(local);
        EXPECT_EQ(stored()->assets.at(local), taken);
        EXPECT_EQ(stored()->assets.at("earlier"), earlier);
        // Without another client's image theirs is empty and differs from any id, so this check
        // has force only in the cases that add one.
        EXPECT_NE(std::optional<std::string>(taken), theirs);
        if (made) {
            EXPECT_EQ(taken, *made);
            // The failed call is the one registration when the kept image is found. Otherwise the
            // second try registers the picture itself, which makes two.
            EXPECT_EQ(calls_of("sops:registerAsset").size(), registrations + 1);
        } else {
            EXPECT_EQ(calls_of("sops:registerAsset").size(), registrations + 2);
        }
        EXPECT_FALSE(fs::exists(draft() / "cloud.json.pending-image"));
        // Known from now on.
        EXPECT_EQ(asset(local), taken);
    }
}

// The guide deleted on the site while the draft gained a picture: the image upload answers "gone"
// and forgets the link as the save does, so the next begin makes a new copy that takes the picture.
TEST_F(SopCloud, AnImageForAGuideDeletedOnTheSiteForgetsTheLinkAndStartsAnew)
{
    put_draft();
    begin();
    put_png("first");
    asset("first");
    auto gone = Json { { "status", "gone" },
        { "message", "The Tovrenic copy of this guide was deleted. Upload again to make a new one." } };
    // The second round works on the copy made at the end of the first. It starts with a
    // pending-image file, so the search for a lost image meets a guide that no longer exists and
    // has to end in the same "gone" answer.
    for (bool answer_lost_before : { false, true }) {
        SCOPED_TRACE(answer_lost_before ? "after a try whose answer was lost" : "a new picture");
        auto old_id = stored()->sopId;
        std::string local = answer_lost_before ? "lost" : "added";
        put_png(local);
        if (answer_lost_before) {
            standin().script({ { "fn", "sops:registerAsset" }, { "errorMessage", "Busy" }, { "times", 1 } });
            EXPECT_EQ(error_of([&] { asset(local); }), "Busy");
            ASSERT_TRUE(fs::exists(draft() / "cloud.json.pending-image"));
        }
        // Called past the upload code, so that cloud.json still names the guide when it is
        // deleted.
        cloud::cloud_call(*cloud, cloud::kMutation, "sops:remove", Json { { "sopId", old_id } });

        EXPECT_EQ(asset_reply(local), gone);
        EXPECT_FALSE(fs::exists(draft() / "cloud.json"));
        EXPECT_FALSE(fs::exists(draft() / "cloud.json.pending-image"));
        auto link = begin();
        EXPECT_NE(link["sopId"], old_id);
        EXPECT_TRUE(stored()->assets.empty());
        auto id = asset(local);
        EXPECT_EQ(stored()->assets.at(local), id);
        // This picture was uploaded to the deleted copy. The new link starts without images, so it
        // has to be uploaded again, although the draft did not change.
        asset("first");
        EXPECT_EQ(save(document_with_steps({}))["status"], "saved");
    }
}

TEST_F(SopCloud, SavingMovesTheRevisionOnAndReportsConflictsAndDeletedCopies)
{
    put_draft();
    EXPECT_EQ(error_of([&] { save(document_with_steps({})); }), "Start the upload first");
    begin();
    auto start = stored()->revision;
    auto reply = save(document_with_steps({}, "First"));
    EXPECT_EQ(reply["status"], "saved");
    auto link = stored();
    EXPECT_EQ(reply["link"], sop_cloud_link_json(*link));
    EXPECT_EQ(link->revision, start + 1);
    EXPECT_EQ(link->uploadedAt, 1'700'000'000'123u);
    EXPECT_EQ(link->fingerprint, "00ff00ff00ff00ff");
    auto sent = calls_of("sops:save").back()["args"];
    // The revision sent is the one stored before the save; the link moves on only with the answer.
    EXPECT_EQ(sent["expectedRevision"], start);
    EXPECT_EQ(sent["force"], false);
    EXPECT_EQ(sent["document"]["title"], "First");

    // Fingerprints that are not 1 to 64 hex digits leave none.
    for (std::optional<std::string> bad : { std::optional<std::string>(), std::optional<std::string>("xyz"),
             std::optional<std::string>(std::string(65, 'a')), std::optional<std::string>("") }) {
        save(document_with_steps({}), false, bad);
        EXPECT_FALSE(stored()->fingerprint);
    }

    // Another client saves: a conflict that leaves cloud.json alone, then a forced save.
    auto revision = stored()->revision;
    // Saves as another client would, past the upload code: the cloud goes to revision + 1 while
    // cloud.json stays at revision.
    cloud::cloud_call(*cloud, cloud::kMutation, "sops:save",
        Json { { "sopId", stored()->sopId }, { "document", document_with_steps({}, "Theirs") },
            { "expectedRevision", revision }, { "force", false } });
    auto before = read_text(draft() / "cloud.json");
    auto conflict = save(document_with_steps({}, "Mine"));
    EXPECT_EQ(conflict, (Json { { "status", "conflict" }, { "message", "This guide was changed somewhere else since you opened it." } }));
    EXPECT_EQ(read_text(draft() / "cloud.json"), before);
    EXPECT_EQ(save(document_with_steps({}, "Mine"), true)["status"], "saved");
    // One step for the other client's save and one for the forced save on top of it. With 6 in
    // cloud.json the cloud went to 7, and the forced save stores 8.
    EXPECT_EQ(stored()->revision, revision + 2);
    EXPECT_EQ(calls_of("sops:save").back()["args"]["force"], true);

    // The guide deleted on the site: gone, cloud.json removed, the next save needs a new begin.
    cloud::cloud_call(*cloud, cloud::kMutation, "sops:remove", Json { { "sopId", stored()->sopId } });
    EXPECT_EQ(save(document_with_steps({})),
        (Json { { "status", "gone" },
            { "message", "The Tovrenic copy of this guide was deleted. Upload again to make a new one." } }));
    EXPECT_FALSE(fs::exists(draft() / "cloud.json"));
    EXPECT_EQ(error_of([&] { save(document_with_steps({})); }), "Start the upload first");
}

// The state a kill (or a lost answer) leaves after the cloud took a save: the cloud one revision
// on, cloud.json still at the old one.
TEST_F(SopCloud, ASaveWhoseAnswerWasLostIsKnownAsTheLinksOwnNextTime)
{
    struct Case {
        const char* name;
        bool cloud_holds_mine;
        std::string status;
    };
    for (auto test_case : { Case { "the cloud holds the lost save", true, "saved" },
             Case { "someone else saved instead", false, "conflict" } }) {
        SCOPED_TRACE(test_case.name);
        SetUp();
        put_draft();
        begin();
        auto start = stored()->revision;
        standin().script({ { "fn", "sops:save" }, { "errorMessage", "the connection broke" }, { "times", 1 } });
        auto mine = document_with_steps({}, "Mine");
        EXPECT_FALSE(error_of([&] { save(mine, false, "abc123"); }).empty());
        // The failed save leaves the link at the old revision, since the program cannot know yet
        // whether the cloud took it.
        EXPECT_EQ(stored()->revision, start);
        // Chooses what the cloud holds one revision later: the very document of the lost save, or
        // a different one. The expected revision alone cannot tell these apart.
        auto taken = test_case.cloud_holds_mine ? mine : document_with_steps({}, "Theirs");
        cloud::cloud_call(*cloud, cloud::kMutation, "sops:save",
            Json { { "sopId", stored()->sopId }, { "document", taken }, { "expectedRevision", start },
                { "force", false } });

        // A third document, so the save cannot pass just because it equals what the cloud holds.
        // The program has to recognize the cloud's document as its own lost save first.
        auto reply = save(document_with_steps({}, "Mine again"));
        EXPECT_EQ(reply["status"], test_case.status);
        if (test_case.cloud_holds_mine) {
            // With start at 1, the lost save made 2 in the cloud, so this save expects 2 and
            // stores 3.
            EXPECT_EQ(stored()->revision, start + 2);
            EXPECT_EQ(calls_of("sops:save").back()["args"]["expectedRevision"], start + 1);
        } else {
            EXPECT_EQ(stored()->revision, start);
        }
        // The note about the unanswered save is gone after a conflict as well as after a success.
        EXPECT_FALSE(fs::exists(draft() / "cloud.json.pending"));
    }
}

TEST_F(SopCloud, ABeginWhoseAnswerWasLostFindsTheSameCloudCopy)
{
    put_draft();
    standin().script({ { "fn", "sops:create" }, { "errorMessage", "the connection broke" }, { "times", 1 } });
    EXPECT_FALSE(error_of([&] { begin(); }).empty());
    // The uid was sent before the answer got lost. It has to be remembered outside cloud.json,
    // which is not written until a guide is known, because it is the one thing that ties the next
    // begin to the same copy.
    auto uid = calls_of("sops:create").back()["args"]["uid"].get<std::string>();
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_FALSE(fs::exists(draft() / "cloud.json"));
    EXPECT_EQ(sop_cloud_link(*cloud, sops(), kDraftId), Json(nullptr));
    // The cloud had made the copy before the answer was lost.
    auto made = cloud::cloud_call(*cloud, cloud::kMutation, "sops:create", Json { { "uid", uid }, { "title", "T" } });
    // The second begin sends the same uid and gets the existing guide back. One row in the table
    // proves that no second copy was made, and the pending uid is dropped once the link is stored.
    auto link = begin();
    EXPECT_EQ(link["sopId"], made["sopId"]);
    EXPECT_EQ(standin().table("sops").size(), 1u);
    EXPECT_FALSE(fs::exists(draft() / "cloud.json.pending-uid"));
}

// A begin that fails in any way leaves the earlier link (of another site, with a uid of another
// form) as it was, and the next begin still asks for the uid of the failed one.
TEST_F(SopCloud, AFailedBeginKeepsTheEarlierLink)
{
    put_draft();
    auto earlier = link_of_this_site();
    earlier.convexUrl = "https://another.example";
    // Not 32 characters long, so begin has to make up a new uid. That makes the repeated uid below
    // a real test, as it cannot come from the old link.
    earlier.uid = "short-uid";
    earlier.assets["shot-1"] = "cloud-1";
    write_sop_cloud_link(draft(), earlier);
    auto before = read_text(draft() / "cloud.json");
    // An error with plain text, an error with a code, and a call that succeeds with a useless
    // value: three different ways out of begin, each of which must leave the file untouched.
    const Json failures[] = {
        { { "errorMessage", "the connection broke" } },
        { { "errorData", { { "code", "NOPE" }, { "message", "Too many guides" } } } },
        { { "value", "not an object" } },
    };
    std::set<std::string> uids;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.dump());
        auto rule = failure;
        rule["fn"] = "sops:create";
        rule["times"] = 1;
        standin().script(rule);
        EXPECT_FALSE(error_of([&] { begin(); }).empty());
        EXPECT_EQ(read_text(draft() / "cloud.json"), before);
        uids.insert(calls_of("sops:create").back()["args"]["uid"].get<std::string>());
    }
    // A set drops repeated values, so one entry means that the three failed calls sent the same
    // uid.
    EXPECT_EQ(uids.size(), 1u);
    auto link = begin();
    EXPECT_EQ(link["uid"], *uids.begin());
    // The earlier link's images belong to another site's copy, so the new link does not take them
    // over.
    EXPECT_TRUE(stored()->assets.empty());
}

TEST_F(SopCloud, SaveReadsEveryShapeOfTheCloudsAnswer)
{
    put_draft();
    begin();
    struct Case {
        const char* name;
        Json rule;
        std::string status;
        std::string text;
    };
    // A revision that is not above the stored one is replaced by the stored one plus one. Error
    // data without a message gets the general text. "Guide not found" means a deleted guide only
    // inside the message of coded error data; as the plain text of a failed call it stays an
    // ordinary error and the link is kept.
    std::vector<Case> cases {
        { "revision not above the stored one", { { "value", { { "revision", 0 } } } }, "saved", "" },
        { "conflict without a message", { { "errorData", { { "code", "SOP_CONFLICT" } } } }, "conflict",
            "Tovrenic refused the guide" },
        { "another code", { { "errorData", { { "code", "NOPE" }, { "message", "Too many steps" } } } }, "error",
            "Too many steps" },
        { "a number", { { "errorData", 5 } }, "error", "Tovrenic refused the guide" },
        { "a text without error data", { { "errorMessage", "Guide not found" } }, "error", "Guide not found" },
        { "not found in a longer message", { { "errorData", { { "code", "X" }, { "message", "Sorry: Guide not found here" } } } },
            "gone", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case that ends in "gone" removes the link, and a save without one would stop before
        // it reached the scripted answer.
        if (!fs::exists(draft() / "cloud.json"))
            begin();
        auto revision = stored()->revision;
        auto rule = c.rule;
        rule["fn"] = "sops:save";
        rule["times"] = 1;
        standin().script(rule);
        if (c.status == "error") {
            EXPECT_EQ(error_of([&] { save(document_with_steps({})); }), c.text);
            EXPECT_EQ(stored()->revision, revision);
            continue;
        }
        auto reply = save(document_with_steps({}));
        EXPECT_EQ(reply["status"], c.status);
        if (c.status == "saved") {
            EXPECT_EQ(stored()->revision, revision + 1);
        } else if (c.status == "conflict") {
            EXPECT_EQ(reply["message"], c.text);
        } else {
            EXPECT_FALSE(fs::exists(draft() / "cloud.json"));
        }
    }
}

TEST_F(SopCloud, OverlappingUploadsOfOneDraftMakeOneCopyAndUploadEachImageOnce)
{
    put_draft();
    put_png("shot-1");
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes its own element, so the ids need no
    // lock.
    std::vector<std::string> ids(4);
    for (size_t i = 0; i < ids.size(); ++i) {
        // The index is copied because the loop changes it while the threads run. All four share
        // the draft and the cloud state, so whichever comes first does the work and the others
        // must find its link and image instead of repeating the calls.
        threads.emplace_back([&, i] {
            begin();
            ids[i] = asset("shot-1");
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(calls_of("sops:create").size(), 1u);
    EXPECT_EQ(calls_of("sops:registerAsset").size(), 1u);
    for (const auto& id : ids)
        EXPECT_EQ(id, ids[0]);
}

TEST_F(SopCloud, SiteStatusClassifiesTheProbesAnswer)
{
    struct Case {
        const char* name;
        Json rule;
        std::string status;
    };
    // Guides are off on a 404 status, on a page that carries the 404 marker despite its 200, and
    // on a 500 page with the "off" mark. Other failures say nothing certain and give "unknown". If
    // the page is cut off, the status that did arrive decides; without a status the answer is
    // "unknown".
    std::vector<Case> cases {
        { "404, empty", { { "status", 404 }, { "body", "" } }, "off" },
        { "200 not-found page", { { "status", 200 }, { "body", "<p>NEXT_HTTP_ERROR_FALLBACK;404</p>" } }, "off" },
        { "500 guides off", { { "status", 500 }, { "body", R"(<div data-tovrenic-sop="off"></div>)" } }, "off" },
        { "500", { { "status", 500 }, { "body", "oops" } }, "unknown" },
        { "401", { { "status", 401 }, { "body", "" } }, "unknown" },
        { "204", { { "status", 204 }, { "body", "" } }, "on" },
        { "200 page", { { "status", 200 }, { "body", "<html>guides</html>" } }, "on" },
        { "never answers", { { "stall", true } }, "unknown" },
        { "200 whose page the time limit cuts off",
            { { "status", 200 }, { "body", "<html>" + std::string(4096, 'g') + "</html>" }, { "stallAfterBytes", 100 } },
            "on" },
        { "500 whose page the time limit cuts off",
            { { "status", 500 }, { "body", std::string(4096, 'e') }, { "stallAfterBytes", 100 } }, "unknown" },
    };
    for (const auto& c : cases) {
        auto rule = c.rule;
        rule["method"] = "GET";
        rule["path"] = "/p/tovrenic-desktop-check";
        rule["times"] = 1;
        rule["contentType"] = "text/html";
        standin().script(rule);
        // The short limit keeps the cases that stall from holding up the test.
        EXPECT_EQ(sop_site_status(*cloud, std::chrono::milliseconds(300)), c.status) << c.name;
    }
    // Trailing slashes of the address probe the same path.
    {
        // The settings are shared with the cloud code, so they are changed under their mutex, and
        // the block lets go of it before the probe runs.
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.webUrl = web() + "//";
    }
    // Cleared so that the last recorded request is surely the one made with the slashes.
    standin().control("POST", "requests/clear");
    sop_site_status(*cloud, std::chrono::milliseconds(2000));
    auto requests = standin().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["path"], "/p/tovrenic-desktop-check");
    {
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.webUrl = "";
    }
    // With an empty address there is no site to ask, and the result is "unknown" rather than an
    // error.
    EXPECT_EQ(sop_site_status(*cloud), "unknown");
}

TEST(EditorSopCall, SendsOnlyTheAllowedArgumentsOfTheTenCalls)
{
    struct Case {
        const char* name;
        std::string call;
        std::optional<Json> args;
        std::string path;
        Json sent;
    };
    // Arguments outside a call's list are dropped, and those kept are sent in the call's own
    // order, not the caller's: publish is given expectedRevision first but sends sopId first. A
    // null title is left out, while a missing password is sent as null, so that an empty password
    // stays different from none.
    std::vector<Case> cases {
        { "list drops everything", "list", Json { { "sopId", "x" }, { "q", 1 } }, "sops:list", Json::object() },
        { "get keeps sopId", "get", Json { { "sopId", "s1" }, { "extra", true } }, "sops:get", Json { { "sopId", "s1" } } },
        { "create drops a null title", "create", Json { { "title", nullptr } }, "sops:create", Json::object() },
        { "no args", "regenerateLink", std::nullopt, "sops:regenerateLink", Json::object() },
        { "publish without a note", "publish", Json { { "expectedRevision", 3 }, { "sopId", "s1" } }, "sops:publish",
            Json { { "sopId", "s1" }, { "expectedRevision", 3 } } },
        { "password added as null", "setPassword", Json { { "sopId", "s1" } }, "sopPasswords:setPassword",
            Json { { "sopId", "s1" }, { "password", nullptr } } },
        { "empty password kept", "setPassword", Json { { "sopId", "s1" }, { "password", "" } },
            "sopPasswords:setPassword", Json { { "sopId", "s1" }, { "password", "" } } },
        { "video blocks", "appendBlocks", Json { { "mainVideo", 1 }, { "blocks", Json::array() }, { "sopId", "s" } },
            "sopVideos:appendBlocks", Json { { "sopId", "s" }, { "blocks", Json::array() }, { "mainVideo", 1 } } },
    };
    for (const auto& c : cases) {
        auto request = editor_sop_request(c.call, c.args);
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(core::to_compact_json(request.args), core::to_compact_json(c.sent)) << c.name;
    }
    EXPECT_EQ(editor_sop_request("setPassword", Json::object()).kind, "action");
    EXPECT_EQ(editor_sop_request("videoChoices", Json::object()).kind, "query");
    EXPECT_EQ(editor_sop_request("setAccess", Json::object()).kind, "mutation");
    EXPECT_EQ(error_of([] { editor_sop_request("get", Json::array()); }), "Expected an object of arguments");
    EXPECT_EQ(error_of([] { editor_sop_request("setPassword", Json { { "password", 5 } }); }),
        "Expected text or null for password");
    // Names are matched with their case, so "LIST" is unknown although "list" exists.
    EXPECT_THROW(editor_sop_request("LIST", std::nullopt), UnknownCallName);
    try {
        // Called a second time to read the message, which has to name the calls that do exist.
        editor_sop_request("LIST", std::nullopt);
    } catch (const UnknownCallName& error) {
        EXPECT_NE(std::string(error.what()).find("`regenerateLink`"), std::string::npos);
    }
}

TEST_F(SopCloud, EditorCallsReachTheCloudAndAnswerItsValue)
{
    // A guide that does not exist is a null value here, not an error.
    EXPECT_EQ(editor_sop_call(*cloud, "get", Json { { "sopId", "nosuchguide" } }), Json(nullptr));
    auto created = editor_sop_call(*cloud, "create", Json { { "title", "From the editor" } });
    ASSERT_TRUE(created.contains("sopId"));
    auto listed = editor_sop_call(*cloud, "list", std::nullopt);
    ASSERT_TRUE(listed.is_array());
    EXPECT_EQ(listed.size(), 1u);
}

TEST(EditorSopFrame, ReadsDimensionHeadersLeniently)
{
    struct Case {
        std::optional<std::string> value;
        std::optional<uint32_t> read;
    };
    // One leading plus sign is allowed and the range is 1 to 16384. Anything else, including a
    // number too large for 32 bits, reads as if the header were absent, so a bad size does not
    // stop the upload.
    std::vector<Case> cases { { "+640", 640 }, { "16384", 16384 }, { "0", std::nullopt }, { "16385", std::nullopt },
        { "-5", std::nullopt }, { "6 4", std::nullopt }, { "+", std::nullopt }, { "", std::nullopt },
        { "99999999999", std::nullopt }, { std::nullopt, std::nullopt } };
    for (const auto& c : cases) {
        library::RequestHeaders headers;
        if (c.value)
            headers["x-width"] = *c.value;
        EXPECT_EQ(frame_dimension_header(headers, "x-width"), c.read) << c.value.value_or("(none)");
    }
}

TEST_F(SopCloud, FrameUploadChecksBeforeSendingAndRegistersTheImage)
{
    auto png = png_bytes(4, 4);
    // Three bytes that start a JPEG and four more. This is accepted further down, while the WebP
    // beside it has both of its marks in 12 bytes and is refused as too short.
    std::string jpeg7 = "\xFF\xD8\xFF" + std::string(4, 'j');
    std::string webp12 = "RIFF" + std::string(4, '\0') + "WEBP";
    struct Case {
        const char* name;
        library::RequestBody body;
        library::RequestHeaders headers;
        std::string error;
    };
    library::RequestHeaders good { { "x-sop-id", "abc_1;2" } };
    // Copies the good headers and changes one, so that a case fails for that header alone.
    auto with = [&](std::string name, std::string value) {
        auto headers = good;
        headers[name] = value;
        return headers;
    };
    // One byte more than 40 MiB (40 * 1024 * 1024 = 41,943,040). The cases hold views of this
    // string and of the pictures above, so these have to stay alive while the cases run.
    std::string big(41'943'041, 'x');
    // The order of the checks shows in the messages: an id that is fine lets the role and the body
    // be judged. Ids stop at 64 characters and may hold an underscore or a semicolon but no
    // hyphen. An empty body gets the same message as one that is too large.
    std::vector<Case> cases {
        { "JSON body", std::nullopt, good, "Expected the image bytes" },
        { "no id", std::string_view(png), {}, "Missing the guide id" },
        { "hyphen in id", std::string_view(png), with("x-sop-id", "a-b"), "Missing the guide id" },
        { "65 characters", std::string_view(png), with("x-sop-id", std::string(65, 'a')), "Missing the guide id" },
        { "capital role", std::string_view(png), with("x-role", "Image"), "Unknown image role" },
        { "empty role", std::string_view(png), with("x-role", ""), "Unknown image role" },
        { "empty body", std::string_view(), good, "The frame is too large to upload" },
        { "too large", std::string_view(big), good, "The frame is too large to upload" },
        { "short WebP", std::string_view(webp12), good, "Frames must be PNG, JPEG or WebP images" },
        { "text", std::string_view("hello"), good, "Frames must be PNG, JPEG or WebP images" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { editor_sop_frame(*cloud, c.body, c.headers); }), c.error) << c.name;
    EXPECT_TRUE(standin().requests().empty() || calls_of("sops:registerAsset").empty());

    auto guide = editor_sop_call(*cloud, "create", Json { { "title", "Frames" } });
    auto sop_id = guide["sopId"].get<std::string>();
    // No role is given, so the image is registered with the role "image". The plus sign of the
    // width is accepted and dropped.
    library::RequestHeaders headers { { "x-sop-id", sop_id }, { "x-width", "+640" }, { "x-height", "480" } };
    auto reply = editor_sop_frame(*cloud, std::string_view(png), headers);
    EXPECT_TRUE(reply["assetId"].is_string());
    auto registered = calls_of("sops:registerAsset").back()["args"];
    EXPECT_EQ(registered["role"], "image");
    EXPECT_EQ(registered["width"], 640);
    EXPECT_EQ(registered["height"], 480);
    EXPECT_EQ(progress_events().back()["projectId"], "sop-frame");
    EXPECT_EQ(progress_events().back()["stage"], "sop");

    // A width without a height is not sent at all: the two go together or not.
    headers = { { "x-sop-id", sop_id }, { "x-width", "640" }, { "x-role", "source" } };
    editor_sop_frame(*cloud, std::string_view(jpeg7), headers);
    registered = calls_of("sops:registerAsset").back()["args"];
    EXPECT_EQ(registered["role"], "source");
    EXPECT_FALSE(registered.contains("width"));

    // A failed upload leaves no temporary file behind.
    standin().script({ { "fn", "multipartUploads:begin" }, { "errorMessage", "Storage is down" }, { "times", 1 } });
    EXPECT_FALSE(error_of([&] { editor_sop_frame(*cloud, std::string_view(png), headers); }).empty());
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("tovrenic-sop-frame-")) << entry.path();
}

// A frame that cannot be written whole (a full disk) fails before any upload and leaves no part
// of itself in the temporary folder.
TEST_F(SopCloud, AFrameThatCannotBeWrittenLeavesNoTemporaryFile)
{
    // The guide is made before the file size limit is set, so that the limit meets nothing but the
    // frame.
    auto guide = editor_sop_call(*cloud, "create", Json { { "title", "Frames" } });
    library::RequestHeaders headers { { "x-sop-id", guide["sopId"].get<std::string>() } };
    std::string jpeg = "\xFF\xD8\xFF" + std::string(256 * 1024, 'j');
    // A temporary folder of its own lets the test demand that it is empty afterwards, which the
    // shared one could not promise.
    auto temporary = root() / "tmp";
    fs::create_directories(temporary);
    const char* saved = std::getenv("TMPDIR");
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TMPDIR", temporary.c_str(), 1);
    std::string error;
    {
        // Allows 4096 bytes per file while the frame has over 256 KiB, so writing stops partway as
        // on a full disk. The block lifts the limit before the test goes on.
        library::testing::FileSizeLimit limit(4096);
        error = error_of([&] { editor_sop_frame(*cloud, std::string_view(jpeg), headers); });
    }
    if (before)
        ::setenv("TMPDIR", before->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // The system's own error text is passed on, and the missing registerAsset call shows that no
    // part of the frame was registered.
    EXPECT_EQ(error, "File too large");
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_TRUE(calls_of("sops:registerAsset").empty());
}

TEST(CloudSopImage, AcceptsOnlySignedHttpsAddressesOnTheGuidesHosts)
{
    // Host names are put in lower case, and values that are not text or not addresses are skipped
    // without an error.
    auto hosts = guide_image_hosts(Json { { "assetUrls",
        { { "a", "https://Store.Example.com/x.png?X-Amz-Signature=1" }, { "b", 7 }, { "c", "not a url" } } } });
    EXPECT_EQ(hosts, (std::set<std::string> { "store.example.com" }));
    EXPECT_TRUE(guide_image_hosts(Json { { "assetUrls", Json::object() } }).empty());
    EXPECT_TRUE(guide_image_hosts(Json("guide")).empty());
    struct Case {
        const char* url;
        bool accepted;
    };
    // The host must be one of the guide's, but the path and the port are free. The signature
    // parameter is found in either case and may even be empty, yet it has to be in the query:
    // after a # it does not count.
    std::vector<Case> cases {
        { "https://store.example.com/other.png?x-amz-signature=abc", true },
        { "https://store.example.com:8443/a.png?a=1&X-Amz-Signature=", true },
        { "http://store.example.com/a.png?X-Amz-Signature=abc", false },
        { "https://store.example.com/a.png", false },
        { "https://store.example.com/a.png#X-Amz-Signature=abc", false },
        { "https://other.example.com/a.png?X-Amz-Signature=abc", false },
        { "not a url", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_guide_image_url(c.url, hosts), c.accepted) << c.url;
}

TEST_F(SopCloud, CloudImagesAreFetchedOnlyForTheirGuideWithoutRedirects)
{
    EXPECT_EQ(error_of([&] { cloud_sop_image(*cloud, std::string(65, 'a'), "https://x/y"); }), "Not a Tovrenic guide");
    EXPECT_EQ(error_of([&] { cloud_sop_image(*cloud, "a-b", "https://x/y"); }), "Not a Tovrenic guide");
    // Both ids were refused by their form alone, before the cloud was asked.
    EXPECT_TRUE(calls_of("sops:get").empty());
    // The cloud answers null for an unknown guide, and this is reported as a deleted one.
    EXPECT_EQ(error_of([&] { cloud_sop_image(*cloud, "nosuchguide", "https://x/y"); }), "This guide was deleted.");

    put_draft();
    put_png("shot-1");
    begin();
    asset("shot-1");
    auto guide = cloud::cloud_call(*cloud, cloud::kQuery, "sops:get", Json { { "sopId", stored()->sopId } });
    auto url = guide["assetUrls"].begin()->get<std::string>();
    // The stand-in's storage speaks plain http, which a guide image never may.
    EXPECT_EQ(error_of([&] { cloud_sop_image(*cloud, stored()->sopId, url); }), "That image is not part of this guide");

    // The download itself: the bytes as stored, no redirect followed, only images.
    EXPECT_EQ(fetch_guide_image(*cloud, url), png_bytes());
    auto stored_html = standin().store_file("<html>error</html>", "text/html");
    EXPECT_EQ(error_of([&] { fetch_guide_image(*cloud, stored_html["url"].get<std::string>()); }),
        "That image is not a PNG, JPEG or WebP image");
    // The redirect points to a picture that can be read, so the error proves that it was not
    // followed.
    standin().script({ { "method", "GET" }, { "path", "/moved.png" }, { "status", 302 },
        { "headers", { { "Location", url } } }, { "body", "" } });
    EXPECT_EQ(error_of([&] { fetch_guide_image(*cloud, convex() + "/moved.png"); }),
        "Tovrenic storage refused the image (302 Found)");
    // One byte over 40 MiB, the same limit as for uploaded frames.
    standin().script({ { "method", "GET" }, { "path", "/huge.png" }, { "status", 200 }, { "bodyBytes", 41'943'041 } });
    EXPECT_EQ(error_of([&] { fetch_guide_image(*cloud, convex() + "/huge.png"); }), "That image is too large to read");
}
