/*
 * Runs the commands that create, update and delete a project's versions and pick its default,
 * against project files in a test library. SetUp stores a ready project without versions, and put
 * writes over that file directly, bypassing the commands, to prepare other states. A command then
 * works by project id, and its result is read back as a loaded project or as the raw text of
 * project.json, which must stay identical after a refused command. Main is not in the versions
 * list: it goes by the id main and lives in fields of the project itself.
 */
#include "library/version_commands.h"

#include "library/project_json.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;

namespace {


// Already at version 3, so it comes back from a load as it was given, even with an empty track
// list.
Document current_edit()
{
    return Document { { "version", 3u }, { "tracks", Document::array() } };
}

NewVersion new_version(const std::string& id, const std::string& kind = "version")
{
    NewVersion item;
    item.id = id;
    item.name = "Take";
    item.kind = kind;
    item.edit_state = current_edit();
    return item;
}

// Pads n to eight digits, so 100 gives v-00000100. n must have no more than eight digits, because
// the padding length is an unsigned subtraction that would wrap round.
std::string version_id(size_t n)
{
    auto digits = std::to_string(n);
    return "v-" + std::string(8 - digits.size(), '0') + digits;
}

ProjectVersion stored_version(const std::string& id, uint32_t order)
{
    ProjectVersion version;
    version.id = id;
    version.name = "Stored " + id;
    version.kind = "version";
    version.order = order;
    version.edit_state = current_edit();
    // Starting at 2 lets a test tell an update that raises the revision to 3 from one that leaves
    // it alone.
    version.edit_revision = 2;
    return version;
}

class VersionCommands : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        put({});
    }

    // Parses the minimal project text, swaps in the given versions and writes the result over the
    // project's file. None of the checks in create_versions run here, so a test can start from 48
    // versions that share one order.
    void put(const std::vector<ProjectVersion>& versions, const std::string& status = "ready")
    {
        auto project = parse_project(minimal_project_text(kProjectId, "", status));
        project.versions = versions;
        m_folder = put_project_file(kProjectId, write_project_json(project));
    }

    Project project() { return load_project(library(), kProjectId); }
    std::string stored() { return read_text(m_folder / "project.json"); }

    fs::path m_folder;
};

}

