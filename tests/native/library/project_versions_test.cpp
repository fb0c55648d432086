/*
 * Exercises the rules for the versions kept inside a project: which ids and names are accepted,
 * how a version is looked up, how large its settings may be, and which versions go into the block
 * built for syncing. Most tests call these functions on values built in memory, without a library
 * on disk. The last one goes through parse_project and write_project_json to check a version's
 * defaults.
 */
#include "core/app_error.h"
#include "library/project_json.h"
#include "library/project_versions.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::AppError;

namespace {

ProjectVersion version(const std::string& id, std::optional<Document> edit_state = std::nullopt)
{
    ProjectVersion v;
    v.id = id;
    v.name = "Name " + id;
    v.kind = "version";
    v.order = 1;
    v.edit_state = std::move(edit_state);
    return v;
}

}

TEST(ProjectVersions, VersionIdRule)
{
    // Besides main, an id is v- followed by 6 to 24 lowercase ASCII letters or digits. The letters
    // a to x make 24 and pass, a to y make 25 and fail, and abc12 fails with 5.
    for (auto id : { "main", "v-abc123", "v-abcdefghijklmnopqrstuvwx" })
        EXPECT_TRUE(is_valid_version_id(id)) << id;
    for (auto id : { "Main", "v-", "v-abc12", "v-abcdefghijklmnopqrstuvwxy", "v-ABC123", "v-abc_123", "v-abc123 ",
             "x-abc123", "v-abcé12" })
        EXPECT_FALSE(is_valid_version_id(id)) << id;
}

TEST(ProjectVersions, CleanVersionName)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // This is 81 characters, and the cut after 80 falls right behind the space. The expected
    // result keeps that space, so trimming happens before the cut and is not repeated.
    std::string eighty_with_space = std::string(79, 'a') + " b";
    std::string astral;
    // Each emoji takes 4 bytes, and the limit counts characters: 81 are cut to 80, which is 320
    // bytes. Counting bytes would leave only 20.
    for (int i = 0; i < 81; ++i)
        astral += "😀";
    const std::vector<Case> cases = {
        { "  My   take\tone  ", "My take one" },
        { " \t\n\xc2\xa0\xe3\x80\x80", "Fallback" },
        { "next\xc2\x85line\xe2\x80\x83wide", "next line wide" },
        { std::string(100, 'a'), std::string(80, 'a') },
        { eighty_with_space, std::string(79, 'a') + " " },
        { astral, astral.substr(0, 80 * 4) },
    };
    for (auto& c : cases)
        EXPECT_EQ(clean_version_name(c.name, "Fallback"), c.expected) << c.name;
    // The fallback is returned exactly as given, with its spaces untouched, so a caller wanting a
    // clean one must pass it clean.
    EXPECT_EQ(clean_version_name("", "  Old  name "), "  Old  name ");
}

TEST(ProjectVersions, FindReturnsTheFirstMatchOnly)
{
    std::vector<ProjectVersion> versions = { version("v-abc123"), version("v-abc123"), version("v-def456") };
    versions[1].name = "second";
    // Comparing addresses shows that the function returns a reference into the caller's list, not
    // a copy, and picks the first of two equal ids.
    EXPECT_EQ(&find_project_version(versions, "v-abc123"), &versions[0]);
    EXPECT_EQ(find_project_version(versions, "v-def456").id, "v-def456");
    // The match is exact, including case and trailing spaces. main is a valid id, but it is not an
    // entry in this list, so looking it up fails too.
    for (auto id : { "main", "V-ABC123", "v-abc123 " }) {
        try {
            find_project_version(versions, id);
            ADD_FAILURE() << id;
        } catch (const AppError& error) {
            EXPECT_EQ(std::string(error.what()),
                std::string("Version not found: ") + id + ". list_versions lists this project's versions.");
        }
    }
}

TEST(ProjectVersions, SettingsMustBeSmallObjects)
{
    // Absent settings and a JSON null both come back as no value, while an empty object is kept as
    // an object.
    EXPECT_FALSE(check_version_settings(std::nullopt));
    EXPECT_FALSE(check_version_settings(Document(nullptr)));
    EXPECT_EQ(check_version_settings(Document::object()), Document::object());
    // {"a":"..."} is 8 bytes around the text.
    auto sized = [](size_t bytes) { return Document { { "a", std::string(bytes - 8, 'x') } }; };
    EXPECT_EQ(check_version_settings(sized(16384)), sized(16384));
    for (auto bad : { sized(16385), Document::array(), Document("text"), Document(true), Document(3) })
        EXPECT_THROW(check_version_settings(bad), AppError) << bad.dump().substr(0, 20);
    // The loop above already requires an array to throw, so this block only fixes the wording.
    try {
        check_version_settings(Document::array());
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "Invalid version settings");
    }
}

TEST(ProjectVersions, SyncBlockSendsVersionsWithObjectEditStates)
{
    Project project;
    // A project with neither versions nor version settings yields no block at all, but a main
    // version name alone is enough to produce one, with main as the default id.
    EXPECT_FALSE(build_sync_versions(project));

    project.main_version_name = "Full";
    EXPECT_EQ(tovrenic::core::to_compact_json(*build_sync_versions(project)),
        R"({"versions":[],"defaultVersionId":"main","mainVersionName":"Full"})");

    project.main_version_name.reset();
    project.default_version_id = "v-nothing1";
    // Only the first version is sent: the second has no edit state and the third has an array
    // instead of an object.
    project.versions = { version("v-abc123", Document { { "version", 3 }, { "tracks", Document::array() } }),
        version("v-noedit1"), version("v-array01", Document::array()) };
    project.versions[0].title = "Title";
    project.versions[0].web_revision = 7;
    project.versions[0].zoom_effects = { Document { { "id", "z" } } };
    project.versions[0].caption_style = Document::object();
    // The web revision 7 is sent as baseRevision, and the empty caption style is left out. The
    // default id goes through unchanged although it matches none of the versions.
    EXPECT_EQ(tovrenic::core::to_compact_json(*build_sync_versions(project)),
        R"({"versions":[{"versionId":"v-abc123","name":"Name v-abc123","kind":"version","order":1,)"
        R"("editState":{"tracks":[],"version":3},"zoomEffects":[{"id":"z"}],"title":"Title","baseRevision":7}],)"
        R"("defaultVersionId":"v-nothing1"})");
}

TEST(ProjectVersions, VersionWithoutDefaultsIsWrittenWithAllOfThem)
{
    auto project = parse_project(
        minimal_project_text(kSampleId, R"(,"versions":[{"id":"v-abc123","name":"n","kind":"version"}])"));
    auto text = write_project_json(project);
    // Starting at the versions key keeps members written earlier in the record from satisfying the
    // search.
    auto at = text.find("\"versions\"");
    for (auto member :
        { "\"order\": 0", "\"editRevision\": 0", "\"createdAt\": 0", "\"updatedAt\": 0", "\"zoomEffects\": []" })
        EXPECT_NE(text.find(member, at), std::string::npos) << member;
}
