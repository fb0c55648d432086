/*
 * Checks how an agent's changes to a project's edit are saved, listed, undone and restored, by
 * running the commands on project files and reading those files back. The fixture writes a project
 * at revision 5 with one version at revision 2, and short wrappers call the commands and record
 * the events they send. A change stores a snapshot of the state it replaces, newest first, and
 * raises the revision; undo works only while the newest snapshot's revisionAfter is still the
 * current revision. Several tests trace these numbers, and the last ones stop a change between its
 * writes to check that the journal settles it.
 */
#include "agent/agent_edits.h"

#include "../library/library_test_support.h"
#include "library/agent_history.h"
#include "library/edit_saving.h"
#include "library/edit_state.h"
#include "library/project_json.h"

#include <gtest/gtest.h>

namespace tovrenic::agent {
namespace {

using namespace library::testing;
using library::load_project;

const std::string kProjectId = library::testing::kSampleId;
const std::string kVersionId = "v-abc123";

// Builds a small edit state whose marker tells it from the others, so that a test can compare
// whole documents to see which state is stored.
Document edit(const std::string& marker)
{
    return Document { { "version", 3u }, { "tracks", Document::array() }, { "marker", marker } };
}

// Gives each test a project on disk that is ready to edit. Loops call SetUp again to get back to
// revision 5 without a history; events is not cleared by that, so a loop that counts events has to
// clear it itself.
class AgentEdits : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        put(5, "ready");
    }

    // Writes the project with its main edit at the given revision, marked after it: revision 5
    // gets "r5". The version has a separate counter that starts at 2, so a save to the version
    // must expect 2 and not the project's number.
    void put(uint64_t revision, const std::string& status)
    {
        auto project = library::parse_project(minimal_project_text(kProjectId, "", status));
        project.edit_state = edit("r" + std::to_string(revision));
        // Only the main edit gets a zoom effect, so an undo can be seen to bring back the effects
        // along with the state.
        project.zoom_effects = { Document { { "id", "z1" } } };
        project.edit_revision = revision;
        library::ProjectVersion version;
        version.id = kVersionId;
        version.name = "Cut";
        version.kind = "version";
        version.order = 1;
        version.edit_state = edit("version");
        version.edit_revision = 2;
        project.versions.push_back(version);
        m_project_folder = put_project_file(kProjectId, library::write_project_json(project));
    }

    library::EventEmitter emitter()
    {
        // Keeps each event as its name, a space and the compact JSON, so a test compares the whole
        // payload, including which members are absent, with one string.
        return [this](const std::string& event, const core::Json& payload) {
            events.push_back(event + " " + core::to_compact_json(payload));
        };
    }

    // Saves as an agent would. The expected revision is the one the caller last read, and a save
    // with any other number than the current one is refused; no version means the main edit.
    core::Json save(uint64_t expected, const Document& state, std::optional<std::string_view> version = std::nullopt,
        const std::string& summary = "cut the start")
    {
        return agent_save_edits_command(library(), emitter(), kProjectId, expected, state, {}, summary, version);
    }

    core::Json undo(std::optional<std::string_view> version = std::nullopt)
    {
        return agent_undo_command(library(), emitter(), kProjectId, version);
    }

    core::Json history(std::optional<std::string_view> version = std::nullopt)
    {
        return agent_history_listing(library(), kProjectId, version);
    }

    // Reads the project from disk on each call, so the checks see what was written and not an
    // object left in memory.
    library::Project stored() { return load_project(library(), kProjectId); }
    std::string stored_text() { return read_text(m_project_folder / "project.json"); }
    std::string history_text() { return read_text(m_project_folder / "agent-history.json"); }

    // A change stopped halfway: project is altered in memory but not saved, and pending holds the
    // journal's path and the history text still to be written.
    struct StagedChange {
        library::Project project;
        library::PendingAgentHistory pending;
    };
    // A first agent change (5 -> 6, "first") saved, and a second (6 -> 7, "second") applied to the
    // returned project with its journal written, as the change does before it writes project.json.
    StagedChange stage_second_change()
    {
        save(5, edit("six"), std::nullopt, "first");
        auto project = stored();
        auto snapshots = library::load_agent_history(m_project_folder, std::nullopt);
        // The snapshot must be taken before the new state is applied, because it keeps the state
        // being replaced, here "six". It goes to the front since the history is ordered newest
        // first.
        snapshots.insert(snapshots.begin(), library::new_agent_snapshot(project, std::nullopt, 7, "second"));
        library::apply_version_edit_state(project, std::nullopt, edit("seven"), {});
        auto pending = library::stage_agent_history(m_project_folder, std::nullopt, snapshots, project);
        return { std::move(project), std::move(pending) };
    }

