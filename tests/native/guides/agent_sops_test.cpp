/*
 * Exercises the guide edits an AI agent can make: creating an empty draft, saving a document over
 * it, deleting it, and cleaning the summary that goes with an edit. The fixture passes one lock
 * and one event recorder to the store calls, so a test can compare the reply, the draft folder and
 * the announced events. A successful save moves the number in revision.json on by one, writes
 * sop.json and emits one "sop-edited" event. The refused saves checked here leave the document
 * unwritten and announce nothing.
 */
#include "guides_test_support.h"

#include "core/encoding.h"
#include "core/text.h"
#include "core/uuid.h"
#include "guides/agent_sops.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tovrenic::guides;
using namespace tovrenic::guides::testing;

namespace {

class AgentSops : public GuideStoreTest {
protected:
    uint64_t save(const Json& document, std::optional<uint64_t> expected, const std::string& summary = "Edited",
        const std::string& id = kDraftId)
    {
        return agent_save_sop(m_lock, sops(), id, document, expected, summary, recorder());
    }

    tovrenic::library::EventEmitter recorder()
    {
        // Stores an event as an object with one key, its name, so that comparing a dump checks
        // name and payload together. The returned function holds this and must not outlive the
        // fixture.
        return [this](const std::string& name, const Json& payload) { m_events.push_back({ { name, payload } }); };
    }

    SopStoreLock m_lock;
    std::vector<Json> m_events;
};

TEST_F(AgentSops, CreatesAnEmptyFinishedDraft)
{
    auto reply = agent_create_sop(sops(), "1.2.3", 4242);
    auto id = reply["id"].get<std::string>();
    EXPECT_TRUE(tovrenic::core::is_uuid_text(id));
    EXPECT_EQ(id, tovrenic::core::to_valid_utf8(id));
    EXPECT_EQ(reply.dump(),
        Json({ { "id", id }, { "dir", draft(id).string() }, { "assetsDir", (draft(id) / "assets").string() } }).dump());
    auto capture = read_capture_file(draft(id));
    EXPECT_EQ(capture.id, id);
    EXPECT_EQ(capture.status, CaptureStatus::Done);
    EXPECT_EQ(capture.created_at, 4242u);
    EXPECT_EQ(capture.updated_at, 4242u);
    EXPECT_EQ(capture.capture.app_version, "1.2.3");
    EXPECT_TRUE(capture.events.empty());
    auto written = Json::parse(read_text(draft(id) / "capture.json"));
    EXPECT_TRUE(written["capture"]["latency"]["savedP50"].is_null());
    EXPECT_FALSE(fs::exists(draft(id) / "sop.json"));
    EXPECT_FALSE(fs::exists(draft(id) / "assets"));
    // A draft that was not saved yet counts as revision 0, which is what an agent has to pass as
    // the expected revision of its first save.
    EXPECT_EQ(read_sop_revision(draft(id)), 0u);

    auto list = list_sop_drafts(sops());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["stepCount"], 0);

    EXPECT_NE(agent_create_sop(sops(), "1.2.3", 4243)["id"], id);
}

TEST_F(AgentSops, SaveChecksTheRevisionTheAgentRead)
{
    put_draft();
    auto document = document_with_steps({});
    EXPECT_EQ(save(document, 0, "Created by an AI agent"), 1u);
    EXPECT_EQ(error_of([&] { save(document, 0); }),
        "This guide changed since you read it (you have revision 0, it is now 1). Read it again with sop_get and "
        "retry.");
    // Still one event: the refused second save announced nothing.
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].dump(),
        Json({ { "sop-edited",
                 { { "sopId", kDraftId }, { "revision", 1 }, { "summary", "Created by an AI agent" },
                     { "deleted", false } } } })
            .dump());

    // Without an expected revision the comparison is skipped, but the new number still comes from
    // the file: 41 becomes 42.
    write_text(draft() / "revision.json", "{\"revision\":41}");
    EXPECT_EQ(save(document, std::nullopt), 42u);
    EXPECT_EQ(read_text(draft() / "revision.json"), "{\"revision\":42}");
    EXPECT_EQ(read_text(draft() / "sop.json"), document.dump(2));
}

TEST_F(AgentSops, SaveRefusesImagesThatAreNotOnDisk)
{
    put_draft();
    put_asset("s-001");
    put_asset("orphan");
    // A folder with the right name, so the "folder" case shows that an existing path is not enough
    // for an image.
    fs::create_directories(draft() / "assets" / "folder.png");
    for (const std::string missing : { "a/b", "s-002", ".s-001", "", "folder" }) {
        SCOPED_TRACE(missing);
        auto document = document_with_steps({ "s-001" });
        // The block's assetId stays the valid s-001, so the refusal can come only from the
        // sourceAssetId.
        document["blocks"][0]["image"]["sourceAssetId"] = missing;
        EXPECT_EQ(error_of([&] { save(document, std::nullopt); }),
            "Image " + missing + " is not on this computer any more. Try again.");
    }
    EXPECT_FALSE(fs::exists(draft() / "sop.json"));
    EXPECT_TRUE(fs::exists(draft() / "assets" / "orphan.png"));
    EXPECT_TRUE(m_events.empty());

    // A save that succeeds also removes pictures the document does not use, here orphan.png. The
    // refused saves above had to leave it in place.
    EXPECT_EQ(save(document_with_steps({ "s-001" }), 0), 1u);
    EXPECT_FALSE(fs::exists(draft() / "assets" / "orphan.png"));
    EXPECT_TRUE(fs::exists(draft() / "assets" / "s-001.png"));
}

