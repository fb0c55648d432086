/*
 * Checks how the main edit of a project, or the edit of one of its versions, is saved against the
 * revision the editor started from. A save with a matching base or none raises the revision by
 * one, and a differing base is refused unless overwrite is set, in which case the replaced edit is
 * kept as a snapshot in the agent history. The fixture stores main and two versions at revision 5
 * with different markers, so a test can tell which edit was touched. The failure tests compare
 * project.json and the history file with what they held before the call.
 */
#include "library/edit_saving.h"

#include "library/agent_history.h"
#include "library/project_json.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;

namespace {

const std::string kVersionId = "v-abc123";

// Already in the current shape, with an unsigned 3 and a tracks array, so saving stores it without
// an upgrade and a test can compare whole documents. The marker tells one edit from another.
Document current_edit(const std::string& marker)
{
    return Document { { "version", 3u }, { "tracks", Document::array() }, { "marker", marker } };
}

class EditSaving : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        auto project = parse_project(minimal_project_text(kProjectId));
        project.edit_state = current_edit("stored main");
        project.zoom_effects = { Document { { "id", "z1" } } };
        project.edit_revision = 5;
        // Tests save to the first version, which stays at index 0. The second is a bystander that
        // shows whether a save spilled over into other versions.
        for (auto id : { kVersionId, std::string("v-other1") }) {
            ProjectVersion version;
            version.id = id;
            version.name = "Cut";
            version.kind = "version";
            version.order = 1;
            version.edit_state = current_edit("stored " + id);
            version.edit_revision = 5;
            project.versions.push_back(version);
        }
        m_folder = put_project_file(kProjectId, write_project_json(project));
    }

    // Saves Main or the version and answers the reply's revision of that edit.
    uint64_t save(std::optional<std::string> version, const Document& edit_state, std::optional<uint64_t> base,
        std::optional<bool> overwrite)
    {
        auto reply = version ? save_version_edits(library(), kProjectId, *version, edit_state, {}, base, overwrite)
                             : save_project_edits(library(), kProjectId, edit_state, {}, base, overwrite);
        // The name "main" goes through the version call but means the project's own edit, so its
        // revision sits at the top of the reply and not in the versions list.
        if (!version || *version == "main")
            return reply["editRevision"].get<uint64_t>();
        for (auto& entry : reply["versions"]) {
            if (entry["id"] == *version)
                return entry["editRevision"].get<uint64_t>();
        }
        // No save here can lead to revision 0, so a version missing from the reply fails the
        // comparison.
        return 0;
    }

    // Main's history is asked for without a version, so a missing target and "main" both become
    // nullopt here.
    std::optional<std::string> history_folder_version(const std::optional<std::string>& version) const
    {
        if (!version || *version == "main")
            return std::nullopt;
        return version;
    }

    std::string stored() { return read_text(m_folder / "project.json"); }

    fs::path m_folder;
};

}

