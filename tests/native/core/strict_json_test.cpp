/*
 * Checks the limits and rules of the JSON readers: nesting depth, text size, repeated keys and the
 * memory budget. A table of readers lets one test body run against both read_json_node and
 * read_json_value, and refusal turns an outcome into a string, either the error's message or
 * "read", so success and failure compare in the same way. Tests that look at the resulting value
 * call read_json_value or parse_json_value directly.
 */
#include "core/strict_json.h"
#include "deep_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tovrenic::core;

namespace {

std::string nested(size_t depth, const std::string& shape)
{
    return tovrenic::test_json::deep_json(depth, shape);
}

struct Reader {
    const char* name;
    std::function<void(std::string_view, const JsonReadOptions&)> read;
};

const Reader kReaders[] = {
    { "node", [](std::string_view text, const JsonReadOptions& options) { (void)read_json_node(text, options); } },
    { "value", [](std::string_view text, const JsonReadOptions& options) { (void)read_json_value(text, options); } },
};

// Only JsonReadError is caught, so an exception of another type escapes and fails the test instead
// of passing for a refusal. The parsed result is dropped.
std::string refusal(const Reader& reader, std::string_view text, const JsonReadOptions& options = {})
{
    try {
        reader.read(text, options);
    } catch (const JsonReadError& error) {
        return error.what();
    }
    return "read";
}

}

TEST(BoundedJson, RefusesAMillionDeepDocumentOfEveryShapeWithoutFailing)
{
    for (const auto& reader : kReaders) {
        for (std::string shape : { "arrays", "objects", "mixed" }) {
            SCOPED_TRACE(std::string(reader.name) + " " + shape);
            EXPECT_EQ(refusal(reader, nested(1'000'000, shape)), "recursion limit exceeded");
            // Unclosed, as a cut reply would be.
            auto cut = nested(1'000'000, shape);
            // Half the text still opens far more levels than the limit, so the depth error must
            // come before the missing end is noticed.
            cut.resize(cut.size() / 2);
            EXPECT_EQ(refusal(reader, cut), "recursion limit exceeded");
        }
    }
}

TEST(BoundedJson, ReadsToTheDepthLimitAndNoFurther)
{
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        EXPECT_EQ(refusal(reader, nested(kMaxJsonDepth, "mixed")), "read");
        EXPECT_EQ(refusal(reader, nested(kMaxJsonDepth + 1, "mixed")), "recursion limit exceeded");
        // With a limit of 2, the number inside two arrays adds no level, while an array inside an
        // object inside an array is a third level even when empty.
        JsonReadOptions shallow { .max_depth = 2 };
        EXPECT_EQ(refusal(reader, "[[1]]", shallow), "read");
        EXPECT_EQ(refusal(reader, "[{\"a\":[]}]", shallow), "recursion limit exceeded");
    }
}

TEST(BoundedJson, RefusesATextPastTheSizeLimitBeforeReadingIt)
{
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        JsonReadOptions small { .max_bytes = 2048 };
        // 2,046 letters and two quotes make exactly 2,048 bytes, which the limit admits; one
        // trailing space makes 2,049 and is refused.
        std::string fits = "\"" + std::string(2046, 'x') + "\"";
        EXPECT_EQ(refusal(reader, fits, small), "read");
        EXPECT_EQ(refusal(reader, fits + " ", small), "the JSON text is longer than 2 KiB");
        // Refused by its length even where the text would not parse at all.
        EXPECT_EQ(refusal(reader, std::string(3000, '['), small), "the JSON text is longer than 2 KiB");
    }
    EXPECT_EQ(refusal(kReaders[1], std::string(kMaxJsonBytes + 1, ' ')),
        "the JSON text is longer than " + std::to_string(kMaxJsonBytes / (1024 * 1024)) + " MiB");
}

TEST(BoundedJson, ValueKeepsMembersInTheirOrderAndARepeatedKeyItsLaterValue)
{
    auto value = read_json_value(R"({"b":1,"a":{"y":[1,2.5,"s",null,true],"x":-3},"b":2})");
    // The repeated "b" stays where it first stood, ahead of "a", but holds the later 2.
    EXPECT_EQ(to_compact_json(value), R"({"b":2,"a":{"y":[1,2.5,"s",null,true],"x":-3}})");
    EXPECT_EQ(read_json_value("\xEF\xBB\xBF [1] "), Json::array({ 1 }));

    JsonReadOptions refuse { .duplicates = DuplicateKeys::Refuse };
    // Repeats are judged per object: "a" in the outer object and "a" in the inner one do not
    // clash.
    EXPECT_EQ(refusal(kReaders[1], R"({"a":1,"b":{"a":2}})", refuse), "read");
    EXPECT_EQ(refusal(kReaders[1], R"({"a":1,"b":2,"a":3})", refuse), "duplicate field `a`");
}

TEST(BoundedJson, ParseAnswersNothingForWhatIsRefused)
{
    for (std::string text : { "", "{", "[1,]", "1 2", "{\"a\" 1}", "nan", "\"\\ud800\"" })
        EXPECT_FALSE(parse_json_value(text).has_value()) << text;
    EXPECT_FALSE(parse_json_value(nested(200, "objects")).has_value());
    EXPECT_EQ(parse_json_value(" {\"a\":null} "), Json({ { "a", nullptr } }));
}

TEST(BoundedJson, TakesWhatItBuildsFromItsBudgetAndGivesItBackWhenDone)
{
    // A megabyte of small values costs far more held than written.
    std::string many = "[";
    // 250,000 elements of four bytes, the opening bracket and the closing "0]" come to 1,000,003
    // bytes of text.
    for (int i = 0; i < 250'000; ++i)
        many += "[0],";
    many += "0]";
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ByteBudget roomy(256ull * 1024 * 1024);
        JsonReadOptions options { .budget = &roomy };
        EXPECT_EQ(refusal(reader, many, options), "read");
        EXPECT_EQ(roomy.in_use(), 0u);

        ByteBudget tight(4 * 1024 * 1024);
        options.budget = &tight;
        // These 1,024 bytes play the part of another reader's share: exactly that much must still
        // be in use after the refusal, so a failed read returns what it took and no more.
        ASSERT_TRUE(tight.take(1024));
        std::string text = refusal(reader, many, options);
        EXPECT_EQ(text, "the JSON text is too large to read while other replies are read");
        EXPECT_EQ(tight.in_use(), 1024u);
        try {
            reader.read(many, options);
        } catch (const JsonReadError& error) {
            EXPECT_EQ(error.limit(), JsonReadError::Limit::Size);
        }
    }
}