TEST_F(VersionCommands, CreateAppendsAllItemsOrNone)
{
    struct Case {
        const char* name;
        std::vector<NewVersion> items;
        std::string error;
    };
    auto with = [](NewVersion item, auto change) {
        change(item);
        return item;
    };
    std::vector<Case> cases {
        { "duplicate in one call", { new_version("v-abc123"), new_version("v-abc123") },
            "Invalid or duplicate version id" },
        { "id of a stored version", { new_version("v-stored1") }, "Invalid or duplicate version id" },
        { "main", { new_version("main") }, "Invalid or duplicate version id" },
        { "upper case", { new_version("v-ABC123") }, "Invalid or duplicate version id" },
        { "kind in other case", { new_version("v-abc123", "Clip") }, "A version's kind is version or clip" },
        { "null edit state", { with(new_version("v-abc123"), [](auto& i) { i.edit_state = nullptr; }) },
            "Invalid edit state" },
        { "array edit state", { with(new_version("v-abc123"), [](auto& i) { i.edit_state = Document::array(); }) },
            "Invalid edit state" },
        { "settings too large",
            { new_version("v-abc123"),
                with(new_version("v-abc124"),
                    [](auto& i) {
                        // The text {"a":""} around the string takes 8 bytes, so the settings come
                        // to 16385, one more than is accepted. The item before this one is valid
                        // and must not be stored either.
                        i.export_settings = Document { { "a", std::string(16385 - 8, 'x') } };
                    }) },
            "Invalid version settings" },
        { "settings a string", { with(new_version("v-abc123"), [](auto& i) { i.caption_style = "big"; }) },
            "Invalid version settings" },
        { "source an array", { with(new_version("v-abc123"), [](auto& i) { i.source = Document::array(); }) },
            "Invalid version settings" },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        put({ stored_version("v-stored1", 1) });
        auto before = stored();
        EXPECT_EQ(error_of([&] { create_versions(library(), kProjectId, test_case.items); }), test_case.error);
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(VersionCommands, CreateRefusesProjectsThatAreNotReady)
{
    for (auto status : { "recording", "importing", "failed" }) {
        put({}, status);
        EXPECT_EQ(
            error_of([&] { create_versions(library(), kProjectId, {}); }), "This project is not ready to edit yet");
    }
    put({});
    auto before = project().updated_at;
    // On a ready project an empty list is accepted, while above it was refused for the status
    // alone. The reply leaves out the versions key when the project has none.
    auto reply = create_versions(library(), kProjectId, {});
    EXPECT_FALSE(reply.contains("versions"));
    EXPECT_GE(project().updated_at, before);
}

TEST_F(VersionCommands, RecordingHoldsFiftyEditsCountingMain)
{
    std::vector<ProjectVersion> versions;
    for (size_t i = 0; i < 48; ++i)
        versions.push_back(stored_version(version_id(i), 1));
    // 48 stored versions and Main make 49 edits, so one more still fits and brings the project to
    // the limit of 50.
    put(versions);
    create_versions(library(), kProjectId, { new_version(version_id(100)) });
    EXPECT_EQ(project().versions.size(), 49u);

    auto before = stored();
    EXPECT_EQ(error_of([&] { create_versions(library(), kProjectId, { new_version(version_id(101)) }); }),
        "A recording can have up to 50 versions, Main included (this one has 50).");
    EXPECT_EQ(stored(), before);

    // 47 stored and Main make 48; three more would be 51, so none is added. The message gives the
    // count before the call, not the 51 asked for.
    versions.resize(47);
    put(versions);
    EXPECT_EQ(error_of([&] {
        create_versions(library(), kProjectId,
            { new_version(version_id(100)), new_version(version_id(101)), new_version(version_id(102)) });
    }),
        "A recording can have up to 50 versions, Main included (this one has 48).");
}

TEST_F(VersionCommands, NewVersionsAreFilledFromTheirItems)
{
    // New orders continue from the highest stored one, so 7 gives 8 and 9, in the order of the
    // items.
    put({ stored_version("v-stored1", 3), stored_version("v-stored2", 7) });
    auto clip = new_version("v-clip01", "clip");
    clip.name = "   ";
    clip.title = "  ";
    clip.source = Document { { "from", "main" } };
    clip.zoom_effects = { Document { { "id", "z" } } };
    clip.export_settings = Document { { "a", std::string(16384 - 8, 'x') } };
    auto version = new_version("v-vers01");
    version.name = " \t ";
    version.title = std::string(250, 't');
    // This edit names no version. When the project is read back it has been brought to version 3
    // with nine tracks, whereas current_edit keeps its empty list.
    version.edit_state = Document::parse(R"({"textOverlays":[{"text":"a"}]})");
    version.caption_style = nullptr;

    create_versions(library(), kProjectId, { clip, version });

    auto versions = project().versions;
    ASSERT_EQ(versions.size(), 4u);
    auto& made_clip = versions[2];
    // A blank name falls back to one chosen by kind, Clip or Version, while a blank title is
    // stored as none.
    EXPECT_EQ(made_clip.name, "Clip");
    EXPECT_EQ(made_clip.order, 8u);
    EXPECT_FALSE(made_clip.title);
    EXPECT_EQ(made_clip.source, clip.source);
    EXPECT_EQ(made_clip.zoom_effects, clip.zoom_effects);
    EXPECT_EQ(made_clip.export_settings, clip.export_settings);
    EXPECT_EQ(made_clip.edit_revision, 0u);
    EXPECT_GT(made_clip.created_at, 0u);
    EXPECT_EQ(made_clip.created_at, made_clip.updated_at);
    auto& made_version = versions[3];
    EXPECT_EQ(made_version.name, "Version");
    EXPECT_EQ(made_version.order, 9u);
    EXPECT_EQ(made_version.title, std::string(200, 't'));
    EXPECT_EQ(made_version.edit_state->at("version"), 3);
    EXPECT_EQ(made_version.edit_state->at("tracks").size(), 9u);
    EXPECT_FALSE(made_version.caption_style);

    put({});
    create_versions(library(), kProjectId, { new_version("v-first1") });
    EXPECT_EQ(project().versions[0].order, 1u);

    // One step is left below the 32-bit maximum: the first item takes 4294967295 and the second
    // repeats it instead of wrapping to 0. Orders are therefore not unique.
    put({ stored_version("v-stored1", 4294967294u) });
    create_versions(library(), kProjectId, { new_version("v-top0001"), new_version("v-top0002") });
    versions = project().versions;
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[1].order, 4294967295u);
    EXPECT_EQ(versions[2].order, 4294967295u);
}

TEST_F(VersionCommands, ItemsAreReadLikeCommandArguments)
{
    // A null edit state gets through reading and is refused later by create_versions. Unknown keys
    // are ignored, and a null title is the same as none.
    auto item = Json::parse(R"({"id":"v-abc123","name":"N","kind":"clip","editState":null,"title":null,"other":1})")
                    .get<NewVersion>();
    EXPECT_TRUE(item.edit_state.is_null());
    EXPECT_FALSE(item.title);
    EXPECT_TRUE(item.zoom_effects.empty());
    // id and editState must be present, and a value of the wrong type throws. zoomEffects may be
    // left out but not be null, unlike title.
    for (auto bad : { R"({"name":"N","kind":"clip","editState":{}})", R"({"id":"v-abc123","name":"N","kind":"clip"})",
             R"({"id":5,"name":"N","kind":"clip","editState":{}})",
             R"({"id":"v-abc123","name":"N","kind":"clip","editState":{},"zoomEffects":null})",
             R"({"id":"v-abc123","name":"N","kind":"clip","editState":{},"title":7})" })
        EXPECT_THROW(Json::parse(bad).get<NewVersion>(), nlohmann::json::exception) << bad;
}

TEST_F(VersionCommands, UpdateChangesWhatThePatchNames)
{
    put({ stored_version("v-abc123", 4) });
    struct Case {
        const char* patch;
        std::function<void(const ProjectVersion&)> check;
    };
    // Unusable names and orders keep the stored value, but a title of the wrong type leaves the
    // version without one. 5e0 parses as a floating-point number and is ignored like 2.5, while
    // 5000000000 is a whole number too large for 32 bits and becomes 4294967295. Keys such as id,
    // kind and editState have no effect.
    std::vector<Case> cases {
        { R"({})", [](auto& v) { EXPECT_EQ(v.edit_revision, 2u); } },
        { R"({"name":"  New   name "})", [](auto& v) { EXPECT_EQ(v.name, "New name"); } },
        { R"({"name":"   "})", [](auto& v) { EXPECT_EQ(v.name, "Stored v-abc123"); } },
        { R"({"name":5})", [](auto& v) { EXPECT_EQ(v.name, "Stored v-abc123"); } },
        { R"({"title":" Hi "})", [](auto& v) { EXPECT_EQ(v.title, "Hi"); } },
        { R"({"title":7})", [](auto& v) { EXPECT_FALSE(v.title); } },
        { R"({"captionStyle":{"size":2}})",
            [](auto& v) {
                EXPECT_EQ(v.caption_style, Document::parse(R"({"size":2})"));
                EXPECT_EQ(v.edit_revision, 3u);
            } },
        { R"({"captionStyle":null})",
            [](auto& v) {
                EXPECT_FALSE(v.caption_style);
                // Naming captionStyle is enough to raise the revision: stored_version sets no
                // style and null leaves none, yet 2 becomes 3.
                EXPECT_EQ(v.edit_revision, 3u);
            } },
        { R"({"exportSettings":{"fps":30}})",
            [](auto& v) {
                EXPECT_EQ(v.export_settings, Document::parse(R"({"fps":30})"));
                // Export settings do not count as an edit, so the revision stays at 2.
                EXPECT_EQ(v.edit_revision, 2u);
            } },
        { R"({"order":-1})", [](auto& v) { EXPECT_EQ(v.order, 4u); } },
        { R"({"order":2.5})", [](auto& v) { EXPECT_EQ(v.order, 4u); } },
        { R"({"order":"5"})", [](auto& v) { EXPECT_EQ(v.order, 4u); } },
        { R"({"order":5e0})", [](auto& v) { EXPECT_EQ(v.order, 4u); } },
        { R"({"order":12})", [](auto& v) { EXPECT_EQ(v.order, 12u); } },
        { R"({"order":5000000000})", [](auto& v) { EXPECT_EQ(v.order, 4294967295u); } },
        { R"({"id":"v-zzz999","kind":"clip","editState":{},"zoomEffects":[1]})",
            [](auto& v) {
                EXPECT_EQ(v.id, "v-abc123");
                EXPECT_EQ(v.kind, "version");
                EXPECT_EQ(v.edit_state, current_edit());
                EXPECT_TRUE(v.zoom_effects.empty());
            } },
    };
    for (auto& test_case : cases) {
        SCOPED_TRACE(test_case.patch);
        put({ stored_version("v-abc123", 4) });
        update_version(library(), kProjectId, "v-abc123", Document::parse(test_case.patch));
        auto version = project().versions[0];
        EXPECT_GT(version.updated_at, 0u);
        test_case.check(version);
    }
}

TEST_F(VersionCommands, UpdateOfMainTouchesOnlyItsNameAndExportSettings)
{
    update_version(
        library(), kProjectId, "main", Document::parse(R"({"name":" Full  cut ","exportSettings":{"a":1}})"));
    EXPECT_EQ(project().main_version_name, "Full cut");
    EXPECT_EQ(project().main_export_settings, Document::parse(R"({"a":1})"));
    // The comparison with the default name Main is case-sensitive, so main is kept as a custom
    // name.
    update_version(library(), kProjectId, "main", Document::parse(R"({"name":"main"})"));
    EXPECT_EQ(project().main_version_name, "main");
    for (auto removing : { R"({"name":"Main"})", R"({"name":"   "})" }) {
        update_version(library(), kProjectId, "main", Document::parse(R"({"name":"Other"})"));
        update_version(library(), kProjectId, "main", Document::parse(removing));
        EXPECT_FALSE(project().main_version_name) << removing;
    }
    update_version(library(), kProjectId, "main", Document::parse(R"({"exportSettings":null,"title":"T","order":3})"));
    EXPECT_FALSE(project().main_export_settings);
    EXPECT_EQ(project().title, "Take");
    EXPECT_TRUE(project().versions.empty());
}

TEST_F(VersionCommands, UpdateFailuresChangeNothing)
{
    put({ stored_version("v-abc123", 4) });
    auto before = stored();
    struct Case {
        std::string version;
        std::string patch;
        std::string error;
    };
    // In the two Renamed cases the name is valid and the settings are not. The name must not be
    // saved either, so the whole patch has to be checked before the file is written.
    std::vector<Case> cases {
        { "v-abc123", "null", "Invalid version changes" },
        { "v-abc123", "[]", "Invalid version changes" },
        { "main", "[]", "Invalid version changes" },
        { "v-abc123", R"({"name":"Renamed","captionStyle":[1]})", "Invalid version settings" },
        { "main", R"({"name":"Renamed","exportSettings":"x"})", "Invalid version settings" },
        { "v-nothere", "{}", "Version not found: v-nothere. list_versions lists this project's versions." },
    };
    for (auto& test_case : cases) {
        EXPECT_EQ(error_of([&] {
            update_version(library(), kProjectId, test_case.version, Document::parse(test_case.patch));
        }),
            test_case.error);
        EXPECT_EQ(stored(), before);
    }
    // The null patch would be refused too, so this message shows that the project id is checked
    // first.
    EXPECT_EQ(error_of([&] { update_version(library(), "bad", "v-abc123", nullptr); }), "Unknown project");
}

// A clip can be the default as well as a version. Main is stored as no default id at all, so
// choosing it clears the field.
TEST_F(VersionCommands, DefaultVersionIsMainOrAStoredVersion)
{
    auto clip = stored_version("v-clip01", 2);
    clip.kind = "clip";
    put({ stored_version("v-abc123", 1), clip });
    set_default_version(library(), kProjectId, "v-clip01");
    EXPECT_EQ(project().default_version_id, "v-clip01");
    EXPECT_EQ(error_of([&] { set_default_version(library(), kProjectId, "v-nothere"); }),
        "Version not found: v-nothere. list_versions lists this project's versions.");
    EXPECT_EQ(project().default_version_id, "v-clip01");
    set_default_version(library(), kProjectId, "main");
    EXPECT_FALSE(project().default_version_id);
}

TEST_F(VersionCommands, DeleteRemovesTheVersionAndItsFolder)
{
    put({ stored_version("v-abc123", 1), stored_version("v-keep01", 2) });
    // Deleting the default version must also clear the default, or the project would point at an
    // id that no longer exists.
    set_default_version(library(), kProjectId, "v-abc123");
    write_text(m_folder / "versions" / "v-abc123" / "published.mp4", "video");
    write_text(m_folder / "versions" / "v-keep01" / "published.mp4", "kept");

    auto reply = delete_version(library(), kProjectId, "v-abc123");

    EXPECT_EQ(reply["versions"].size(), 1u);
    EXPECT_FALSE(reply.contains("defaultVersionId") && !reply["defaultVersionId"].is_null());
    // The size is taken after the folder is gone: what remains is project.json and the 4 bytes of
    // kept.
    EXPECT_EQ(reply["sizeBytes"].get<uint64_t>(), fs::file_size(m_folder / "project.json") + 4);
    EXPECT_FALSE(fs::exists(m_folder / "versions" / "v-abc123"));
    EXPECT_EQ(read_text(m_folder / "versions" / "v-keep01" / "published.mp4"), "kept");

    delete_version(library(), kProjectId, "v-keep01");
    EXPECT_TRUE(project().versions.empty());
    EXPECT_FALSE(project().default_version_id);
}

TEST_F(VersionCommands, DeleteWithoutAFolderSucceeds)
{
    put({ stored_version("v-abc123", 1) });
    delete_version(library(), kProjectId, "v-abc123");
    EXPECT_TRUE(project().versions.empty());
}

TEST_F(VersionCommands, DeleteNeverFollowsALink)
{
    auto outside = m_folder.parent_path().parent_path() / "outside";
    write_text(outside / "precious.txt", "keep me");
    // The link is either the version's own folder or the versions folder above it. In the second
    // case versions/v-abc123 leads to a real folder outside, so checking the last part of the path
    // alone would not notice the link.
    for (bool link_the_versions_folder : { false, true }) {
        SCOPED_TRACE(link_the_versions_folder ? "versions folder is a link" : "version folder is a link");
        put({ stored_version("v-abc123", 1) });
        fs::remove_all(m_folder / "versions");
        if (link_the_versions_folder) {
            fs::create_directories(outside / "v-abc123");
            write_text(outside / "v-abc123" / "precious.txt", "keep me");
            fs::create_directory_symlink(outside, m_folder / "versions");
        } else {
            fs::create_directories(m_folder / "versions");
            fs::create_directory_symlink(outside, m_folder / "versions" / "v-abc123");
        }
        delete_version(library(), kProjectId, "v-abc123");
        EXPECT_EQ(read_text(outside / "precious.txt"), "keep me");
        // A linked version folder is removed as a link while its target stays. symlink_status
        // looks at the link itself instead of following it.
        if (link_the_versions_folder)
            EXPECT_EQ(read_text(outside / "v-abc123" / "precious.txt"), "keep me");
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(m_folder / "versions" / "v-abc123")));
    }
}

