/*
 * Checks speech recognition at two levels. The fixture writes a tiny whisper model to disk and
 * runs it through run_whisper on a generated tone, to test the results, the cached model context
 * and the error paths. The plain tests call the later steps directly with small made-up inputs:
 * joining tokens into words, spotting annotations, moving word edges by sound energy and wording
 * whisper's errors.
 */
#include "transcription/recognizer.h"

#include "tiny_whisper_model.h"
#include "transcription/transcriber.h"
#include "transcription_test_support.h"

#include <cmath>

namespace tovrenic::transcription::testing {

namespace {

using test_support::write_tiny_whisper_model;

class RecognizerTest : public TranscriptionTest {
protected:
    void SetUp() override
    {
        TranscriptionTest::SetUp();
        fs::create_directories(models_dir());
        write_tiny_whisper_model(model_path());
        m_transcriber = load_transcriber(options());
    }

    fs::path model_path() const { return models_dir() / "tiny.bin"; }

    // 1.05 s of a 440 Hz tone: one recognition window.
    static std::vector<float> tone()
    {
        // At 16,000 samples a second, 16,800 samples last 1.05 s.
        std::vector<float> samples(16'800);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(i) / 16'000.0));
        return samples;
    }

    // The id and the path are independent here: whatever the id, the same tiny file is loaded. The
    // progress callback stores into the fixture, so a request must not outlive it.
    RecognitionRequest request(std::string model_id = "base")
    {
        RecognitionRequest request;
        request.model_id = std::move(model_id);
        request.model_path = model_path();
        request.samples = tone();
        request.cancel = std::make_shared<std::atomic<bool>>(false);
        request.progress = [this](int percentage) { m_progress.push_back(percentage); };
        return request;
    }

    std::shared_ptr<Transcriber> m_transcriber;
    std::vector<int> m_progress;
};

TEST_F(RecognizerTest, RunsTheModelIntoSegmentsWordsAndLanguage)
{
    auto result = run_whisper(*m_transcriber, request());

    ASSERT_EQ(result.segments.size(), 1u);
    const auto& segment = result.segments[0];
    EXPECT_EQ(segment.text, "Hello world");
    EXPECT_LT(segment.start, segment.end);
    // The tone ends at 1050 ms, which leaves 50 ms for rounding.
    EXPECT_LE(segment.end, 1100u);
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0].text, "Hello");
    EXPECT_EQ(result.words[1].text, "world");
    // Words must lie inside their segment, and the check after the loop forbids the first to
    // overlap the second.
    for (const auto& word : result.words) {
        EXPECT_GE(word.start, segment.start);
        EXPECT_LE(word.start, word.end);
        EXPECT_LE(word.end, segment.end);
    }
    EXPECT_LE(result.words[0].end, result.words[1].start);
    EXPECT_EQ(result.language, "en");
    ASSERT_FALSE(m_progress.empty());
    EXPECT_EQ(m_progress.front(), 0);
}

TEST_F(RecognizerTest, KeepsTheModelLoadedUntilAnotherModelIsUsed)
{
    run_whisper(*m_transcriber, request("base"));
    auto first = m_transcriber->context_cache()->second;
    // A weak pointer watches the context without keeping it alive. The strong one is dropped at
    // once, or the context could never expire below.
    std::weak_ptr<RecognizerContext> first_alive = first;
    first.reset();

    run_whisper(*m_transcriber, request("base"));
    EXPECT_EQ(m_transcriber->context_cache()->second, first_alive.lock());

    // The file is the same as before, so the new id alone makes the cache drop the old context.
    run_whisper(*m_transcriber, request("small"));
    EXPECT_EQ(m_transcriber->context_cache()->first, "small");
    EXPECT_TRUE(first_alive.expired());
}

TEST_F(RecognizerTest, AModelThatDoesNotLoadLeavesTheCacheEmptyAndIsTriedAgain)
{
    auto broken = models_dir() / "broken.bin";
    write_text(broken, "not a model");
    auto attempt = request();
    attempt.model_path = broken;

    EXPECT_EQ(error_of([&] { run_whisper(*m_transcriber, std::move(attempt)); }),
        "Could not load the transcription model: Failed to create a new whisper context.");
    EXPECT_FALSE(m_transcriber->context_cache().has_value());

    // The same id "base" with a good path now works, so the failed load was not remembered under
    // that id.
    EXPECT_EQ(run_whisper(*m_transcriber, request()).segments.size(), 1u);
}