    fs::path m_project_folder;
    std::vector<std::string> events;
};

TEST(SameJson, TellsNumbersApartByKindAndObjectsByContent)
{
    struct Case {
        const char* left;
        const char* right;
        bool same;
    };
    for (auto& [left, right, same] : std::vector<Case> {
             { "1", "1", true },
             { "1", "1.0", false },
             { "100", "1e2", false },
             { "1.5", "1.50", true },
             { "-1", "-1", true },
             { "-1", "18446744073709551615", false },
             { R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true },
             { R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", false },
             { R"({"a":1})", R"({"a":1,"b":null})", false },
             { "[1,2]", "[2,1]", false },
             { "null", "false", false },
             { R"("1")", "1", false },
         }) {
        EXPECT_EQ(same_json(Document::parse(left), Document::parse(right)), same) << left << " vs " << right;
    }
    // Signed and unsigned are two storage types for one kind of number, so 7 equals 7 whichever
    // way it was built.
    EXPECT_TRUE(same_json(Document(int64_t { 7 }), Document(uint64_t { 7 })));
}

// The first save takes the project from revision 5 to 6. The second sends the same content and
// must leave the revision, both files and the event list as they are, or an agent repeating itself
// would fill the history with snapshots that undo nothing.
TEST_F(AgentEdits, TheSameStateStoresNothingAndSendsNoEvent)
{
    auto first = save(5, edit("cut"));
    EXPECT_TRUE(first["changed"].get<bool>());
    EXPECT_EQ(first["project"]["editRevision"], 6);
    ASSERT_EQ(events.size(), 1u);
    auto text = stored_text();
    auto history_before = history_text();

    // The same members in another order are the same state.
    auto reordered = Document::parse(R"({"marker":"cut","tracks":[],"version":3})");
    auto again = save(6, reordered);
    EXPECT_FALSE(again["changed"].get<bool>());
    EXPECT_EQ(again["project"]["editRevision"], 6);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(stored_text(), text);
    EXPECT_EQ(history_text(), history_before);
    EXPECT_EQ(history()["snapshots"].size(), 1u);

    // 3 and 3.0 are different states.
    auto fractional = Document::parse(R"({"marker":"cut","tracks":[],"version":3.0})");
    EXPECT_TRUE(save(6, fractional)["changed"].get<bool>());
    EXPECT_EQ(history()["snapshots"].size(), 2u);
}

// Revisions only go up, also on undo: two saves give 6 and 7, the two undos 8 and 9. An undo uses
// up its snapshot and adds none, so the third one finds nothing.
TEST_F(AgentEdits, TwoChangesAreUndoneOneByOneWithTheirRevisionsLinked)
{
    save(5, edit("six"), std::nullopt, "first");
    save(6, edit("seven"), std::nullopt, "second");
    auto listed = history();
    EXPECT_EQ(listed["currentRevision"], 7);
    EXPECT_TRUE(listed["canUndo"].get<bool>());
    ASSERT_EQ(listed["snapshots"].size(), 2u);
    EXPECT_EQ(listed["snapshots"][0]["revisionBefore"], 6);
    EXPECT_EQ(listed["snapshots"][0]["revisionAfter"], 7);
    // A listing gives revisions and summaries but leaves out the stored states.
    EXPECT_FALSE(listed["snapshots"][0].contains("editState"));

    auto first = undo();
    EXPECT_EQ(first["undone"], "second");
    EXPECT_EQ(first["project"]["editRevision"], 8);
    EXPECT_EQ(stored().edit_state, edit("six"));
    listed = history();
    ASSERT_EQ(listed["snapshots"].size(), 1u);
    EXPECT_EQ(listed["snapshots"][0]["revisionBefore"], 5);
    // The remaining snapshot was made by the change from 5 to 6, but its revisionAfter now reads
    // 8. The first undo has to link it to the new current revision; left at 6, it would look as if
    // somebody had saved since, and the second undo would be refused.
    EXPECT_EQ(listed["snapshots"][0]["revisionAfter"], 8);
    EXPECT_TRUE(listed["canUndo"].get<bool>());

    auto second = undo();
    EXPECT_EQ(second["undone"], "first");
    EXPECT_EQ(second["project"]["editRevision"], 9);
    EXPECT_EQ(stored().edit_state, edit("r5"));
    EXPECT_EQ(stored().zoom_effects, (std::vector<Document> { Document { { "id", "z1" } } }));
    EXPECT_EQ(error_of([&] { undo(); }), "There is no MCP edit to undo on this project");

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2],
        "project-edited "
        R"({"projectId":")"
            + kProjectId + R"(","editRevision":8,"summary":"Undid: second"})");
    EXPECT_EQ(events[3],
        "project-edited "
        R"({"projectId":")"
            + kProjectId + R"(","editRevision":9,"summary":"Undid: first"})");
}