TEST_F(VersionCommands, DeleteFailuresLeaveTheDiskAlone)
{
    put({ stored_version("v-abc123", 1) });
    write_text(m_folder / "versions" / "v-abc123" / "thumbnail.jpg", "jpg");
    auto before = stored();
    struct Case {
        std::string project_id;
        std::string version;
        std::string error;
    };
    // These cases fix the order of the checks: v-AB is refused for its form even with a bad
    // project id, while a well-formed id gets as far as Unknown project.
    std::vector<Case> cases {
        { kProjectId, "main", "Main is the recording's own edit and cannot be deleted. Delete the recording instead." },
        { "bad", "v-AB", "Version not found: v-AB. list_versions lists this project's versions." },
        { "bad", "v-abc123", "Unknown project" },
        { kProjectId, "v-nothere", "Version not found: v-nothere. list_versions lists this project's versions." },
    };
    for (auto& test_case : cases)
        EXPECT_EQ(
            error_of([&] { delete_version(library(), test_case.project_id, test_case.version); }), test_case.error);
    std::string message;
    {
        // The 64-byte limit makes saving the project fail. The version's folder must still be
        // there afterwards, so it may be removed only once the new project file is stored; the
        // other order could leave a version listed whose files are gone.
        FileSizeLimit limit(64);
        message = error_of([&] { delete_version(library(), kProjectId, "v-abc123"); });
    }
    EXPECT_TRUE(message.starts_with("File error: ")) << message;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(read_text(m_folder / "versions" / "v-abc123" / "thumbnail.jpg"), "jpg");
}
