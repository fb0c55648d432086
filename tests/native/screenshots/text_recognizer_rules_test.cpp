/*
 * Checks the rules of image recognition against a scripted engine, whose exact pixel boxes make
 * exact results possible. A test scripts a page (a picture and its lines), calls a recognition
 * function with bytes that are often a mere placeholder, and compares the normalised answer. The
 * scripted engine keeps its state between calls and can be held, which freezes a text pass while
 * other threads work, so the fixture resets it after each test. The last two tests check size
 * scaling and word offsets without an engine.
 */
#include "error_of.h"
#include "picture_fixtures.h"
#include "platform/sim/sim_text_recognition.h"
#include "core/thread_pool.h"
#include "screenshots/text_recognition_commands.h"
#include "screenshots/text_recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
    // Releases the engine first, so a pass still held by a test that ended early can finish, then
    // clears the failure and the page for the next test.
    ~SimRecognition() override
    {
        platform::sim_text_recognition().release();
        platform::sim_text_recognition().fail_with(std::nullopt);
        platform::sim_text_recognition().script({});
    }

    // The bytes "scripted" are no picture; the engine answers with the page it was given. In the
    // default 200 by 100 picture, x and width are divided by 200, y and height by 100.
    TextRecognition recognize(std::vector<EngineLine> lines, uint32_t width = 200, uint32_t height = 100)
    {
        platform::EnginePage page;
        page.picture = { width, height, std::vector<uint8_t>(size_t { 4 } * width * height, 255) };
        page.lines = std::move(lines);
        platform::sim_text_recognition().script(std::move(page));
        return recognize_image_text("scripted");
    }

    // The destructor body runs before this member is destroyed, so the engine is reset while the
    // platform kind is still in place.
    test_support::PlatformKind m_platform { "sim" };
};

TEST_F(SimRecognition, KeepsOnlyLinesWithTextAndReadableWords)
{
    // The second line has a word, but its text is nothing but white space, Unicode spaces
    // included; the third has text but no words. Both are missing from the joined text as well as
    // from the list.
    auto recognition = recognize({
        { "first line", { { "first", 10, 10, 40, 10 }, { "line", 60, 12, 30, 10 } } },
        { " \t\u00a0\u3000", { { "x", 0, 0, 5, 5 } } },
        { "no words", {} },
        { "last", { { "last", 100, 50, 50, 20 } } },
    });

    EXPECT_EQ(recognition.text, "first line\nlast");
    ASSERT_EQ(recognition.lines.size(), 2u);
    const auto& first = recognition.lines[0];
    // The line's box is the union of its words: x runs from 10 to 90 and y from 10 to 22, so the
    // width is 80 / 200 = 0.4 and the height 12 / 100 = 0.12.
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
    // "gamma" does not occur in the first line's text, which costs the line its word "alpha" too.
    // The second line's words do occur, but one box has no width and the other no height.
    auto recognition = recognize({
        { "alpha beta", { { "alpha", 0, 0, 50, 10 }, { "gamma", 100, 20, 100, 30 } } },
        { "flat words", { { "flat", 0, 0, 0, 10 }, { "words", 20, 0, 30, 0 } } },
    });

    ASSERT_EQ(recognition.lines.size(), 2u);
    EXPECT_TRUE(recognition.lines[0].words.empty());
    // The unplaced word still counts towards the box: x reaches 100 + 100 = 200 and y reaches 20 +
    // 30 = 50, giving 1 and 0.5.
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
    // The scripted picture is 120 by 30 and the maximum is 100, so the fit is 100 by 30 * 100 /
    // 120 = 25. The size in the result must come from neither.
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
    // The engine's detail follows the colon for the last two failures; the sentence on the missing
    // language leaves it out.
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
    // This call stands outside error_of, so the error has to travel in the future and come out at
    // get().
    auto failed = recognize_blocking("");
    EXPECT_EQ(error_of([&] { failed.get(); }), "The image is empty");
}

