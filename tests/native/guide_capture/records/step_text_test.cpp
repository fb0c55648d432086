#include "guide_capture/capture_session.h"

#include <gtest/gtest.h>

namespace tovrenic::guide_capture {
namespace {

using screenshots::RecognizedLine;

// A line whose box spans [left, left + width) x [top, top + height) of a 1000 x 1000 shot.
RecognizedLine line(std::string text, double left, double top, double width = 100, double height = 20,
    float confidence = 0.9f)
{
    RecognizedLine result;
    result.text = std::move(text);
    result.box = { left / 1000, top / 1000, width / 1000, height / 1000 };
    result.confidence = confidence;
    return result;
}

std::optional<std::string> label_at(const std::vector<RecognizedLine>& lines, double x, double y)
{
    return label_near_click(lines, Point { x / 1000, y / 1000 }, 1000, 1000);
}

TEST(StepText, TheNearestConfidentShortLineNamesTheStep)
{
    struct Case {
        const char* name;
        std::vector<RecognizedLine> lines;
        double x;
        double y;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "inside the box", { line("Far", 500, 500), line("Open file:", 100, 100) }, 150, 110, "Open file" },
        { "equal distances keep the earlier line",
            { line("First", 100, 100), line("Second", 100, 100) }, 150, 110, "First" },
        { "exactly 36 pixels away", { line("Edge", 100, 100) }, 236, 110, "Edge" },
        { "36.5 pixels away", { line("Edge", 100, 100) }, 236.5, 110, std::nullopt },
        { "seven words", { line("one two three four five six seven", 100, 100) }, 150, 110, std::nullopt },
        { "six words", { line("one two three four five six", 100, 100) }, 150, 110, "one two three four five six" },
        { "low confidence", { line("Blurred", 100, 100, 100, 20, 0.39f) }, 150, 110, std::nullopt },
        { "punctuation only", { line("...", 100, 100) }, 150, 110, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_at(c.lines, c.x, c.y), c.expected) << c.name;
    EXPECT_FALSE(label_near_click({ line("Edge", 100, 100) }, Point { 0.1, 0.1 }, 0, 1000));
}

TEST(StepText, LinesAreStoredInPicturePixels)
{
    RecognizedLine spaced;
    spaced.text = " Save ";
    spaced.box = { 0.123456, 0.5, 0.25, 0.125 };
    spaced.words.push_back({ { 0.2, 0.5, 0.1, 0.1 }, 1, 5 });
    RecognizedLine blank;
    blank.text = "   ";
    auto mapped = map_ocr_lines({ spaced, blank }, 1000, 200);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].text, " Save ");
    EXPECT_EQ(mapped[0].rect, (Rect { 123.46, 100, 250, 25 }));
    ASSERT_EQ(mapped[0].words.size(), 1u);
    EXPECT_EQ(mapped[0].words[0], (OcrWord { 1, 5, { 200, 100, 100, 20 } }));
    EXPECT_EQ(map_ocr_lines({ spaced }, 0, 0)[0].rect, (Rect {}));
}

}
}