TEST_F(EditSaving, RevisionGuardDecidesEverySave)
{
    struct Case {
        const char* name;
        std::optional<uint64_t> base;
        std::optional<bool> overwrite;
        // An empty text means that the save must succeed.
        std::string error;
        // Whether the replaced edit must turn up in the history afterwards.
        bool snapshot;
    };
    const std::string conflict = "This project changed outside the editor (now at revision 5, the editor has ";
    // With revision 5 stored, both 4 and 7 conflict, so the guard asks for equality and not just
    // for a base that is not older. Overwriting from base 5 replaces nothing the editor had not
    // seen, so it leaves no snapshot.
    std::vector<Case> cases {
        { "no base", std::nullopt, std::nullopt, "", false },
        { "same base", 5, std::nullopt, "", false },
        { "older base", 4, std::nullopt, conflict + "4).", false },
        { "newer base", 7, false, conflict + "7).", false },
        { "overwrite left out", 4, std::nullopt, conflict + "4).", false },
        { "overwrite", 4, true, "", true },
        { "overwrite with the same base", 5, true, "", false },
    };
    // A missing version and "main" must behave alike, so the seven cases run against three
    // targets, 21 saves in total.
    for (std::optional<std::string> target :
        { std::optional<std::string>(), std::optional<std::string>("main"), std::optional<std::string>(kVersionId) }) {
        for (auto& test_case : cases) {
            SCOPED_TRACE(std::string(test_case.name) + " on " + target.value_or("(project)"));
            // Builds the project anew, because each case counts on revision 5 and on a history
            // without snapshots from the case before.
            SetUp();
            auto before = stored();
            auto history_version = history_folder_version(target);
            auto stored_marker = "stored " + (history_version ? *history_version : std::string("main"));
            if (!test_case.error.empty()) {
                EXPECT_EQ(error_of([&] { save(target, current_edit("new"), test_case.base, test_case.overwrite); }),
                    test_case.error);
                EXPECT_EQ(stored(), before);
                EXPECT_EQ(test_case.error.substr(0, 39), "This project changed outside the editor");
                continue;
            }
            // The new revision counts on from the stored 5 and not from the base: an overwrite
            // from base 4 gives 6, not 5.
            EXPECT_EQ(save(target, current_edit("new"), test_case.base, test_case.overwrite), 6u);
            auto project = load_project(library(), kProjectId);
            if (history_version) {
                // Each version has its own revision counter, so saving one leaves main and the
                // other version at 5.
                EXPECT_EQ(project.edit_revision, 5u);
                EXPECT_EQ(project.versions[0].edit_state, current_edit("new"));
                EXPECT_GT(project.versions[0].updated_at, 0u);
                EXPECT_EQ(project.versions[1].edit_revision, 5u);
                EXPECT_EQ(project.versions[1].edit_state, current_edit("stored v-other1"));
            } else {
                EXPECT_EQ(project.edit_state, current_edit("new"));
                EXPECT_EQ(project.versions[0].edit_revision, 5u);
            }
            auto history = load_agent_history(m_folder, history_version);
            if (!test_case.snapshot) {
                EXPECT_TRUE(history.empty());
                continue;
            }
            ASSERT_EQ(history.size(), 1u);
            EXPECT_EQ(history[0].summary, "Replaced from the editor by a version with unsaved changes");
            EXPECT_EQ(history[0].revision_before, 5u);
            EXPECT_FALSE(history[0].revision_after);
            // The snapshot holds the edit that was replaced, recognised by its stored marker, and
            // not the one just saved.
            EXPECT_EQ(history[0].edit_state, current_edit(stored_marker));
        }
    }
}

TEST_F(EditSaving, OverwriteKeepsTheFiftyNewestSnapshots)
{
    // Sixty entries, s0 to s59, with s0 first as the newest. They leave out several members, which
    // the rewritten file is later expected to fill in.
    std::string snapshots;
    for (int i = 0; i < 60; ++i) {
        snapshots += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i)
            + R"(","revisionBefore":1,"summary":"old","createdAt":2})";
    }
    write_text(m_folder / "agent-history.json", R"({"snapshots":[)" + snapshots + "]}");
    ASSERT_EQ(load_agent_history(m_folder, std::nullopt).size(), 60u);

    // Base 1 differs from the stored 5, so this overwrite adds a snapshot and with it the
    // trimming.
    save(std::nullopt, current_edit("new"), 1, true);

    auto history = load_agent_history(m_folder, std::nullopt);
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history[0].summary, "Replaced from the editor by a version with unsaved changes");
    EXPECT_EQ(history[1].id, "s0");
    // The new snapshot goes in front and the 61 entries are cut to 50, which leaves s0 to s48
    // behind it and drops s49 to s59.
    EXPECT_EQ(history[49].id, "s48");
    auto text = read_text(m_folder / "agent-history.json");
    // Entries kept from the old file are written back with the members they lacked: null for the
    // later revision and the edit state, an empty list for the zoom effects.
    EXPECT_NE(text.find(R"("revisionAfter":null,"summary":"old","createdAt":2,"editState":null,"zoomEffects":[])"),
        std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"snapshots":[{"id":")")) << text.substr(0, 40);
}

TEST_F(EditSaving, FailedSaveTakesItsSnapshotBack)
{
    const std::string previous = R"({"snapshots":[{"id":"s0","revisionBefore":1,"summary":"old","createdAt":2}]})";
    // The marker alone is larger than the 4096-byte limit set below, while the snapshot holds just
    // the short old edit. The history can therefore be written before the project's own save
    // fails, which is the situation where the snapshot has to be taken back.
    auto big_edit = current_edit(std::string(20000, 'n'));
    for (std::optional<std::string> target : { std::optional<std::string>(), std::optional<std::string>(kVersionId) }) {
        for (bool had_history : { false, true }) {
            SCOPED_TRACE(target.value_or("main") + (had_history ? " with a history" : " without a history"));
            SetUp();
            auto file = agent_history_path(m_folder, target);
            if (had_history)
                write_text(file, previous);
            auto before = stored();
            std::string message;
            {
                FileSizeLimit limit(4096);
                message = error_of([&] { save(target, big_edit, 4, true); });
            }
            EXPECT_TRUE(message.starts_with("File error: ")) << message;
            EXPECT_EQ(stored(), before);
            // Taking the snapshot back means restoring the exact earlier text, or removing the
            // file if the save had created it.
            if (had_history)
                EXPECT_EQ(read_text(file), previous);
            else
                EXPECT_FALSE(fs::exists(file));
            // Only the test's own history file for a version may have made this folder. A failed
            // save must not leave behind one that it made for its snapshot.
            EXPECT_EQ(fs::exists(m_folder / "versions"), had_history && target.has_value());
        }
    }
}