// Polls until the condition holds or ten seconds passed; false on time-out.
template<typename Condition>
bool eventually(Condition condition)
{
    // The condition is tested before the clock, so it runs at least once and may still succeed on
    // the last round after the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// More recognitions than the runtime has workers queue for the one engine while it is busy; another
// command on the same pool still answers, and only then does the engine go on. Were the workers
// held by the waiting callers, the later recognitions could not even start.
TEST_F(SimRecognition, WaitingRecognitionsLeaveTheWorkersToOtherCommands)
{
    platform::EnginePage page { { 10, 10, std::vector<uint8_t>(400, 255) }, { { "hi", { { "hi", 1, 1, 4, 4 } } } } };
    platform::sim_text_recognition().script(std::move(page));
    platform::sim_text_recognition().hold();
    auto& pool = core::worker_pool();
    // Two callers more than there are workers, so they cannot all start unless the waiting ones
    // give up their threads.
    size_t callers = pool.thread_count() + 2;
    std::atomic<size_t> started { 0 };
    std::vector<std::future<std::string>> texts;
    for (size_t i = 0; i < callers; ++i) {
        texts.push_back(pool.submit([&] {
            ++started;
            return recognize_bytes_off_thread("bytes").text;
        }));
    }
    bool all_waiting
        = eventually([&] { return started == callers && platform::sim_text_recognition().held_passes() == 1; });
    auto answered = pool.submit([] { return 7; });
    // The bounded wait turns a blocked pool into a failed check instead of a hang.
    bool other_answered = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    platform::sim_text_recognition().release();

    // These checks do not end the test, so the loop below still collects each result before the
    // counter that the jobs refer to goes out of scope.
    EXPECT_TRUE(all_waiting) << started << " of " << callers << " callers started";
    EXPECT_TRUE(other_answered);
    for (auto& text : texts)
        EXPECT_EQ(text.get(), "hi");
}

// Pictures are decoded on a few threads kept for that, whichever pool threads ask and however
// many ask at once: spread over the callers' (and ever new) pool threads, each of those threads
// would keep the memory of the pictures it held.
TEST_F(SimRecognition, PicturesAreDecodedOnAFewLastingThreads)
{
    platform::EnginePage page { { 10, 10, std::vector<uint8_t>(400, 255) }, { { "hi", { { "hi", 1, 1, 4, 4 } } } } };
    platform::sim_text_recognition().script(std::move(page));
    // Over several rounds, threads that each decoded a picture would add up, while lasting ones
    // keep the count where it was.
    for (int round = 0; round < 3; ++round) {
        // While the engine is held, every caller waits at once, so the pools start stand-ins.
        platform::sim_text_recognition().hold();
        std::vector<std::future<std::string>> texts;
        for (size_t i = 0; i < core::worker_pool().thread_count() + 2; ++i) {
            texts.push_back(core::worker_pool().submit([] { return recognize_bytes_off_thread("bytes").text; }));
            texts.push_back(core::blocking_pool().submit([] { return recognize_image_text("bytes").text; }));
            texts.push_back(
                core::worker_pool().submit([] { return std::to_string(read_image_qr_codes("bytes").size()); }));
        }
        EXPECT_TRUE(eventually([] { return platform::sim_text_recognition().held_passes() == 1; }));
        platform::sim_text_recognition().release();
        // Jobs are added in threes, so i % 3 == 2 picks the QR reader, which finds 0 codes in the
        // white picture.
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i].get(), i % 3 == 2 ? "0" : "hi");
    }
    EXPECT_LE(platform::sim_text_recognition().decoding_threads(), 2u);
}

// A picture that holds nothing but a code is answered from the code alone: the text pass, which
// would only read the modules as letters, is not waited for.
TEST_F(SimRecognition, CodeAloneIsAnsweredWithoutWaitingForTheTextPass)
{
    auto image = test_support::render_qr_codes({ { "https://example.com/only", 20, 20 } }, 160, 200, 200);
    platform::sim_text_recognition().script(
        { { 200, 200, image.pixels }, { { "l1 ll", { { "l1", 40, 40, 60, 20 }, { "ll", 110, 40, 40, 20 } } } } });
    platform::sim_text_recognition().hold();
    auto passes = platform::sim_text_recognition().passes();

    auto codes = std::async(std::launch::async, [] { return read_image_qr_codes("code"); });
    auto whole = std::async(std::launch::async, [] { return recognize_image_text("code"); });
    bool codes_ready = codes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    bool whole_ready = whole.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // This has to come before the first ASSERT. A failed one leaves the function, and the futures
    // of std::async then wait for their tasks in their destructors, before the fixture gets to
    // release the engine.
    platform::sim_text_recognition().release();

    ASSERT_TRUE(codes_ready);
    ASSERT_TRUE(whole_ready);
    ASSERT_EQ(codes.get().size(), 1u);
    auto recognition = whole.get();
    ASSERT_EQ(recognition.barcodes.size(), 1u);
    EXPECT_EQ(recognition.barcodes[0].payload, "https://example.com/only");
    EXPECT_TRUE(recognition.lines.empty());
    EXPECT_EQ(recognition.text, "");
    // Reading the codes alone never asks the engine for text; the whole recognition's pass is stopped.
    EXPECT_LE(platform::sim_text_recognition().passes(), passes + 1);
}