TEST_F(RecognizerTest, RefusesEmptyAudioAndStopsWhenCancelled)
{
    auto empty = request();
    empty.samples.clear();
    EXPECT_EQ(
        error_of([&] { run_whisper(*m_transcriber, std::move(empty)); }), "This video has no audio to transcribe.");

    auto cancelled = request();
    // The flag is set before the run starts, so the run has to notice it without any progress
    // having been made.
    cancelled.cancel->store(true);
    EXPECT_EQ(error_of([&] { run_whisper(*m_transcriber, std::move(cancelled)); }), "cancelled");
}

// A leading space starts a new word, and a piece without one continues the word before. A piece
// with no letter or number joins the word before even after a space, so " Hel", "lo", " ," give
// "Hello,". A word left without any letter or number is dropped.
TEST(RecognizedTokens, JoinIntoWords)
{
    struct Case {
        const char* name;
        std::vector<RecognizedToken> tokens;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases {
        { "sub-word pieces and punctuation join the word before",
            { { " Hel", 0, 100 }, { "lo", 100, 200 }, { " ,", 200, 250 }, { " world", 300, 500 } },
            { "Hello,", "world" } },
        { "a leading hyphen word holds no letter and goes", { { "-", 0, 50 }, { " Yes", 60, 200 } }, { "Yes" } },
        { "bracketed pieces are annotations", { { " [", 0, 10 }, { "Music", 10, 20 }, { "]", 20, 30 } }, {} },
        { "blank tokens are skipped", { { " ", 0, 10 }, { " ok", 10, 20 } }, { "ok" } },
        { "letters of other scripts count", { { " été", 0, 10 }, { " 東京", 10, 20 } }, { "été", "東京" } },
        // Unicode's own tables: Roman numerals and other numbers count, Arabic punctuation does not.
        { "letter and other numbers count", { { " Ⅻ", 0, 10 }, { " ½", 10, 20 }, { " ①", 20, 30 } }, { "Ⅻ", "½", "①" } },
        { "punctuation of other scripts holds no letter", { { "،", 0, 10 }, { " ؟", 10, 20 }, { " نعم", 20, 30 } },
            { "نعم" } },
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        // The segment from 0 to 1000 contains every token time, so clamping plays no part and only
        // the texts are compared.
        for (const auto& word : join_tokens_into_words(c.tokens, 0, 1000))
            words.push_back(word.text);
        EXPECT_EQ(words, c.words) << c.name;
    }
}

TEST(RecognizedTokens, TimesAreClampedIntoTheSegment)
{
    // In a segment from 500 to 1200, 100-900 becomes 500-900. A token wholly past the end,
    // 1500-1800, shrinks to 1200-1200 but is kept.
    auto words = join_tokens_into_words({ { " early", 100, 900 }, { " late", 1500, 1800 } }, 500, 1200);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (TimedText { 500, 900, "early" }));
    EXPECT_EQ(words[1], (TimedText { 1200, 1200, "late" }));
}

TEST(Annotations, AreBracketedParenthesisedOrStarred)
{
    // Empty text counts as an annotation. "**" does too, but a single "*" does not, since one star
    // cannot both open and close.
    for (const char* text : { "", "[Music]", "(laughs)", "*sighs*", "**" })
        EXPECT_TRUE(is_annotation(text)) << text;
    for (const char* text : { "*", "Hello", "[unclosed", "(a) b" })
        EXPECT_FALSE(is_annotation(text)) << text;
}

// Energy frames of a 600 ms word followed by a next word: loud except where `silent` says.
std::vector<float> energy_with_silence(uint64_t silent_from, uint64_t silent_to)
{
    // Covers one second in frames of 10 ms, so silent_to must not exceed 1000. The end is
    // exclusive: 100 to 600 silences frames 10 to 59, and equal bounds silence none.
    std::vector<float> energy(100, 0.5f);
    for (uint64_t ms = silent_from; ms < silent_to; ms += 10)
        energy[ms / 10] = 0.0f;
    return energy;
}