TEST_F(EditSaving, EditStateMustBeAnObjectBeforeAnythingElse)
{
    // The id is unknown as well, so getting this text proves that the edit state is checked before
    // the project is looked up.
    for (auto bad : { Document(nullptr), Document::array(), Document("text") }) {
        EXPECT_EQ(
            error_of([&] { save_project_edits(library(), "no-such-id", bad, {}, 5, false); }), "Invalid edit state");
        EXPECT_EQ(error_of([&] { save_version_edits(library(), "no-such-id", "Main", bad, {}, 5, false); }),
            "Invalid edit state");
    }
    EXPECT_EQ(error_of([&] { save_project_edits(library(), "no-such-id", current_edit("x"), {}, 5, false); }),
        "Unknown project");
    // Version names are matched by case: "main" is the project's own edit, but "Main" is looked up
    // as a version id and not found.
    EXPECT_EQ(error_of([&] { save_version_edits(library(), kProjectId, "Main", current_edit("x"), {}, 5, false); }),
        "Version not found: Main. list_versions lists this project's versions.");
    EXPECT_EQ(error_of([&] {
        save_project_edits(library(), "00000000-0000-4000-8000-00000000abcd", current_edit("x"), {}, 5, false);
    }),
        "This project no longer exists");
}

TEST_F(EditSaving, OlderShapesAreStoredUpgradedWithTheirZoomEffects)
{
    auto zoom = std::vector<Document> { Document { { "id", "z" }, { "scale", 2.0 } } };
    // This edit has neither a version nor tracks. Saving upgrades it to version 3 with nine tracks
    // and keeps the unrelated trim value, and without a base there is no revision check.
    save_version_edits(library(), kProjectId, kVersionId,
        Document::parse(R"({"textOverlays":[{"text":"a"}],"trim":1})"), zoom, std::nullopt, std::nullopt);
    auto project = load_project(library(), kProjectId);
    auto& version = project.versions[0];
    EXPECT_EQ(version.edit_state->at("version"), 3);
    EXPECT_EQ(version.edit_state->at("trim"), 1);
    EXPECT_EQ(version.edit_state->at("tracks").size(), 9u);
    EXPECT_EQ(version.zoom_effects, zoom);
}

TEST_F(EditSaving, DamagedHistoryFailsTheOverwriteAndStaysAsItWas)
{
    struct Case {
        const char* name;
        // Empty content stands for a folder in place of the history file.
        std::string content;
        std::string error_start;
    };
    // Content that can be read but does not fit is a data error, and a path that cannot be read is
    // a file error. The revision 1.5 must be refused and not rounded.
    const std::vector<Case> cases {
        { "not JSON", "{\"snapshots\":[{\"id\":", "Project data error: " },
        { "snapshots not a list", R"({"snapshots":{}})", "Project data error: " },
        { "a snapshot without its id", R"({"snapshots":[{"revisionBefore":1,"summary":"s","createdAt":2}]})",
            "Project data error: " },
        { "a fractional revision", R"({"snapshots":[{"id":"a","revisionBefore":1.5,"summary":"s","createdAt":2}]})",
            "Project data error: " },
        { "a folder", "", "File error: " },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        SetUp();
        auto file = m_folder / "agent-history.json";
        if (test_case.content.empty())
            fs::create_directories(file / "inside");
        else
            write_text(file, test_case.content);
        auto before = stored();
        // The differing base matters, since an overwrite needs the history only when it has a
        // snapshot to add. A history that does not read stops the save, because writing a new one
        // would lose what the file still holds.
        auto message = error_of([&] { save(std::nullopt, current_edit("new"), 4, true); });
        EXPECT_TRUE(message.starts_with(test_case.error_start)) << message;
        EXPECT_EQ(stored(), before);
        if (test_case.content.empty())
            EXPECT_TRUE(fs::is_directory(file / "inside"));
        else
            EXPECT_EQ(read_text(file), test_case.content);
        // Clears away the file or the folder, whichever this case made, so that the next case can
        // put its own there.
        fs::remove_all(file);
    }
}
