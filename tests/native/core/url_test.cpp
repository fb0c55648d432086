/*
 * Compares URL parsing, serialising and form encoding with a JSON table of expected results, then
 * checks single parts of a parsed URL with cases written out here. The table is read from the
 * source tree through TOVRENIC_SOURCE_DIR, so the tests need that folder at run time. A parsed
 * address must also survive being serialised and parsed again, which guards against output that
 * would change its meaning on the next reading.
 */
#include "core/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace tovrenic::core;

namespace {

// The same table the page-side test checks against Node's URL and URLSearchParams.
nlohmann::json url_table()
{
    std::ifstream in(std::string(TOVRENIC_SOURCE_DIR) + "/tests/support/fixtures/url-cases.json");
    return nlohmann::json::parse(in);
}

}

TEST(Url, ParsesAndSerialisesEveryAddressOfTheSharedTableAsNodeDoes)
{
    auto table = url_table();
    // Without a minimum count, an emptied table would let the loop below pass without checking
    // anything.
    ASSERT_GE(table["urls"].size(), 60u);
    for (const auto& row : table["urls"]) {
        auto input = row["input"].get<std::string>();
        SCOPED_TRACE("input: " + input + (row.contains("base") ? " base: " + row["base"].get<std::string>() : ""));
        std::optional<Url> base;
        if (row.contains("base")) {
            base = parse_url(row["base"].get<std::string>());
            ASSERT_TRUE(base);
        }
        auto url = parse_url(input, base ? &*base : nullptr);
        if (row.value("failure", false)) {
            // The streamed message is evaluated only when the expectation fails, which means url
            // holds a value, so reading href here never touches an empty optional.
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), row["href"].get<std::string>());
        EXPECT_EQ(url->origin(), row["origin"].get<std::string>());
        // A serialised URL reads back as itself.
        auto again = parse_url(url->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(Url, EncodesAndDecodesTheFormsOfTheSharedTableAsNodeDoes)
{
    for (const auto& row : url_table()["forms"]) {
        auto text = row["text"].get<std::string>();
        SCOPED_TRACE(text);
        auto pairs = row["pairs"].get<std::vector<std::pair<std::string, std::string>>>();
        // Different texts can decode to the same pairs, so text and encoder output are compared
        // only for rows marked encodeOnly; the other rows compare decoding. The round trip is
        // asked of both kinds.
        EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);
        if (row.value("encodeOnly", false))
            EXPECT_EQ(form_urlencode(pairs), text);
        else
            EXPECT_EQ(form_urldecode(text), pairs);
    }
}

struct PartsCase {
    std::string input;
    HostKind kind;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::string path;
    bool validation_error;
};

TEST(Url, ExposesHostKindPortPathAndWhetherTheInputWasClean)
{
    // In "0x7f.1", 0x7f is 127 and the last part fills the remaining three bytes, giving
    // 127.0.0.1. The last column is true for input that parses but is not well formed, such as a
    // surplus slash, a user name, a bare space or a broken escape.
    const PartsCase cases[] = {
        { "https://Example.COM/a?b#c", HostKind::Domain, "example.com", std::nullopt, "/a", false },
        { "http://0x7f.1:8080/", HostKind::Ipv4, "127.0.0.1", 8080, "/", true },
        { "http://127.0.0.1/", HostKind::Ipv4, "127.0.0.1", std::nullopt, "/", false },
        { "http://[::1]/", HostKind::Ipv6, "[::1]", std::nullopt, "/", false },
        { "https:///a.png", HostKind::Domain, "a.png", std::nullopt, "/", true },
        { "https://user@example.com/", HostKind::Domain, "example.com", std::nullopt, "/", true },
        { "https://example.com/a b", HostKind::Domain, "example.com", std::nullopt, "/a%20b", true },
        { "https://example.com/%zz", HostKind::Domain, "example.com", std::nullopt, "/%zz", true },
        { " https://example.com/", HostKind::Domain, "example.com", std::nullopt, "/", true },
        { "file:///tmp/x", HostKind::Empty, "", std::nullopt, "/tmp/x", false },
        { "tovrenic://open/p", HostKind::Opaque, "open", std::nullopt, "/p", false },
        { "tovrenic:x/y", HostKind::None, std::nullopt, std::nullopt, "x/y", false },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        auto url = parse_url(test.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host_kind, test.kind);
        EXPECT_EQ(url->host, test.host);
        EXPECT_EQ(url->port, test.port);
        EXPECT_EQ(url->path, test.path);
        EXPECT_EQ(url->had_validation_error, test.validation_error);
    }
    EXPECT_TRUE(parse_url("tovrenic:x/y")->opaque_path);
}

TEST(Url, PercentDecodingKeepsMalformedEscapes)
{
    // Neither "%zz" nor the cut-off "%4" has two hex digits, so both stay as written. A plus also
    // stays a plus here, unlike in form decoding.
    EXPECT_EQ(url_percent_decode("a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(url_percent_decode("%C3%A9+"), "\xC3\xA9+");
}

TEST(Percent, FormDecodingSplitsPairs)
{
    // A plus must become a space before escapes are decoded, or "%2B" would end up as a space too.
    // The gap between "&&" gives no pair, while "flag" without "=" gives an empty value.
    auto pairs = form_urldecode("code=a%2Bb&state=x+y&flag&&empty=&bad=%zz");
    std::vector<std::pair<std::string, std::string>> expected {
        { "code", "a+b" },
        { "state", "x y" },
        { "flag", "" },
        { "empty", "" },
        { "bad", "%zz" },
    };
    EXPECT_EQ(pairs, expected);
}
