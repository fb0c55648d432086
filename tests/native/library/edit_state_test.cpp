/*
 * Checks when an edit state counts as current and how older ones are upgraded. One test runs each
 * .input.json fixture through normalize_edit_state and compares it with the .expected.json of the
 * same stem, and the others settle the edge cases with short inline documents.
 */
#include "core/json.h"
#include "library/edit_state.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;

namespace {

// Sorted keys, two-space indent, one final line feed: the form the fixtures are written in.
std::string canonical(const Document& value)
{
    return value.dump(2, ' ', false) + "\n";
}

}

TEST(EditState, UpgradesEveryFixtureToItsExpectedText)
{
    size_t cases = 0;
    for (auto& entry : std::filesystem::directory_iterator(fixture_path("edit-state"))) {
        auto name = entry.path().filename().string();
        if (!name.ends_with(".input.json"))
            continue;
        auto stem = name.substr(0, name.size() - std::string(".input.json").size());
        auto input = Document::parse(read_text(entry.path()));
        auto before = input;
        auto stored = normalize_edit_state(input);
        EXPECT_EQ(canonical(stored), read_text(fixture_path("edit-state/" + stem + ".expected.json"))) << stem;
        EXPECT_EQ(input, before) << stem;
        // Input that is not an object has no current form to reach, so the check applies to
        // objects only.
        EXPECT_TRUE(!stored.is_object() || is_current_edit_state(stored)) << stem;
        ++cases;
    }
    // Without this floor an empty fixture folder would pass, as the loop would have compared
    // nothing.
    EXPECT_GE(cases, 10u);
}

TEST(EditState, CurrentMeansTheUnsignedIntegerThreeAndATracksArray)
{
    struct Case {
        const char* text;
        bool current;
    };
    // The parser keeps number kinds apart: 3 is unsigned, -3 is signed, and 3.0 and 3e0 are
    // floats, so the last two are not current although they equal 3.
    for (auto [text, current] : { Case { R"({"version":3,"tracks":[]})", true }, Case { R"({"version":3})", false },
             Case { R"({"version":3.0,"tracks":[]})", false }, Case { R"({"version":3e0,"tracks":[]})", false },
             Case { R"({"version":-3,"tracks":[]})", false }, Case { R"({"version":3,"tracks":{}})", false },
             Case { R"({"version":2,"tracks":[]})", false }, Case { "null", false }, Case { "[]", false } }) {
        auto value = Document::parse(text);
        EXPECT_EQ(is_current_edit_state(value), current) << text;
        // Migration answers a value only for an object that is not current yet; null and [] give
        // none.
        EXPECT_EQ(migrate_edit_state(value).has_value(), value.is_object() && !current) << text;
    }
}

TEST(EditState, FloatVersionIsUpgradedAndLosesItsOldTracks)
{
    // As 3.0 is not current, the tracks are built anew and "mine" is lost, while trim is carried
    // over.
    auto upgraded = migrate_edit_state(Document::parse(R"({"version":3.0,"tracks":[{"id":"mine"}],"trim":1})"));
    ASSERT_TRUE(upgraded);
    EXPECT_TRUE((*upgraded)["version"].is_number_unsigned());
    EXPECT_EQ((*upgraded)["tracks"].size(), 9u);
    EXPECT_EQ((*upgraded)["tracks"][0], (Document { { "id", "video" }, { "type", "video" } }));
    EXPECT_EQ((*upgraded)["trim"], 1);
}
