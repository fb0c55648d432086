/*
 * Drives the commands of the project library, such as listing, opening, renaming, describing and
 * deleting, against real folders in a test library. Each project is a folder named by its id with
 * a project.json inside, and the tests write such records directly, call a command, and then
 * compare the reply with what is on disk. Failed commands must leave the record as it was. Two
 * tests bring in a second thread, to check that a listing stays consistent while a record changes
 * and that a deletion waits for the library's lock.
 */
#include "library/library_commands.h"

#include "library/project_json.h"
#include "library_test_support.h"
#include "platform/sim/sim_trash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;

namespace {

const std::string kOtherId = "00000000-0000-4000-8000-000000000002";
const std::string kThirdId = "00000000-0000-4000-8000-000000000003";
const std::string kBadId = "not-a-project";

// Builds a record by replacing text in the minimal one, so mode and creation time can vary without
// a full project being written out.
std::string project_text(const std::string& id, const std::string& mode, const std::string& status,
    const std::string& extra = "", uint64_t created_at = 1000)
{
    auto text = minimal_project_text(id, extra, status);
    // The searched text has to be in the minimal record exactly as given. If it is not, find
    // answers npos and replace throws, so a changed template shows up at once.
    auto replace
        = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
    replace(R"("mode":"screen")", R"("mode":")" + mode + "\"");
    replace(R"("createdAt":1000)", R"("createdAt":)" + std::to_string(created_at));
    return text;
}

// Expects an id in each entry. Damaged folders are listed without one and have to be taken out of
// the list first.
std::vector<std::string> listed_ids(const Json& list)
{
    std::vector<std::string> ids;
    for (auto& summary : list)
        ids.push_back(summary["id"].get<std::string>());
    return ids;
}

// The helpers are made public again so that the lambdas in the case table can call them through a
// reference to this fixture, which protected access would not allow.
class LibraryCommands : public LibraryTest {
public:
    using LibraryTest::put_project_file;
    using LibraryTest::root;

    fs::path put_ready(const std::string& id, const std::string& mode = "screen", const std::string& extra = "")
    {
        return put_project_file(id, project_text(id, mode, "ready", extra));
    }
    std::string stored(const std::string& id) { return read_text(root() / (id + ".tovrenic") / "project.json"); }
};

struct ErrorCase {
    const char* name;
    // Sets up the library on disk before the record is read for comparison, so its own writes do
    // not count as changes made by the command.
    std::function<void(LibraryCommands&)> prepare;
    std::function<void(Library&)> action;
    std::string expected;
    // Set where the message ends in a detail from the system or the parser that the test does not
    // fix.
    bool prefix_only { false };
};

}

