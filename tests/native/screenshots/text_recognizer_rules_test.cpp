#include "error_of.h"
#include "picture_fixtures.h"
#include "platform/sim/sim_text_recognition.h"
#include "screenshots/text_recognizer.h"

#include <gtest/gtest.h>

namespace tovrenic::screenshots {
namespace {

using platform::EngineError;
using platform::EngineFailure;
using platform::EngineLine;
using platform::EngineWord;
using platform::PictureSize;
using test_support::error_of;

class SimRecognition : public ::testing::Test {
protected:
    ~SimRecognition() override
    {
        platform::sim_text_recognition().fail_with(std::nullopt);
        platform::sim_text_recognition().script({});
    }

    TextRecognition recognize(std::vector<EngineLine> lines, uint32_t width = 200, uint32_t height = 100)
    {
        platform::EnginePage page;
        page.picture = { width, height, std::vector<uint8_t>(size_t { 4 } * width * height, 255) };
        page.lines = std::move(lines);
        platform::sim_text_recognition().script(std::move(page));
        return recognize_image_text("scripted");
    }

    test_support::PlatformKind m_platform { "sim" };
};

TEST_F(SimRecognition, KeepsOnlyLinesWithTextAndReadableWords)
{
    auto recognition = recognize({
        { "first line", { { "first", 10, 10, 40, 10 }, { "line", 60, 12, 30, 10 } } },
        { " \t\u00a0\u3000", { { "x", 0, 0, 5, 5 } } },
        { "no words", {} },
        { "last", { { "last", 100, 50, 50, 20 } } },
    });

    EXPECT_EQ(recognition.text, "first line\nlast");
    ASSERT_EQ(recognition.lines.size(), 2u);
    const auto& first = recognition.lines[0];
    EXPECT_EQ(first.box, (NormalizedRect { 0.05, 0.1, 0.4, 0.12 }));
    ASSERT_EQ(first.words.size(), 2u);
    EXPECT_EQ(first.words[1].box, (NormalizedRect { 0.3, 0.12, 0.15, 0.1 }));
    EXPECT_EQ(first.words[1].start, 6u);
    EXPECT_EQ(first.words[1].end, 10u);
    for (const auto& line : recognition.lines)
        EXPECT_EQ(line.confidence, 1.0f);
}

TEST_F(SimRecognition, LineWhoseWordsCannotBePlacedKeepsItsBoxButNoWords)
{
    auto recognition = recognize({
        { "alpha beta", { { "alpha", 0, 0, 50, 10 }, { "gamma", 100, 20, 100, 30 } } },
        { "flat words", { { "flat", 0, 0, 0, 10 }, { "words", 20, 0, 30, 0 } } },
    });

    ASSERT_EQ(recognition.lines.size(), 2u);
    EXPECT_TRUE(recognition.lines[0].words.empty());
    EXPECT_EQ(recognition.lines[0].box, (NormalizedRect { 0, 0, 1, 0.5 }));
    EXPECT_TRUE(recognition.lines[1].words.empty());
    EXPECT_EQ(recognition.lines[1].box, (NormalizedRect { 0, 0, 0.25, 0.1 }));
}

TEST_F(SimRecognition, PictureWithoutTextGivesItsQrCode)
{
    auto image = test_support::render_qr_codes({ { "code text", 0, 0 } }, 120, 120, 120);
    platform::EnginePicture picture { 120, 120, image.pixels };
    platform::sim_text_recognition().script({ picture, {} });

    auto recognition = recognize_image_text("scripted");

    EXPECT_EQ(recognition.text, "");
    EXPECT_TRUE(recognition.lines.empty());
    ASSERT_EQ(recognition.barcodes.size(), 1u);
    EXPECT_EQ(recognition.barcodes[0].payload, "code text");
}

TEST_F(SimRecognition, SizeComesFromThePngHeaderNotFromTheRecognisedPicture)
{
    platform::RgbaImage png { 300, 7, std::vector<uint8_t>(4 * 300 * 7, 255) };
    platform::sim_text_recognition().script({ { 120, 30, std::vector<uint8_t>(4 * 120 * 30, 255) }, {} }, 100);

    auto recognition = recognize_image_text(platform::encode_png(png));

    EXPECT_EQ(recognition.width, 300u);
    EXPECT_EQ(recognition.height, 7u);
    EXPECT_EQ(platform::sim_text_recognition().last_fit(), (PictureSize { 100, 25 }));
}

TEST_F(SimRecognition, EngineFailuresBecomeSentences)
{
    struct Case {
        EngineFailure failure;
        std::string message;
    };
    std::vector<Case> cases {
        { EngineFailure::no_language,
            "This computer has no text recognition language installed. Install the English data for Tesseract "
            "(tesseract-ocr-eng), then try again." },
        { EngineFailure::unreadable_image, "This image could not be read: broken header" },
        { EngineFailure::recognition_failed, "Text recognition failed: broken header" },
    };
    for (const auto& c : cases) {
        platform::sim_text_recognition().fail_with(EngineError(c.failure, "broken header"));
        EXPECT_EQ(error_of([] { recognize_image_text("bytes"); }), c.message);
    }
    EXPECT_EQ(error_of([] { recognize_image_text(""); }), "The image is empty");
}

TEST_F(SimRecognition, BlockingJobHandsBackResultAndError)
{
    platform::EnginePage page { { 10, 10, std::vector<uint8_t>(400, 255) }, { { "hi", { { "hi", 1, 1, 4, 4 } } } } };
    platform::sim_text_recognition().script(std::move(page));
    EXPECT_EQ(recognize_blocking("bytes").get().text, "hi");
    auto failed = recognize_blocking("");
    EXPECT_EQ(error_of([&] { failed.get(); }), "The image is empty");
}

TEST(RecognitionSize, ScalesTheLargerSideDownToTheMaximum)
{
    struct Case {
        PictureSize decoded;
        uint32_t max_dimension;
        PictureSize recognised;
    };
    std::vector<Case> cases {
        { { 12000, 3000 }, 10000, { 10000, 2500 } },
        { { 30000, 7 }, 10000, { 10000, 2 } },
        { { 3, 40000 }, 10000, { 1, 10000 } },
        { { 100000, 1 }, 10000, { 10000, 1 } },
        { { 10000, 10000 }, 10000, { 10000, 10000 } },
        { { 50000, 50000 }, 0, { 50000, 50000 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(recognition_size(c.decoded, c.max_dimension), c.recognised)
            << c.decoded.width << "x" << c.decoded.height;
}

TEST(WordOffsets, CountUtf16UnitsAndSearchOnwards)
{
    using Offsets = std::vector<std::pair<uint64_t, uint64_t>>;
    struct Case {
        std::string line;
        std::vector<std::string> words;
        Offsets offsets;
    };
    std::vector<std::string> many(65, "a");
    std::vector<std::string> sixty_four(64, "a");
    std::string line_of_a;
    for (int i = 0; i < 65; ++i)
        line_of_a += "a ";
    Offsets sixty_four_offsets;
    for (uint64_t i = 0; i < 64; ++i)
        sixty_four_offsets.emplace_back(2 * i, 2 * i + 1);
    std::vector<Case> cases {
        { "Hi \xF0\x9F\x98\x80 there", { "Hi", "\xF0\x9F\x98\x80", "there" }, { { 0, 2 }, { 3, 5 }, { 6, 11 } } },
        { "caf\xC3\xA9 caf\xC3\xA9", { "caf\xC3\xA9", "caf\xC3\xA9" }, { { 0, 4 }, { 5, 9 } } },
        { "to be or not to be", { "to", "be", "to" }, { { 0, 2 }, { 3, 5 }, { 13, 15 } } },
        { "one two", { "two", "one" }, {} },
        { "one two", { "one", "" }, {} },
        { "one two", { "One" }, {} },
        { line_of_a, many, {} },
        { line_of_a, sixty_four, sixty_four_offsets },
    };
    for (const auto& c : cases)
        EXPECT_EQ(word_offsets(c.line, c.words), c.offsets) << c.line;
}

}
}
