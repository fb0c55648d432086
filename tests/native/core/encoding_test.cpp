/*
 * Checks the text encodings against fixed vectors, random round trips and malformed input. The
 * encoders and decoders are called directly and share no state. A decoder answers text it cannot
 * accept with an empty optional, while the UTF-8 repair gives back a string with the broken parts
 * replaced.
 */
#include "core/encoding.h"
#include "core/random.h"

#include <gtest/gtest.h>

using namespace tovrenic::core;

TEST(Z85, EncodesTheReferenceVector)
{
    // Z85 turns four bytes into five characters, so these eight bytes give ten.
    std::vector<uint8_t> bytes { 0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B };
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, RoundTripsRandomKeys)
{
    for (int i = 0; i < 200; ++i) {
        auto bytes = random_bytes(16);
        auto text = z85_encode(bytes);
        ASSERT_TRUE(text);
        // Sixteen bytes are four blocks, and four times five is 20 characters.
        EXPECT_EQ(text->size(), 20u);
        EXPECT_EQ(z85_decode(*text), bytes);
    }
}

TEST(Z85, RefusesLengthsThatAreNotWholeBlocks)
{
    // None of these sizes is a multiple of four, and Z85 has no padding to fill a block.
    for (size_t size : { 1, 2, 3, 5, 7 })
        EXPECT_FALSE(z85_encode(std::vector<uint8_t>(size, 0))) << size;
    // Eight characters are not a multiple of five.
    EXPECT_FALSE(z85_decode("Hello"
                            "Wor"));
    // The length is right here, but the quotation mark is outside the Z85 alphabet.
    EXPECT_FALSE(z85_decode("Hell\""));
    // The character % has the value 82, and 82 * 85^4 + 82 * 85^3 is already 4,330,809,500, more
    // than the 4,294,967,295 that four bytes can hold.
    EXPECT_FALSE(z85_decode("%%%%%")) << "a block above 2^32 - 1";
}

TEST(Base64, MatchesTheStandardVectors)
{
    struct Case {
        const char* plain;
        const char* standard;
        const char* url;
    };
    for (auto [plain, standard, url] : std::initializer_list<Case> {
             { "", "", "" },
             { "f", "Zg==", "Zg" },
             { "fo", "Zm8=", "Zm8" },
             { "foo", "Zm9v", "Zm9v" },
             { "foob", "Zm9vYg==", "Zm9vYg" },
             { "fooba", "Zm9vYmE=", "Zm9vYmE" },
             { "foobar", "Zm9vYmFy", "Zm9vYmFy" },
         }) {
        EXPECT_EQ(base64_encode(as_bytes(plain)), standard);
        EXPECT_EQ(base64url_encode(as_bytes(plain)), url);
        auto decoded = base64_decode(standard);
        ASSERT_TRUE(decoded) << standard;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
        auto decoded_url = base64url_decode(url);
        ASSERT_TRUE(decoded_url) << url;
        EXPECT_EQ(std::string(decoded_url->begin(), decoded_url->end()), plain);
    }
}

TEST(Base64, UrlAlphabetDiffersFromStandard)
{
    // These 24 bits split into the six-bit values 62, 63, 62 and 63, the two places where the
    // alphabets differ.
    std::vector<uint8_t> bytes { 0xfb, 0xff, 0xbf };
    EXPECT_EQ(base64_encode(bytes), "+/+/");
    EXPECT_EQ(base64url_encode(bytes), "-_-_");
}

TEST(Base64, RefusesMalformedText)
{
    // In turn: padding cut short, a lone character, a foreign character, leftover bits that are
    // not zero, and padding with no data. In "Zh==" the h is 33, or 100001, whose low four bits
    // would be lost.
    for (const char* text : { "Zg=", "Z", "Zm9v!", "Zh==", "====" })
        EXPECT_FALSE(base64_decode(text)) << text;
    EXPECT_FALSE(base64url_decode("Zm9v+"));
}

TEST(Percent, EncodesAllButUnreserved)
{
    EXPECT_EQ(percent_encode("a b/c~d_e.f-g"), "a%20b%2Fc~d_e.f-g");
    EXPECT_EQ(percent_encode("é"), "%C3%A9");
    EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
    // A plus sign is not read as a space, as form decoding would do.
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_FALSE(percent_decode("50%"));
    EXPECT_FALSE(percent_decode("%zz"));
    EXPECT_FALSE(percent_decode("%4"));
}

TEST(ToValidUtf8, ReplacesEachBrokenRunOnce)
{
    EXPECT_EQ(to_valid_utf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
    // E2 82 is the start of a three-byte character, so the two bytes are replaced together and the
    // A after them survives.
    EXPECT_EQ(to_valid_utf8("\xE2\x82"
                            "A"),
        "\xEF\xBF\xBD"
        "A");
    // C0 can never begin a character and AF cannot stand alone, so each gets its own replacement.
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // ED A0 would begin a surrogate, which UTF-8 forbids, so the three bytes are replaced one by
    // one.
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}
