/*
 * Covers a transcript's life on disk and its move onto an edited timeline. The first part writes
 * transcripts, reads them back and feeds the parser texts it must accept or refuse. The second
 * part maps times through a list of kept source ranges: the ranges are laid end to end in the
 * output, items outside them disappear, and segments are rebuilt from the words that remain.
 * Transcripts are built by one shared constructor function, and errors are compared by their
 * prefix where the rest may vary.
 */
#include "transcription/transcript_file.h"

#include "transcription_test_support.h"


namespace tovrenic::transcription::testing {

namespace {

using library::SourceRange;

class TranscriptFileTest : public TranscriptionTest {
protected:
    // Only a path: a test has to create the folder before it uses it.
    fs::path folder() const { return m_folder / "project"; }
};

TranscriptFile sample_file()
{
    auto file = new_transcript_file(
        "whisper-base", "en", 5000, { { 0, 1200, "Hello world" } }, { { 0, 500, "Hello" }, { 600, 1200, "world" } });
    // A fixed creation time makes two calls give equal transcripts, which the exact text
    // comparisons depend on.
    file.created_at = 1'700'000'000'000;
    return file;
}

TEST_F(TranscriptFileTest, RoundTripsThroughTheFileInFieldOrder)
{
    fs::create_directories(folder());
    write_transcript_file(folder(), sample_file());

    // The whole text is compared, so member order and the lack of spaces are part of the format.
    // The wordTiming value was not passed in; it is "word" because the transcript has words.
    EXPECT_EQ(read_text(folder() / "transcript.json"),
        R"({"schema":"tovrenic.desktop.transcript","version":1,"engine":"whisper-base","language":"en",)"
        R"("wordTiming":"word","durationMs":5000,"segments":[{"start":0,"end":1200,"text":"Hello world"}],)"
        R"("words":[{"start":0,"end":500,"text":"Hello"},{"start":600,"end":1200,"text":"world"}],)"
        R"("createdAt":1700000000000})");
    auto read = read_transcript_file(folder());
    ASSERT_TRUE(read);
    EXPECT_EQ(transcript_to_json(*read), transcript_to_json(sample_file()));
    // The write leaves nothing beside the transcript, whatever its temporary file was named.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { "transcript.json" });
}

TEST_F(TranscriptFileTest, WordTimingFollowsTheWordsAndTheDoneStateCountsThem)
{
    auto estimated = new_transcript_file("tovrenic", std::nullopt, 0, { { 0, 10, "a" } }, {});
    EXPECT_EQ(estimated.word_timing, "estimated");
    EXPECT_EQ(transcript_state_done(estimated).word_count, 0u);

    auto state = transcript_state_done(sample_file());
    EXPECT_EQ(state.status, "done");
    EXPECT_EQ(state.engine, "whisper-base");
    EXPECT_EQ(state.language, "en");
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.word_count, 2u);
    // The update time is not known to the test, so it is only required to be set.
    EXPECT_GT(state.updated_at, 0u);
}

TEST_F(TranscriptFileTest, EscapesOnlyWhatJsonNeeds)
{
    auto file = sample_file();
    file.segments = { { 0, 1, "line\nquote\" é \x01 \\" } };
    auto text = write_transcript_json(file);
    // The raw literal shows the bytes as they stand in the file: newline, quote, backslash and the
    // control character are escaped, while é stays as it is.
    EXPECT_NE(text.find(R"("text":"line\nquote\" é \u0001 \\")"), std::string::npos) << text;
}

TEST_F(TranscriptFileTest, AFailedWriteLeavesThePreviousFile)
{
    fs::create_directories(folder());
    write_transcript_file(folder(), sample_file());
    auto before = read_text(folder() / "transcript.json");
    auto changed = sample_file();
    changed.segments[0].text = "changed";

    std::string error;
    {
        // The limit's scope ends with this block, before the old file is read back. The error
        // string is declared outside so that it outlives the block.
        library::testing::FileSizeLimit full_disk(16);
        error = error_of([&] { write_transcript_file(folder(), changed); });
    }

    EXPECT_EQ(error.rfind("File error: ", 0), 0u) << error;
    EXPECT_EQ(read_text(folder() / "transcript.json"), before);
}

TEST_F(TranscriptFileTest, AMissingFileIsNoTranscript)
{
    fs::create_directories(folder());
    // A missing file is an ordinary state and gives an empty optional, unlike a malformed one,
    // which raises an error.
    EXPECT_FALSE(read_transcript_file(folder()));
}

TEST(TranscriptReading, TakesDefaultsForOptionalMembersAndRefusesBadOnes)
{
    // Schema and version are passed through without being checked against known values, and the
    // unknown member is skipped. The absent language, duration and words become an empty optional,
    // 0 and an empty list.
    auto minimal = parse_transcript_json(
        R"( {"schema":"other","version":7,"engine":"x","wordTiming":"word","segments":[],"createdAt":1,"extra":[1]} )");
    EXPECT_EQ(minimal.schema, "other");
    EXPECT_EQ(minimal.version, 7u);
    EXPECT_FALSE(minimal.language);
    EXPECT_EQ(minimal.duration_ms, 0u);
    EXPECT_TRUE(minimal.words.empty());

    // An explicit null language is accepted too, and unknown members are also skipped inside a
    // word.
    auto with_unknown_word_member = parse_transcript_json(
        R"({"schema":"s","version":1,"engine":"x","wordTiming":"word","segments":[],"createdAt":1,"language":null,)"
        R"("words":[{"start":1,"end":2,"text":"a","confidence":0.5}]})");
    EXPECT_EQ(with_unknown_word_member.words.size(), 1u);

    const std::string head = R"({"schema":"s","version":1,"engine":"x","wordTiming":"word","createdAt":1,)";
    // The first two texts lack a required member, segments and createdAt. Others break a value:
    // times must be whole and not negative, and a segment needs its text. A repeated member or
    // text after the object also refuses the whole transcript.
    const std::vector<std::string> refused {
        R"({"schema":"s","version":1,"engine":"x","wordTiming":"word","createdAt":1})",
        R"({"schema":"s","version":1,"engine":"x","wordTiming":"word","segments":[]})",
        head + R"("segments":[{"start":1200.5,"end":1300,"text":"a"}]})",
        head + R"("segments":[{"start":-5,"end":1300,"text":"a"}]})",
        head + R"("segments":[{"start":1,"end":2}]})",
        head + R"("segments":[],"segments":[]})",
        head + R"("segments":[],"version":4294967296})",
        head + R"("segments":[]} trailing)",
        "not json",
    };
    for (const auto& text : refused) {
        auto error = error_of([&] { parse_transcript_json(text); });
        EXPECT_EQ(error.rfind("Project data error: ", 0), 0u) << text << " gave " << error;
    }
}

// Builds the range table afresh for each call and reduces the result to a comparable pair. The
// range index is written only when the item maps to something.
std::optional<std::pair<uint64_t, uint64_t>> mapped(
    const std::vector<SourceRange>& ranges, uint64_t start, uint64_t end, size_t* range = nullptr)
{
    auto result = map_time_range_to_output(kept_range_table(ranges), start, end);
    if (!result)
        return std::nullopt;
    if (range)
        *range = result->range;
    return std::pair { result->start, result->end };
}

TEST(TimelineMapping, PlacesEachItemInTheRangeThatHoldsMostOfIt)
{
    using Times = std::optional<std::pair<uint64_t, uint64_t>>;
    const std::vector<SourceRange> cut { { 0, 1000 }, { 5000, 8000 } };
    // Of the 200 ms, 100 lie in the first range. That half is enough to keep the item, and its end
    // is clipped to 1000.
    EXPECT_EQ(mapped(cut, 900, 1100), (Times { { 900, 1000 } }));
    EXPECT_EQ(mapped(cut, 1000, 1400), Times {});
    // The second range starts at output time 1000, after the first one's length, so 5100 becomes
    // 5100 - 5000 + 1000 = 1100.
    EXPECT_EQ(mapped(cut, 5100, 5300), (Times { { 1100, 1300 } }));
    EXPECT_EQ(mapped({ { 0, 10'000 } }, 1000, 1001), (Times { { 1000, 1001 } }));
    // Only 10 of the 310 ms lie in the range, too small a part to keep the item.
    EXPECT_EQ(mapped({ { 0, 1000 } }, 990, 1300), Times {});
    // 9 is no valid index here, so the check below proves that the index was written.
    size_t range = 9;
    EXPECT_EQ(mapped({ { 0, 1000 }, { 1000, 2000 } }, 900, 1100, &range), (Times { { 1000, 1100 } }));
    EXPECT_EQ(range, 1u) << "a tie goes to the later range";
}

TEST(TimelineMapping, GivesNothingWithoutAUsableRange)
{
    auto file = sample_file();
    EXPECT_FALSE(map_transcript_to_kept_ranges(file, {}));
    // An empty range, a reversed one and one with a NaN bound are all unusable, so this counts the
    // same as having no ranges.
    EXPECT_FALSE(map_transcript_to_kept_ranges(file, { { 500, 500 }, { 900, 100 }, { std::nan(""), 100 } }));
}

TEST(TimelineMapping, RegroupsWordsIntoSegmentsByRangeAndGap)
{
    auto file = new_transcript_file("whisper-base", "en", 10'000, { { 0, 3000, "one two three four" } },
        { { 0, 400, "one" }, { 500, 900, "two" }, { 1500, 1900, "three" }, { 2100, 2500, "four" } });
    // "two" ends the first range, "three" lies in a removed part, "four" opens the second range.
    auto result = map_transcript_to_kept_ranges(file, { { 0, 1000 }, { 2000, 3000 } });

    ASSERT_TRUE(result);
    EXPECT_EQ(
        result->words, (std::vector<TimedText> { { 0, 400, "one" }, { 500, 900, "two" }, { 1100, 1500, "four" } }));
    // The segment texts are joined from the surviving words, so the original segment's text, which
    // still holds "three", is not reused.
    EXPECT_EQ(result->segments, (std::vector<TimedText> { { 0, 900, "one two" }, { 1100, 1500, "four" } }));

    // With everything in one range, the widest pause is the 600 ms between "two" and "three",
    // which is not long enough to start a new segment.
    auto split_by_gap = map_transcript_to_kept_ranges(file, { { 0, 3000 } });
    ASSERT_TRUE(split_by_gap);
    EXPECT_EQ(split_by_gap->segments.size(), 1u);

    auto outside = map_transcript_to_kept_ranges(file, { { 5000, 9000 } });
    EXPECT_FALSE(outside);
}

TEST(TimelineMapping, AWordThatMapsToNothingSplitsItsSegment)
{
    // Words are taken in list order, not time order. "b" lies outside the range and sits between
    // "a" and "c", which are only 100 ms apart in the same range, so the dropped word alone causes
    // the split.
    auto file = new_transcript_file("whisper-base", "en", 10'000, { { 0, 3000, "a b c" } },
        { { 0, 400, "a" }, { 5000, 5400, "b" }, { 500, 900, "c" } });
    auto result = map_transcript_to_kept_ranges(file, { { 0, 1000 } });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->segments, (std::vector<TimedText> { { 0, 400, "a" }, { 500, 900, "c" } }));
}

TEST(TimelineMapping, UsesSegmentsOnlyWhenThereAreNoWords)
{
    auto file = new_transcript_file(
        "tovrenic", std::nullopt, 10'000, { { 0, 900, "kept" }, { 1500, 1900, "cut" }, { 2100, 2600, "moved" } }, {});
    auto result = map_transcript_to_kept_ranges(file, { { 0, 1000 }, { 2000, 3000 } });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->words.empty());
    // Without words, each segment is mapped by itself and keeps its own text: "cut" falls between
    // the ranges, and "moved" shifts by 1000 ms.
    EXPECT_EQ(result->segments, (std::vector<TimedText> { { 0, 900, "kept" }, { 1100, 1600, "moved" } }));
}

}

}
