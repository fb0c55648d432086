/*
 * Checks how titles, version titles and descriptions are trimmed, cut to length and handled when
 * blank.
 */
#include "library/titles.h"

#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;

TEST(Titles, TitleIsTrimmedThenCut)
{
    struct Case {
        std::string text;
        std::string title;
    };
    // Trimming comes before the cut, so 199 letters, a space and a b keep a trailing space at 200.
    // Length counts characters, not bytes: é and 199 letters make 201 bytes.
    std::vector<Case> cases {
        { "  Word  ", "Word" },
        { "\u3000\u00a0Demo\u2028", "Demo" },
        { std::string(300, 'a'), std::string(200, 'a') },
        { std::string(199, 'a') + " b", std::string(199, 'a') + " " },
        { std::string(250, 'a').replace(0, 2, "\xc3\xa9"), "\xc3\xa9" + std::string(199, 'a') },
    };
    for (auto& test_case : cases)
        EXPECT_EQ(normalize_title(test_case.text), test_case.title);
    for (std::string blank : { "", "   ", "\t\n\u3000" })
        EXPECT_EQ(error_of([&] { normalize_title(blank); }), "Enter a title");
}

TEST(Titles, DescriptionLosesTheWhiteSpaceItsCutLeaves)
{
    EXPECT_EQ(normalize_description("  About  "), "About");
    // The cut at 5000 ends on the space, and a second trim brings the text to 4999.
    EXPECT_EQ(normalize_description(std::string(4999, 'x') + " y"), std::string(4999, 'x'));
    EXPECT_EQ(normalize_description(std::string(6000, 'x')), std::string(5000, 'x'));
    EXPECT_FALSE(normalize_description(" \n "));
}

TEST(Titles, VersionTitleIsNothingWhenBlank)
{
    EXPECT_EQ(clean_version_title(" Take two "), "Take two");
    EXPECT_EQ(clean_version_title(std::string(250, 'x')), std::string(200, 'x'));
    EXPECT_FALSE(clean_version_title("    "));
}