TEST_F(LibraryCommands, EveryFailureAnswersItsText)
{
    auto nothing = [](LibraryCommands&) {};
    auto broken = [](LibraryCommands& test) { test.put_project_file(kProjectId, R"({"schema":)"); };
    auto ready = [](LibraryCommands& test) { test.put_ready(kProjectId); };
    // The camera's final name is taken by a folder with a file inside, so the leftover part cannot
    // be renamed to it and opening the project fails.
    auto parts_blocked = [](LibraryCommands& test) {
        auto folder = test.put_ready(kProjectId, "screen_camera");
        write_text(folder / "camera.mp4.part", "frames");
        write_text(folder / "camera.mp4" / "in-the-way", "x");
    };
    EventEmitter no_events;
    // Some rows combine two faults to settle which is reported: a blank title or an array as
    // script, given together with a bad id, is answered with the text about the title or the
    // script, so those are checked first.
    std::vector<ErrorCase> cases {
        { "get, invalid id", nothing, [](Library& l) { get_project(l, kBadId); }, "Unknown project" },
        { "rename, invalid id", nothing, [&](Library& l) { rename_project(l, kBadId, "New", no_events); },
            "Unknown project" },
        { "description, invalid id", nothing, [](Library& l) { set_project_description(l, kBadId, "Words"); },
            "Unknown project" },
        { "script, invalid id", nothing, [](Library& l) { save_project_script(l, kBadId, Document::object()); },
            "Unknown project" },
        { "delete, invalid id", nothing, [](Library& l) { delete_project(l, kBadId); }, "Unknown project" },
        { "get, no record", nothing, [](Library& l) { get_project(l, kProjectId); }, "This project no longer exists" },
        { "rename, no record", nothing, [&](Library& l) { rename_project(l, kProjectId, "New", no_events); },
            "This project no longer exists" },
        { "description, no record", nothing, [](Library& l) { set_project_description(l, kProjectId, "Words"); },
            "This project no longer exists" },
        { "script, no record", nothing, [](Library& l) { save_project_script(l, kProjectId, nullptr); },
            "This project no longer exists" },
        { "get, broken record", broken, [](Library& l) { get_project(l, kProjectId); }, "Project data error: ", true },
        { "rename, broken record", broken, [&](Library& l) { rename_project(l, kProjectId, "New", no_events); },
            "Project data error: ", true },
        { "description, broken record", broken, [](Library& l) { set_project_description(l, kProjectId, "Words"); },
            "Project data error: ", true },
        { "script, broken record", broken, [](Library& l) { save_project_script(l, kProjectId, nullptr); },
            "Project data error: ", true },
        { "rename, save fails", ready,
            [&](Library& l) {
                // The limit is set inside the action, after the record was prepared at full size.
                // With 64 bytes the new record cannot be written, and the old one has to stay.
                FileSizeLimit limit(64);
                rename_project(l, kProjectId, "New", no_events);
            },
            "File error: ", true },
        { "description, save fails", ready,
            [](Library& l) {
                FileSizeLimit limit(64);
                set_project_description(l, kProjectId, "Words");
            },
            "File error: ", true },
        { "script, save fails", ready,
            [](Library& l) {
                FileSizeLimit limit(64);
                save_project_script(l, kProjectId, Document::object());
            },
            "File error: ", true },
        { "list, root missing", [](LibraryCommands& test) { fs::remove_all(test.root()); },
            [](Library& l) { list_projects(l); }, "File error: ", true },
        { "get, camera part cannot be moved", parts_blocked, [](Library& l) { get_project(l, kProjectId); },
            "File error: ", true },
        { "rename, blank title before the id", nothing,
            [&](Library& l) { rename_project(l, kBadId, " \t\u3000 ", no_events); }, "Enter a title" },
        { "script, array before the id", nothing, [](Library& l) { save_project_script(l, kBadId, Document::array()); },
            "Invalid script" },
        { "script, string", ready, [](Library& l) { save_project_script(l, kProjectId, "text"); }, "Invalid script" },
        { "script, number", ready, [](Library& l) { save_project_script(l, kProjectId, 5); }, "Invalid script" },
        { "script, boolean", ready, [](Library& l) { save_project_script(l, kProjectId, true); }, "Invalid script" },
        { "delete, trash refuses",
            [](LibraryCommands& test) {
                test.put_ready(kProjectId);
                ::setenv("TOVRENIC_PLATFORM", "sim", 1);
                // The refusal is set on a shared simulated trash, which the environment variable
                // puts in place of the system's own. Both are undone by the loop after each
                // action.
                tovrenic::platform::sim_trash().refuse_with("this computer has no Trash here.");
            },
            [](Library& l) { delete_project(l, kProjectId); },
            "Could not move the project to the Trash: this computer has no Trash here." },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // Each case starts from an empty library, also after the one that removed the root folder
        // itself.
        fs::remove_all(root());
        fs::create_directories(root());
        test_case.prepare(*this);
        auto before = stored(kProjectId);
        auto message = error_of([&] { test_case.action(library()); });
        ::unsetenv("TOVRENIC_PLATFORM");
        // Done before the checks and for each case, so that a refusal cannot leak into the next
        // case or another test.
        tovrenic::platform::sim_trash().refuse_with(std::nullopt);
        if (test_case.prefix_only)
            EXPECT_TRUE(message.starts_with(test_case.expected)) << message;
        else
            EXPECT_EQ(message, test_case.expected);
        // Holds for each row: whatever the reason for the failure, the stored record is the same
        // as before. Where there was no record, there must still be none.
        EXPECT_EQ(stored(kProjectId), before);
    }
}