// On a computer without a recognition language, a picture of codes alone is answered with the
// sentence that says so, as every other picture is.
TEST_F(SimRecognition, CodeAloneWithoutALanguageSaysTheLanguageIsMissing)
{
    auto image = test_support::render_qr_codes({ { "https://example.com/only", 20, 20 } }, 160, 200, 200);
    platform::sim_text_recognition().script({ { 200, 200, image.pixels }, {} });
    // The scripted detail is not part of the expected sentence. A code that could be answered
    // without text must not hide this failure.
    platform::sim_text_recognition().fail_with(EngineError(EngineFailure::no_language, "no language data"));
    EXPECT_EQ(error_of([] { recognize_image_text("code"); }),
        "This computer has no text recognition language installed. Install the English data for Tesseract "
        "(tesseract-ocr-eng), then try again.");
}

// Beside text the codes are read while the text pass runs, and the text is still waited for; a
// line that lies inside the code (its modules read as letters) is left out.
TEST_F(SimRecognition, CodeBesideTextKeepsTheTextButNoLineInsideTheCode)
{
    auto image = test_support::render_qr_codes({ { "https://example.com/beside", 200, 20 } }, 160, 400, 200);
    // Blackens x 20 to 119 and y 60 to 79, where the words of "Order now" lie, so the picture
    // holds more than its code. Alpha, the fourth byte, stays as it is.
    for (uint32_t y = 60; y < 80; ++y) {
        for (uint32_t x = 20; x < 120; ++x)
            std::fill_n(image.pixels.begin() + 4 * (y * 400 + x), 3, uint8_t(0));
    }
    // "l1 ll" spans x 230 to 320 and y 60 to 80, inside the code drawn at x 200 to 360 and y 20 to
    // 180; "Order now" ends at x 120, left of it.
    platform::sim_text_recognition().script({ { 400, 200, image.pixels },
        {
            { "Order now", { { "Order", 20, 60, 50, 20 }, { "now", 80, 60, 40, 20 } } },
            { "l1 ll", { { "l1", 230, 60, 40, 20 }, { "ll", 280, 60, 40, 20 } } },
        } });

    auto recognition = recognize_image_text("page");

    EXPECT_EQ(recognition.text, "Order now");
    ASSERT_EQ(recognition.barcodes.size(), 1u);
    EXPECT_EQ(recognition.barcodes[0].payload, "https://example.com/beside");
}

TEST(RecognitionSize, ScalesTheLargerSideDownToTheMaximum)
{
    struct Case {
        PictureSize decoded;
        uint32_t max_dimension;
        PictureSize recognised;
    };
    // Both sides shrink by one factor: 3000 * 10000 / 12000 = 2500, and 7 / 3 comes to 2. A side
    // does not drop to 0 (1 / 10 gives 1), a size at the maximum is kept, and a maximum of 0 means
    // no limit.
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
    // The same line is tried with 64 words, which are still placed, and with 65, which are not.
    std::vector<std::string> many(65, "a");
    std::vector<std::string> sixty_four(64, "a");
    std::string line_of_a;
    for (int i = 0; i < 65; ++i)
        line_of_a += "a ";
    Offsets sixty_four_offsets;
    for (uint64_t i = 0; i < 64; ++i)
        sixty_four_offsets.emplace_back(2 * i, 2 * i + 1);
    // The emoji takes four UTF-8 bytes but two UTF-16 units, so it spans 3 to 5. The search goes
    // on from the last match, so the second "to" is found at 13 and not at 0. A single word that
    // is out of order, empty or in another case empties the whole answer.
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