TEST_F(AgentSops, SaveSharesTheEditorsChecks)
{
    put_draft(kOtherDraftId, CaptureStatus::Capturing);
    put_draft();
    Json large { { "blocks", Json::array() }, { "pad", "" } };
    // Fills the padding so that the indented text is one byte over the limit: if the document
    // takes n bytes with an empty pad, the pad gets kMaxDocumentBytes + 1 - n characters.
    large["pad"] = std::string(kMaxDocumentBytes + 1 - large.dump(2).size(), 'x');
    EXPECT_EQ(
        error_of([&] { save(document_with_steps({}), 0, "x", kOtherDraftId); }), "This SOP is still being captured");
    EXPECT_EQ(error_of([&] { save(Json { { "blocks", nullptr } }, 0); }), "Not a SOP document");
    EXPECT_EQ(error_of([&] { save(large, 0); }), "This SOP is too large to save");
    EXPECT_EQ(error_of([&] { save(document_with_steps({}), 0, "x", "nope"); }), "Not a Tovrenic SOP");
    EXPECT_TRUE(m_events.empty());
}

TEST_F(AgentSops, SaveFailsAtOnceWhileAnotherSaveHoldsTheLock)
{
    put_draft();
    std::promise<void> held;
    std::promise<void> release;
    // The other thread reports through held once it has the lock, so the save below surely meets a
    // taken lock. The lock is released only after that save returns, so a save that waited for it
    // would hang the test.
    std::thread holder([&] {
        auto guard = m_lock.lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto message = error_of([&] { save(document_with_steps({}), 0); });
    release.set_value();
    holder.join();
    EXPECT_EQ(message, "SOPs are busy. Try again.");
    EXPECT_FALSE(fs::exists(draft() / "sop.json"));
    EXPECT_EQ(save(document_with_steps({}), 0), 1u);
}

TEST_F(AgentSops, SummariesLoseControlCharactersAndStopAt300Characters)
{
    struct Case {
        std::string given;
        std::string cleaned;
    };
    // Control characters go first and the limit is applied to what is left, so ten newlines before
    // 300 b's cost nothing. Tab, DEL and U+0080 to U+009F characters are dropped, while spaces and
    // U+00A0 stay. The limit counts characters, not bytes: 299 a's and one é make 300 characters
    // in 301 bytes.
    const Case cases[] = {
        { std::string(400, 'a'), std::string(300, 'a') },
        { "\n\r\n", "" },
        { "  spaced  ", "  spaced  " },
        { "a\tb\x7f"
          "c\u0085d\u009fe\u00a0f",
            "abcde\u00a0f" },
        { std::string(299, 'a') + "\u00e9\u00e9", std::string(299, 'a') + "\u00e9" },
        { std::string(10, '\n') + std::string(300, 'b') + "c", std::string(300, 'b') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(clean_edit_summary(c.given), c.cleaned);
    }
}

TEST_F(AgentSops, DeleteMovesTheDraftAndAnnouncesIt)
{
    // The same digits as kDraftId in capitals. The id is used as spelled, so the lower-case draft
    // has to survive. This draft is still being captured, which blocks a save but not a delete.
    std::string upper = "6F1C2A4E-8B3D-4C5E-9F70-A1B2C3D4E5F6";
    put_draft(kDraftId);
    put_draft(upper, CaptureStatus::Capturing);
    agent_delete_sop(sops(), upper, recorder());
    EXPECT_FALSE(fs::exists(draft(upper)));
    EXPECT_TRUE(fs::exists(draft(kDraftId)));
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].dump(),
        Json(
            { { "sop-edited",
                { { "sopId", upper }, { "revision", 0 }, { "summary", "Moved to the Trash" }, { "deleted", true } } } })
            .dump());
    EXPECT_EQ(error_of([&] { save(document_with_steps({}), std::nullopt, "x", upper); }), "That SOP no longer exists");

    // A folder without capture.json is no draft: the delete refuses it, leaves it where it is and
    // emits nothing.
    fs::create_directories(draft(kOtherDraftId));
    EXPECT_EQ(error_of([&] { agent_delete_sop(sops(), kOtherDraftId, recorder()); }), "That SOP no longer exists");
    EXPECT_TRUE(fs::exists(draft(kOtherDraftId)));
    EXPECT_EQ(m_events.size(), 1u);
}

}