// The agent's save makes revision 6 and the editor's makes 7, so the newest agent snapshot no
// longer leads to the current state and undo must refuse. The stored state stays the editor's.
TEST_F(AgentEdits, AnEditorSaveAfterTheLastAgentChangeStopsTheUndo)
{
    const std::string saved_after = "The project was saved after the last MCP edit (now at revision 7). Undo would "
                                    "discard those changes; use list_edit_history and restore_edit_snapshot to "
                                    "choose a state explicitly.";
    for (bool overwrite : { false, true }) {
        SCOPED_TRACE(overwrite ? "overwrite" : "ordinary save");
        SetUp();
        save(5, edit("agent"));
        // An ordinary save starts from the agent's revision; an overwrite from one it had not seen.
        library::save_project_edits(library(), kProjectId, edit("editor"), {}, overwrite ? 5 : 6, overwrite);
        auto listed = history();
        EXPECT_FALSE(listed["canUndo"].get<bool>());
        EXPECT_EQ(error_of([&] { undo(); }), saved_after);
        EXPECT_EQ(stored().edit_state, edit("editor"));
        if (!overwrite)
            continue;
        // An overwrite replaces a state the editor had not seen, so that state is kept as a second
        // snapshot. Its revisionAfter is null because no agent change followed it, which also
        // keeps undo from using it.
        ASSERT_EQ(listed["snapshots"].size(), 2u);
        EXPECT_EQ(listed["snapshots"][0]["revisionAfter"], nullptr);
        // The state the editor replaced can still be brought back by its id.
        auto restored = agent_restore_command(library(), emitter(), kProjectId,
            listed["snapshots"][0]["snapshotId"].get<std::string>(), std::nullopt, std::nullopt);
        EXPECT_TRUE(restored["changed"].get<bool>());
        // The snapshot holds the state of revision 6, but restoring it is a new change on top of
        // 7, so the project goes on to 8 and not back to 6.
        EXPECT_EQ(restored["restoredRevision"], 6);
        EXPECT_EQ(stored().edit_state, edit("agent"));
        EXPECT_EQ(stored().edit_revision, 8u);
        EXPECT_EQ(events.back(),
            "project-edited "
            R"({"projectId":")"
                + kProjectId + R"(","editRevision":8,"summary":"Restored revision 6"})");
        // The history entry is worded differently from the event, and the restore counts as an
        // agent change, so it can be undone in turn.
        EXPECT_EQ(history()["snapshots"][0]["summary"], "MCP: restored the state from revision 6");
        EXPECT_TRUE(history()["canUndo"].get<bool>());
        events.clear();
    }
}

// A version id becomes a folder name under "versions", so "../x" would lead out of that folder.
// Each command must refuse it with the same text as an unknown version and leave no file or folder
// behind.
TEST_F(AgentEdits, AVersionIdThatCouldBeAPathIsRefusedBeforeAnyPathIsBuilt)
{
    const std::string message = "Version not found: ../x. list_versions lists this project's versions.";
    auto text = stored_text();
    std::vector<std::pair<const char*, std::function<void()>>> calls {
        { "save", [&] { save(5, edit("x"), "../x"); } },
        { "history", [&] { history("../x"); } },
        { "undo", [&] { undo("../x"); } },
        { "restore", [&] { agent_restore_command(library(), emitter(), kProjectId, "any", std::nullopt, "../x"); } },
    };
    for (auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of(call), message);
    }
    // The function that builds the path refuses the id as well, so the rule does not rest on the
    // commands alone.
    EXPECT_THROW(library::agent_history_path(m_project_folder, "../x"), core::AppError);
    EXPECT_EQ(stored_text(), text);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(m_project_folder / "versions"));
    EXPECT_FALSE(fs::exists(root() / "x"));
    EXPECT_FALSE(fs::exists(m_project_folder / "agent-history.json"));
}