TEST_F(LibraryCommands, ListIsNewestFirstStableAndSkipsWhatIsNoProject)
{
    EXPECT_EQ(list_projects(library()), Json::array());

    // Two records share the time 1000 and one has 3000, so the list needs both the order by date
    // and a rule for equal dates.
    put_project_file(kProjectId, project_text(kProjectId, "screen", "ready", "", 1000));
    put_project_file(kOtherId, project_text(kOtherId, "screen", "ready", "", 3000));
    put_project_file(kThirdId, project_text(kThirdId, "screen", "ready", "", 1000));
    put_project_file("00000000-0000-4000-8000-000000000004", R"({"schema":"broken)");
    // A folder without a project.json is left out altogether; it does not count as damaged.
    fs::create_directories(root() / "00000000-0000-4000-8000-000000000005.tovrenic");
    write_text(root() / "plain.tovrenic", "not a folder");
    // The record in this folder is good and has the newest date, so it would come first if an
    // ending in capitals were accepted.
    const std::string upper = "00000000-0000-4000-8000-000000000006";
    write_text(root() / (upper + ".TOVRENIC") / "project.json", project_text(upper, "screen", "ready", "", 9000));
    // The id inside the record does not match the folder's name. The record parses, but the folder
    // is listed as damaged.
    const std::string bad_record = "00000000-0000-4000-8000-000000000007";
    put_project_file(bad_record, project_text("bad-id", "screen", "ready", "", 9000));

    // Projects with equal dates keep the order in which the folder is read. That order is up to
    // the file system, so the test reads it here in the same way and does not assume one.
    std::vector<std::string> equal_ones;
    for (auto& entry : fs::directory_iterator(root())) {
        auto name = entry.path().filename().string();
        if (name == kProjectId + ".tovrenic" || name == kThirdId + ".tovrenic")
            equal_ones.push_back(name.substr(0, 36));
    }
    std::vector<std::string> expected { kOtherId, equal_ones[0], equal_ones[1] };
    auto list = list_projects(library());
    // The folders whose record is there but does not read follow the projects, by folder name.
    ASSERT_EQ(list.size(), 5u);
    // Five entries are three projects and two damaged folders. The damaged ones are copied out
    // before they are erased from the list.
    auto damaged = Json::array({ list[3], list[4] });
    // The higher index goes first, as erasing entry 3 would move entry 4 into its place.
    list.erase(4);
    list.erase(3);
    EXPECT_EQ(listed_ids(list), expected);
    EXPECT_EQ(list[0]["dir"], (root() / (kOtherId + ".tovrenic")).string());
    EXPECT_GT(list[0]["sizeBytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(damaged[0]["damaged"], true);
    EXPECT_EQ(damaged[0]["folder"], "00000000-0000-4000-8000-000000000004.tovrenic");
    EXPECT_EQ(damaged[0]["dir"], (root() / "00000000-0000-4000-8000-000000000004.tovrenic").string());
    EXPECT_TRUE(damaged[0]["reason"].get<std::string>().starts_with("Its project.json cannot be read: "))
        << damaged[0]["reason"];
    EXPECT_EQ(damaged[1]["folder"], bad_record + ".tovrenic");
    EXPECT_EQ(damaged[1]["reason"], "Its project.json belongs to another project folder.");
    EXPECT_FALSE(damaged[0].contains("id"));
}

TEST_F(LibraryCommands, OpeningAdoptsALeftoverCameraPart)
{
    struct Case {
        const char* name;
        std::string mode;
        std::string status;
        std::string extra;
        std::vector<std::pair<std::string, std::string>> parts;
        // Name the camera file must get, or nothing when opening must leave both the record and
        // the parts alone.
        std::optional<std::string> adopted;
    };
    // A part is adopted if the project records a camera, is no longer recording, has no camera
    // file yet, and the part is not empty. An mp4 is preferred to a webm, also when the webm was
    // written first, but an empty mp4 gives way to a webm with content.
    std::vector<Case> cases {
        { "mp4 part", "screen_camera", "ready", "", { { "camera.mp4.part", "mp4" } }, "camera.mp4" },
        { "webm part", "screen_camera", "ready", "", { { "camera.webm.part", "webm" } }, "camera.webm" },
        { "mp4 beats webm", "screen_camera", "ready", "",
            { { "camera.webm.part", "webm" }, { "camera.mp4.part", "mp4" } }, "camera.mp4" },
        { "empty mp4 gives way", "screen_camera", "ready", "",
            { { "camera.mp4.part", "" }, { "camera.webm.part", "w" } }, "camera.webm" },
        { "empty part", "screen_camera", "ready", "", { { "camera.mp4.part", "" } }, std::nullopt },
        { "still recording", "screen_camera", "recording", "", { { "camera.mp4.part", "mp4" } }, std::nullopt },
        { "screen only", "screen", "ready", "", { { "camera.mp4.part", "mp4" } }, std::nullopt },
        { "camera already recorded", "screen_camera", "ready", R"(,"files":{"camera":"cam.mp4"})",
            { { "camera.mp4.part", "mp4" } }, std::nullopt },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        fs::remove_all(root());
        auto folder
            = put_project_file(kProjectId, project_text(kProjectId, test_case.mode, test_case.status, test_case.extra));
        for (auto& [name, content] : test_case.parts)
            write_text(folder / name, content);
        auto before = stored(kProjectId);

        // Opening a project is what adopts the part. The record is then loaded again, to show that
        // the camera name was stored and not just put into the reply.
        auto reply = get_project(library(), kProjectId);

        auto project = load_project(library(), kProjectId);
        if (!test_case.adopted) {
            EXPECT_EQ(stored(kProjectId), before);
            for (auto& [name, content] : test_case.parts)
                EXPECT_EQ(read_text(folder / name), content);
            continue;
        }
        EXPECT_EQ(project.files.camera, test_case.adopted);
        EXPECT_EQ(reply["files"]["camera"], *test_case.adopted);
        // The part is renamed and not copied, so its old name must be gone.
        EXPECT_FALSE(fs::exists(folder / (*test_case.adopted + ".part")));
        EXPECT_FALSE(read_text(folder / *test_case.adopted).empty());
    }
}

TEST_F(LibraryCommands, RenameStoresTheCleanTitleAndTellsEveryWindow)
{
    put_ready(kProjectId);
    std::vector<std::pair<std::string, Json>> sent;
    EventEmitter emit = [&](const std::string& event, const Json& payload) { sent.emplace_back(event, payload); };

    // Trimming covers the no-break space and the line feed as well as plain spaces.
    auto reply = rename_project(library(), kProjectId, "  \u00a0Launch video\n ", emit);
    EXPECT_EQ(reply["title"], "Launch video");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "project-renamed");
    EXPECT_EQ(tovrenic::core::to_compact_json(sent[0].second),
        R"({"projectId":")" + kProjectId + R"(","title":"Launch video"})");

    // Of 300 letters the first 200 are kept, and the event carries the shortened title that was
    // stored, not the one that was passed in.
    rename_project(library(), kProjectId, std::string(300, 'a'), emit);
    EXPECT_EQ(load_project(library(), kProjectId).title, std::string(200, 'a'));
    EXPECT_EQ(sent.back().second["title"], std::string(200, 'a'));

    // The title is already stored when the event goes out, so an emitter that throws does not turn
    // the rename into a failure.
    EventEmitter failing = [](const std::string&, const Json&) { throw std::runtime_error("no windows"); };
    EXPECT_EQ(rename_project(library(), kProjectId, "Still saved", failing)["title"], "Still saved");
    EXPECT_EQ(load_project(library(), kProjectId).title, "Still saved");
}

// Each folder's record is read once per listing: one that turns damaged and back meanwhile is
// listed once, as a project or as damaged, never as both or as neither.
TEST_F(LibraryCommands, AFolderChangingWhileListedIsListedOnce)
{
    put_ready(kOtherId);
    put_ready(kThirdId);
    auto folder = put_ready(kProjectId);
    auto name = kProjectId + ".tovrenic";
    auto good = stored(kProjectId);
    std::atomic<bool> listing { true };
    std::atomic<int> flips { 0 };
    std::jthread flipper([&] {
        for (bool damaged = true; listing; damaged = !damaged) {
            // Each new text goes into a side file that is then renamed over project.json. A rename
            // replaces the file in one step, so a listing meets the good or the damaged record but
            // no half-written one.
            write_text(folder / "next.json", damaged ? std::string("{\"id\":") : good);
            fs::rename(folder / "next.json", folder / "project.json");
            ++flips;
        }
    });
    // Ends the flipping however the test is left, also by a failed ASSERT, which returns early. It
    // is declared after the thread and so destroyed before it; the other way round, the thread's
    // destructor would wait for a loop that nobody stops.
    struct StopFlipping {
        std::atomic<bool>& listing;
        ~StopFlipping() { listing = false; }
    } stop { listing };

    bool seen_damaged = false;
    bool seen_project = false;
    // Runs until there were at least 300 listings and 300 flips and the folder was seen in both
    // states, so a lucky run of one state cannot pass the test.
    for (int listings = 0; listings < 300 || flips < 300 || !(seen_damaged && seen_project); ++listings) {
        // Bounds the loop, which would go on for good if one of the two states never appeared in a
        // listing.
        ASSERT_LT(listings, 100000) << "the folder was never listed both ways";
        auto list = list_projects(library());
        int times = 0;
        for (const auto& entry : list) {
            // Read with a default, since a damaged entry has no id.
            bool damaged = entry.value("folder", "") == name;
            bool project = entry.value("id", "") == kProjectId;
            seen_damaged = seen_damaged || damaged;
            seen_project = seen_project || project;
            // An entry adds one at most. A folder listed both as a project and as damaged adds up
            // to 2 and a folder left out to 0, and either fails the check for exactly 1.
            times += damaged || project;
        }
        ASSERT_EQ(times, 1) << "listing " << listings << ": " << list.dump();
    }
}

TEST_F(LibraryCommands, ARenameThatIsNotStoredTellsNoWindow)
{
    put_ready(kProjectId);
    auto folder = root() / (kProjectId + ".tovrenic");
    auto before = stored(kProjectId);
    std::vector<std::string> sent;
    EventEmitter emit = [&](const std::string& event, const Json&) { sent.push_back(event); };

    // First a project that is not there, then an id that is not valid; the emitter must stay
    // silent for both.
    EXPECT_THROW(rename_project(library(), kOtherId, "Elsewhere", emit), tovrenic::core::AppError);
    EXPECT_THROW(rename_project(library(), kBadId, "Elsewhere", emit), tovrenic::core::AppError);
    {
        // The project can still be read, but saving into its folder fails, so this rename gets
        // past the checks and stops at the write. The folder is read-only for this block alone.
        ReadOnlyFolder read_only(folder);
        // Some users may write regardless of the folder's mode. The rename would then succeed, so
        // the test is skipped instead of failing.
        if (!read_only.applied())
            GTEST_SKIP() << "this file system cannot make a folder read-only for this user";
        auto message = error_of([&] { rename_project(library(), kProjectId, "Not stored", emit); });
        EXPECT_TRUE(message.starts_with("File error: ")) << message;
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(stored(kProjectId), before);
}

TEST_F(LibraryCommands, DescriptionIsCleanedOrRemoved)
{
    put_ready(kProjectId);
    EXPECT_EQ(set_project_description(library(), kProjectId, "  About this  ")["description"], "About this");
    // The limit of 5000 falls right after the two spaces: the cut leaves 4998 letters and both
    // spaces, and these are trimmed once more. Trimming before the cut alone would store the text
    // with spaces at its end.
    auto long_text = std::string(4998, 'x') + "  " + std::string(1000, 'y');
    EXPECT_EQ(load_project(library(), kProjectId).description, "About this");
    set_project_description(library(), kProjectId, long_text);
    EXPECT_EQ(load_project(library(), kProjectId).description, std::string(4998, 'x'));
    auto reply = set_project_description(library(), kProjectId, " \n\t ");
    // The reply may leave the description out or give it as null; both mean that there is none.
    EXPECT_FALSE(reply.contains("description") && !reply["description"].is_null());
    EXPECT_FALSE(load_project(library(), kProjectId).description);
}

TEST_F(LibraryCommands, ScriptIsStoredUpToItsLimit)
{
    put_ready(kProjectId);
    // The frame {"a":""} takes 8 bytes and each letter adds one, so the script has exactly the
    // asked size. Sizes under 8 would wrap around.
    auto script_of_size = [](size_t bytes) { return Document { { "a", std::string(bytes - 8, 's') } }; };
    // Confirms that count before the limit is tested: a script of exactly the limit is stored, and
    // one byte more is refused with the old record kept.
    ASSERT_EQ(script_of_size(kMaxScriptBytes).dump().size(), kMaxScriptBytes);

    save_project_script(library(), kProjectId, script_of_size(kMaxScriptBytes));
    EXPECT_EQ(load_project(library(), kProjectId).script, script_of_size(kMaxScriptBytes));
    auto before = stored(kProjectId);
    EXPECT_EQ(error_of([&] { save_project_script(library(), kProjectId, script_of_size(kMaxScriptBytes + 1)); }),
        "Invalid script");
    EXPECT_EQ(stored(kProjectId), before);

    // Null is accepted as a script and removes the stored one.
    save_project_script(library(), kProjectId, nullptr);
    EXPECT_FALSE(load_project(library(), kProjectId).script);
}

TEST_F(LibraryCommands, DeleteMovesTheFolderToTheTrashAndIsDoneWhenGone)
{
    auto folder = put_ready(kProjectId);
    write_text(folder / "screen.mp4", "video");
    std::vector<std::pair<std::string, ProjectChange>> heard;
    // Collects what the library tells its listeners, to show that a deletion is announced once and
    // only when there was something to delete.
    library().on_change([&](std::string_view id, ProjectChange change) { heard.emplace_back(id, change); });
    EXPECT_EQ(delete_project(library(), kProjectId), nullptr);
    EXPECT_EQ(heard, (std::vector { std::pair(std::string(kProjectId), ProjectChange::removed) }));

    // On Linux the trash lies under XDG_DATA_HOME, with the folder itself in "files" and a
    // .trashinfo of the same name in "info" that records the old path and the date. The variable
    // has to be set here, since getenv would otherwise give null.
    auto trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    auto name = kProjectId + ".tovrenic";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_text(trash / "files" / name / "screen.mp4"), "video");
    auto info = read_text(trash / "info" / (name + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path="), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;

    EXPECT_EQ(error_of([&] { load_project(library(), kProjectId); }), "This project no longer exists");
    EXPECT_EQ(list_projects(library()), Json::array());
    // Deleting a project that is already gone succeeds, so a repeated request does no harm.
    EXPECT_EQ(delete_project(library(), kProjectId), nullptr);
    // Nothing was there to remove the second time.
    EXPECT_EQ(heard.size(), 1U);
}

TEST_F(LibraryCommands, DeleteWaitsForAWriteInFlightSoTheProjectStaysDeleted)
{
    auto folder = put_ready(kProjectId);
    // Declared outside the locked block on purpose. The destructor of a future from std::async
    // waits for its task, and this task needs the lock, so destroying it while the lock is still
    // held would hang the test.
    std::future<Json> deleted;
    {
        // A version publish holds the lock from its load to its save and makes folders inside.
        std::lock_guard publishing(library().lock());
        auto project = load_project(library(), kProjectId);
        deleted = std::async(std::launch::async, [&] { return delete_project(library(), kProjectId); });
        // Still waiting after 200 ms, which shows that the deletion is held up by the lock taken
        // above.
        EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        fs::create_directories(folder / "versions" / "v-take0001");
        write_text(folder / "versions" / "v-take0001" / "published.mp4", "video");
        // Saves while the lock is still held. If the deletion had gone ahead earlier, the folder
        // made above and this save would have brought the project back.
        save_project(library(), project);
    }
    EXPECT_EQ(deleted.get(), nullptr);
    // Once the lock is free, the deletion takes the whole folder, including the files added while
    // it waited.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(list_projects(library()), Json::array());
}

TEST_F(LibraryCommands, LibraryFolderIsTextEvenWhenItsNameIsNot)
{
    EXPECT_EQ(library_dir(library()), root().string());
    // The bytes ff, c0 and 80 are not valid UTF-8. Each is replaced by one U+FFFD, written ef bf
    // bd, so three bytes become three replacement characters, while the euro sign after them is
    // valid and stays.
    Library odd(fs::path("/tmp/takes\xff\xc0\x80-\xe2\x82\xac"));
    EXPECT_EQ(library_dir(odd), "/tmp/takes\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd-\xe2\x82\xac");
}