TEST(EnergyRefinement, MovesWordEdgesOutOfLongSilences)
{
    struct Case {
        uint64_t silent_from;
        uint64_t silent_to;
        TimedText word;
        uint64_t next_start;
    };
    // With silence at 100-600 the word ends at 100. At 100-400 the longer sound comes after the
    // gap, so the start moves to 400. At 350-500 the longer sound comes before it: the word ends
    // at 350 and the next one starts at 500, where sound returns, instead of 700. Without silence
    // nothing moves.
    const std::vector<Case> cases {
        { 100, 600, { 0, 100, "a" }, 700 },
        { 100, 400, { 400, 600, "a" }, 700 },
        { 350, 500, { 0, 350, "a" }, 500 },
        { 0, 0, { 0, 600, "a" }, 700 },
    };
    for (const auto& c : cases) {
        std::vector<TimedText> words { { 0, 600, "a" }, { 700, 900, "b" } };
        auto energy = energy_with_silence(c.silent_from, c.silent_to);
        refine_words_by_energy(words, energy, 0.1f);
        EXPECT_EQ(words[0], c.word) << c.silent_from << "-" << c.silent_to;
        EXPECT_EQ(words[1].start, c.next_start) << c.silent_from << "-" << c.silent_to;
    }
}

TEST(EnergyRefinement, LeavesShortWordsAlone)
{
    // All frames are silent, yet a word of 15 ms keeps both its edges.
    std::vector<TimedText> words { { 100, 115, "a" } };
    refine_words_by_energy(words, std::vector<float>(100, 0.0f), 0.1f);
    EXPECT_EQ(words[0], (TimedText { 100, 115, "a" }));
}

TEST(EnergyRefinement, ThresholdIsAShareOfTheLoudFrames)
{
    std::vector<float> ten { 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.1f };
    // 15% of a loud frame's energy, here the largest: 0.1 × 0.15 = 0.015.
    EXPECT_FLOAT_EQ(silence_threshold(ten), 0.015f);
    std::vector<float> hundred;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back(float(i) / 1000.0f);
    // A NaN frame must not upset the choice. The loud frame is 0.096, the 96th of the hundred
    // finite values in rising order, so the few loudest do not set the threshold.
    hundred.push_back(std::nanf(""));
    EXPECT_FLOAT_EQ(silence_threshold(hundred), 0.096f * 0.15f);
    // 15% of 1.0 would be 0.15, but the threshold is capped at 0.018.
    EXPECT_FLOAT_EQ(silence_threshold(std::vector<float>(5, 1.0f)), 0.018f);
    EXPECT_EQ(silence_threshold({}), 0.0f);
}

TEST(EnergyRefinement, FramesAreTenMillisecondRootMeanSquares)
{
    // A frame holds 160 samples, so 170 make one full frame and one of 10. The short frame is
    // averaged over its own 10 samples: nine squares of 0.25 and one of 1.0 give √0.325, about
    // 0.57.
    std::vector<float> samples(170, 0.5f);
    samples[165] = 1.0f;
    auto frames = energy_frames(samples);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FLOAT_EQ(frames[0], 0.5f);
    EXPECT_FLOAT_EQ(frames[1], std::sqrt((9 * 0.25f + 1.0f) / 10.0f));
}

TEST(WhisperErrors, ReadAsSentencesWithTheirCode)
{
    const std::string retry = " Retry, or choose another model in Settings → Transcription. (whisper.cpp error ";
    EXPECT_EQ(
        whisper_error_message(-3), "The transcription model could not detect the spoken language." + retry + "-3)");
    EXPECT_EQ(whisper_error_message(-7), "There was not enough memory to run the transcription model." + retry + "-7)");
    EXPECT_EQ(whisper_error_message(-9), "The transcription model could not turn the audio into text." + retry + "-9)");
    // A code without a sentence of its own gets the general one, and the number is still shown.
    EXPECT_EQ(whisper_error_message(42), "The transcription model failed." + retry + "42)");
}

}

}