// The file starts full, with s0 newest and s49 oldest. The save puts its snapshot in front and s49
// drops out, so s48 ends up last. The stored summary is cut from 800 to 500 characters.
TEST_F(AgentEdits, TheHistoryKeepsTheFiftyNewest)
{
    std::string snapshots;
    for (int i = 0; i < 50; ++i) {
        snapshots += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i)
            + R"(","revisionBefore":1,"revisionAfter":2,"summary":"old","createdAt":2})";
    }
    write_text(m_project_folder / "agent-history.json", R"({"snapshots":[)" + snapshots + "]}");

    save(5, edit("new"), std::nullopt, std::string(800, 'x'));

    auto stored_history = library::load_agent_history(m_project_folder, std::nullopt);
    ASSERT_EQ(stored_history.size(), 50u);
    EXPECT_EQ(stored_history[0].revision_before, 5u);
    EXPECT_EQ(stored_history[0].edit_state, edit("r5"));
    EXPECT_EQ(stored_history[0].summary, std::string(500, 'x'));
    EXPECT_EQ(stored_history[1].id, "s0");
    EXPECT_EQ(stored_history[49].id, "s48");
    // The event carries the summary whole.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(std::string(800, 'x')), std::string::npos);
}

// Each refusal must come before anything is written: project.json keeps its text, no history file
// appears and no event goes out. In the stale case the caller expects 4 while the project is at 5,
// and the message names both numbers.
TEST_F(AgentEdits, RefusalsLeaveBothFilesAsTheyWere)
{
    struct Case {
        const char* name;
        std::string status;
        uint64_t expected;
        Document state;
        std::string error;
    };
    const std::vector<Case> cases {
        { "stale revision", "ready", 4, edit("x"),
            "The project changed since you read it (now at revision 5, you expected 4). Read it again with get_video "
            "and retry." },
        { "not ready", "recording", 5, edit("x"), "This project is not ready to edit yet" },
        { "not an object", "ready", 5, Document::array(), "Invalid edit state" },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        SetUp();
        // Writes the project again with the case's status; the revision stays 5, so a refusal for
        // the status cannot be mistaken for one about the revision.
        put(5, test_case.status);
        auto text = stored_text();
        EXPECT_EQ(error_of([&] { save(test_case.expected, test_case.state); }), test_case.error);
        EXPECT_EQ(stored_text(), text);
        EXPECT_FALSE(fs::exists(m_project_folder / "agent-history.json"));
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(error_of([&] { agent_save_edits_command(library(), emitter(), "nope", 5, edit("x"), {}, "s", {}); }),
        "Unknown project");
    EXPECT_EQ(error_of([&] {
        agent_restore_command(library(), emitter(), kProjectId, "missing", std::nullopt, std::nullopt);
    }),
        "Snapshot not found: missing");
}

// The save takes the version from revision 2 to 3 while the main edit stays at 5, and the history
// goes into the version's own folder.
TEST_F(AgentEdits, AVersionHasItsOwnHistoryAndItsEventNamesIt)
{
    auto reply = save(2, edit("version cut"), kVersionId);
    EXPECT_TRUE(reply["changed"].get<bool>());
    EXPECT_EQ(stored().versions[0].edit_revision, 3u);
    EXPECT_EQ(stored().edit_revision, 5u);
    EXPECT_TRUE(fs::exists(m_project_folder / "versions" / kVersionId / "agent-history.json"));
    EXPECT_EQ(events.back(),
        "project-edited "
        R"({"projectId":")"
            + kProjectId + R"(","editRevision":3,"summary":"cut the start","versionId":"v-abc123"})");
    auto version_snapshot = history(kVersionId)["snapshots"][0]["snapshotId"].get<std::string>();
    // A snapshot id is looked up only in the history of the edit being restored, so the version's
    // snapshot cannot be put into the main edit.
    EXPECT_EQ(error_of([&] {
        agent_restore_command(library(), emitter(), kProjectId, version_snapshot, std::nullopt, std::nullopt);
    }),
        "Snapshot not found: " + version_snapshot);
    // "main" is the main edit, and its event has no versionId.
    save(5, edit("main cut"), "main");
    EXPECT_EQ(events.back(),
        "project-edited "
        R"({"projectId":")"
            + kProjectId + R"(","editRevision":6,"summary":"cut the start"})");
    EXPECT_EQ(error_of([&] { history("v-nosuch1"); }),
        "Version not found: v-nosuch1. list_versions lists this project's versions.");
    // For a well-formed id that no version has, undo reports that there is nothing to undo, while
    // the listing above reports the missing version.
    EXPECT_EQ(error_of([&] { undo("v-nosuch1"); }), "There is no MCP edit to undo on this version");
    undo(kVersionId);
    EXPECT_EQ(stored().versions[0].edit_state, edit("version"));
    // Undo raises the version's own counter, from 3 to 4, and brings back the state that put()
    // stored.
    EXPECT_EQ(stored().versions[0].edit_revision, 4u);
}

