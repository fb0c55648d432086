/*
 * Pins how the text helpers treat ASCII and Unicode input: the id check, white space trimming,
 * cutting by character count and splitting into words. Several inputs hold multi-byte or
 * incomplete UTF-8, so code that counted bytes in place of characters would fail here.
 */
#include "core/text.h"

#include <gtest/gtest.h>

using namespace tovrenic::core;

TEST(Text, ACloudIdIsOneToSixtyFourAsciiLettersAndDigits)
{
    EXPECT_FALSE(is_cloud_id(""));
    EXPECT_TRUE(is_cloud_id(std::string(64, 'a')));
    EXPECT_FALSE(is_cloud_id(std::string(65, 'a')));
    EXPECT_FALSE(is_cloud_id("a_b"));
    EXPECT_FALSE(is_cloud_id("a-b"));
    // The accented letter is two bytes above 0x7F, so it is not an ASCII letter.
    EXPECT_FALSE(is_cloud_id("caf\xc3\xa9"));
    EXPECT_TRUE(is_cloud_id("AbC019xyZ"));
}

struct TrimCase {
    std::string text;
    std::string trimmed;
    std::string trailing_trimmed;
};

TEST(Text, TrimsEveryUnicodeWhiteSpaceCharacterButNothingElse)
{
    const TrimCase cases[] = {
        { " \t\n\v\f\r a b \r\n", "a b", " \t\n\v\f\r a b" },
        { "\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x",
            "\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x" },
        // Zero-width space and the byte order mark are not white space.
        { "\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff" },
        // A stray byte is a character of its own, never white space.
        { " \xff ", "\xff", " \xff" },
        { " \u3000 ", "", "" },
        { "", "", "" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(trim_white_space(test.text), test.trimmed);
        EXPECT_EQ(trim_trailing_white_space(test.text), test.trailing_trimmed);
    }
}

TEST(Text, CutsAndSplitsByCharacterNeverInsideOne)
{
    // The accented letter takes two bytes, so these two characters are three bytes long.
    EXPECT_EQ(cut_to_characters("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(cut_to_characters("\U0001F600\U0001F600", 1), "\U0001F600");
    EXPECT_EQ(cut_to_characters("ab", 5), "ab");
    // A three-byte sequence without its last byte counts byte by byte, so one character is just
    // the first byte.
    EXPECT_EQ(cut_to_characters("\xe2\x82", 1), "\xe2");
    std::vector<std::string_view> pieces { "one", "two", "three" };
    // Runs of white space give no empty pieces, and the no-break space separates words too.
    EXPECT_EQ(split_at_white_space("\u3000one  two\u00a0three\n"), pieces);
    EXPECT_TRUE(split_at_white_space(" \u2029 ").empty());
}