// Undo does not look at the status, but a save does. The project file is written with "processing"
// at revision 6; the undo still makes revision 7, and a save that expects the right revision 7 is
// then refused for the status alone.
TEST_F(AgentEdits, UndoWorksOnAProjectThatIsNotReady)
{
    save(5, edit("cut"));
    auto project = stored();
    project.status = "processing";
    write_text(m_project_folder / "project.json", library::write_project_json(project));
    EXPECT_EQ(undo()["project"]["editRevision"], 7);
    EXPECT_EQ(error_of([&] { save(7, edit("again")); }), "This project is not ready to edit yet");
}

// The second save fails while project.json is being written, and the history must then be as it
// was before. A snapshot left behind would describe a change that never took place.
TEST_F(AgentEdits, AFailedProjectWriteTakesTheHistoryBack)
{
    save(5, edit("small"));
    auto history_before = history_text();
    auto text = stored_text();
    // The marker alone is longer than the limit of 8192, so the new project.json cannot be
    // written. The snapshot for this save holds the small state before it.
    auto big = edit(std::string(20000, 'n'));
    {
        // The limit ends with this block, before the files are read back and compared.
        FileSizeLimit limit(8192);
        EXPECT_TRUE(error_of([&] { save(6, big); }).starts_with("File error: "));
    }
    EXPECT_EQ(history_text(), history_before);
    EXPECT_EQ(stored_text(), text);
    EXPECT_TRUE(history()["canUndo"].get<bool>());
    EXPECT_EQ(events.size(), 1u);
}

// The history is cut off in the middle of its JSON. Saving, undoing and listing all report the
// damage instead of starting an empty history, which would overwrite whatever could still be
// recovered from the file.
TEST_F(AgentEdits, ADamagedHistoryFailsTheChangeAndStays)
{
    write_text(m_project_folder / "agent-history.json", "{\"snapshots\":[");
    auto text = stored_text();
    for (auto& call :
        std::vector<std::function<void()>> { [&] { save(5, edit("x")); }, [&] { undo(); }, [&] { history(); } }) {
        EXPECT_TRUE(error_of(call).starts_with("Project data error: "));
    }
    EXPECT_EQ(history_text(), "{\"snapshots\":[");
    EXPECT_EQ(stored_text(), text);
}

// The project has no edit state when the agent first saves, so the snapshot has none either.
// Restoring it must write the normalized form of an empty object, since a restore leaves the
// project with a state.
TEST_F(AgentEdits, ASnapshotWithoutAStateRestoresAnEmptyState)
{
    auto project = stored();
    project.edit_state.reset();
    write_text(m_project_folder / "project.json", library::write_project_json(project));
    save(5, edit("first state"));
    auto id = history()["snapshots"][0]["snapshotId"].get<std::string>();
    // The 6 is the revision the caller expects; the restore checks it only when it is given, and
    // the later call leaves it out.
    auto restored = agent_restore_command(library(), emitter(), kProjectId, id, 6, std::nullopt);
    EXPECT_TRUE(restored["changed"].get<bool>());
    ASSERT_TRUE(stored().edit_state);
    EXPECT_EQ(*stored().edit_state, library::normalize_edit_state(Document::object()));
    // Restoring the state the edit has already is no change.
    auto again = agent_restore_command(library(), emitter(), kProjectId, id, std::nullopt, std::nullopt);
    EXPECT_FALSE(again["changed"].get<bool>());
    // Even without a change the reply names the revision the snapshot was taken from, which is 5.
    EXPECT_EQ(again["restoredRevision"], 5);
}

// Damages one list by hand and expects the snapshot to stay usable: both entries are still listed,
// and restoring the damaged one gives no zoom effects.
TEST_F(AgentEdits, ANullZoomListInOneSnapshotReadsAsEmptyAndSparesTheRest)
{
    save(5, edit("first state"));
    save(6, edit("second state"));
    auto text = history_text();
    // The search finds the first list in the file, which belongs to the newest snapshot, the one
    // restored below. The assertion after it stops the test if the file is no longer written in
    // this compact form.
    auto at = text.find("\"zoomEffects\":[");
    ASSERT_NE(at, std::string::npos);
    auto end = text.find(']', at);
    // The length of end + 1 - at takes in the closing bracket, so the text stays valid JSON.
    text.replace(at, end + 1 - at, "\"zoomEffects\":null");
    write_text(m_project_folder / "agent-history.json", text);
    auto listed = history();
    ASSERT_EQ(listed["snapshots"].size(), 2u);
    auto id = listed["snapshots"][0]["snapshotId"].get<std::string>();
    agent_restore_command(library(), emitter(), kProjectId, id, std::nullopt, std::nullopt);
    EXPECT_TRUE(stored().zoom_effects.empty());
}

// The files a kill leaves at each moment of a second change (6 -> 7), written by the same steps
// the change takes: journal, project.json, history, journal removed.
TEST_F(AgentEdits, AChangeKilledBetweenItsWritesReadsAsBeforeOrAfter)
{
    struct Case {
        const char* killed;
        int steps;
        bool after;
    };
    // The project's revision decides how a leftover journal is read. After step 1 the project is
    // still at 6 and the journal for 7 does not count; from step 2 on it is at 7 and the change
    // counts as done, though in step 2 the history file still lacks the second snapshot and the
    // listing has to take it from the journal.
    for (auto test_case : { Case { "after the journal", 1, false }, Case { "after project.json", 2, true },
             Case { "after the history", 3, true } }) {
        SCOPED_TRACE(test_case.killed);
        SetUp();
        events.clear();
        auto [project, pending] = stage_second_change();
        if (test_case.steps >= 2)
            library::save_project(library(), project);
        if (test_case.steps >= 3)
            write_text(m_project_folder / "agent-history.json", pending.history);

        auto listed = history();
        EXPECT_EQ(listed["currentRevision"], test_case.after ? 7 : 6);
        EXPECT_EQ(listed["snapshots"].size(), test_case.after ? 2u : 1u);
        EXPECT_TRUE(listed["canUndo"].get<bool>());
        EXPECT_TRUE(fs::exists(pending.journal)) << "a listing writes nothing";

        // Undo writes, so it settles the journal first and removes it. Before project.json was
        // saved it undoes "first" and returns to "r5"; afterwards it undoes "second" and returns
        // to "six", leaving one snapshot.
        auto undone = undo();
        EXPECT_EQ(undone["undone"], test_case.after ? "second" : "first");
        EXPECT_EQ(stored().edit_state, test_case.after ? edit("six") : edit("r5"));
        EXPECT_FALSE(fs::exists(pending.journal));
        EXPECT_EQ(history()["snapshots"].size(), test_case.after ? 1u : 0u);
    }
}

// The project is already at 7 but the history file does not have "second" yet. The editor's save
// has to finish the journal before it moves the project to 8, because the journal's revision would
// no longer match afterwards. Both snapshots are then listed, and undo is off since the editor
// saved last.
TEST_F(AgentEdits, AnEditorSaveFinishesAnInterruptedAgentChangeBeforeItsOwn)
{
    auto [project, pending] = stage_second_change();
    library::save_project(library(), project);

    library::save_main_edits(library(), kProjectId, edit("editor"), {}, 7, false);
    EXPECT_FALSE(fs::exists(pending.journal));
    auto listed = history();
    EXPECT_EQ(listed["snapshots"].size(), 2u);
    EXPECT_EQ(listed["snapshots"][0]["summary"], "second");
    EXPECT_FALSE(listed["canUndo"].get<bool>());
}

}
}
