/*
 * Checks the recorder's value conversions: options read from JSON, sample mixing, video settings,
 * number formatting, cursor logs and pause arithmetic. No recording is started and the fixture
 * classes are not used. Tests that involve time read the clock once and express every later moment
 * as an offset from that reading, so nothing sleeps and the expected milliseconds are exact.
 */
#include "recording_fixture.h"

#include "recording/audio_mix.h"
#include "recording/cursor_log.h"
#include "recording/log_json.h"
#include "recording/recording_status.h"
#include "recording/stop_recording.h"
#include "recording/video_settings.h"

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace std::chrono_literals;

namespace {

TEST(StartOptions, ReadsEachMemberWithItsDefault)
{
    auto defaults = start_options_from_json(core::Json::object());
    EXPECT_TRUE(defaults.microphone);
    EXPECT_FALSE(defaults.system_audio);
    EXPECT_FALSE(defaults.camera);
    EXPECT_FALSE(defaults.quick);
    // The last three are optionals, so these lines check that no value is held, not that a held
    // value is false.
    EXPECT_FALSE(defaults.source);
    EXPECT_FALSE(defaults.display_id);
    EXPECT_FALSE(defaults.click_highlights);

    // The title keeps its surrounding spaces, and the unknown `somethingElse` member is passed
    // over without an error.
    auto given = start_options_from_json(core::Json::parse(R"({"displayId":7,"systemAudio":true,"microphone":false,
        "microphoneDeviceId":"mic-2","camera":true,"title":"  Demo ","clickHighlights":false,"quick":true,
        "source":{"kind":"window","windowId":42},"somethingElse":[1]})"));
    EXPECT_EQ(given.display_id, 7u);
    EXPECT_TRUE(given.system_audio);
    EXPECT_FALSE(given.microphone);
    EXPECT_EQ(given.microphone_device_id, "mic-2");
    EXPECT_TRUE(given.camera);
    EXPECT_EQ(given.title, "  Demo ");
    // Compared with false rather than tested with EXPECT_FALSE, which would look only at whether
    // the optional holds a value. Here an explicit false must stay distinct from a missing member.
    EXPECT_EQ(given.click_highlights, false);
    EXPECT_TRUE(given.quick);
    ASSERT_TRUE(given.source);
    EXPECT_EQ(given.source->window_id, 42u);
}

// A null counts as a wrong type, not as a missing member that takes its default. A negative
// `displayId` is also reported as an invalid type here, whereas the capture source reader calls it
// an invalid value.
TEST(StartOptions, RefusesMembersOfTheWrongType)
{
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        { R"({"microphone":null})", "invalid type for field `microphone`: expected a boolean" },
        { R"({"systemAudio":"yes"})", "invalid type for field `systemAudio`: expected a boolean" },
        { R"({"displayId":-1})", "invalid type for field `displayId`: expected u32" },
        { R"({"title":5})", "invalid type for field `title`: expected a string" },
        { R"({"source":{"kind":"screen"}})", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto error = fixture::error_of([&] { start_options_from_json(core::Json::parse(c.json)); });
        // A case that gives no text only has to be refused with some message; the others must
        // match to the letter.
        if (*c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(AudioMix, ClampsBeforeScaling)
{
    // The sum 1.3 is cut to 1.0 before scaling by 32767; scaling first would overflow 16 bits. The
    // same factor serves both signs, so the lowest result is -32767, not -32768. For 0.5 the
    // product 16383.5 rounds to 16384, and NaN becomes silence.
    EXPECT_EQ(mixed_pcm16(0.7f + 0.6f), 32767);
    EXPECT_EQ(mixed_pcm16(-1.2f), -32767);
    EXPECT_EQ(mixed_pcm16(0.5f), 16384);
    EXPECT_EQ(mixed_pcm16(0.0f), 0);
    EXPECT_EQ(mixed_pcm16(std::nanf("")), 0);

    std::vector<std::vector<float>> sources { { 0.7f, -0.25f }, { 0.6f, -0.25f } };
    std::vector<uint8_t> pcm;
    mix_to_pcm16(sources, 2, pcm);
    // Samples are added across sources, then stored low byte first: 1.3 clamps to 32767, or
    // 0x7FFF, and -0.5 gives -16384, or 0xC000.
    EXPECT_EQ(pcm, (std::vector<uint8_t> { 0xFF, 0x7F, 0x00, 0xC0 }));
}

TEST(RecordingVideo, FrameRateAndBitrateFollowTheFrameSize)
{
    // 2560 x 1600 is 4,096,000 pixels and still gets 60 frames per second; two more rows drop it
    // to 30.
    EXPECT_EQ(recording_fps(2560, 1600), 60u);
    EXPECT_EQ(recording_fps(2560, 1602), 30u);
    // The rate works out as width x height x fps x 0.07: 1920 x 1080 x 60 gives 8,709,120. For
    // 1280 x 720 that would be 3,870,720, so the floor of 4,000,000 applies.
    EXPECT_EQ(recording_bitrate(1920, 1080, recording_fps(1920, 1080)), 8'709'120u);
    EXPECT_EQ(recording_bitrate(3840, 2160, recording_fps(3840, 2160)), 17'418'240u);
    EXPECT_EQ(recording_bitrate(1280, 720, recording_fps(1280, 720)), 4'000'000u);
}

// Plain notation holds down to 0.00001 and up to just below 1e16; beyond that an exponent is used,
// without an added point. Infinity has no JSON form, so it is written as null.
TEST(LogNumbers, ShortestFormWithAPointAfterWholeValues)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        { 1234.0, "1234.0" },
        { 0.5012, "0.5012" },
        { -0.25, "-0.25" },
        { 0.0, "0.0" },
        { 0.00001, "0.00001" },
        { 0.000001, "1e-6" },
        { 1e16, "1e16" },
        { 1.5e20, "1.5e20" },
        { 9999999999999998.0, "9999999999999998.0" },
        { std::numeric_limits<double>::infinity(), "null" },
    };
    for (const auto& c : cases) {
        std::string out;
        append_log_number(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(CursorLog, PassesGiveSamplesEvery33MsAndOneClickPerPress)
{
    auto start = monotonic_now();
    CursorTracker tracker({ 0, 0, 1280, 720 }, start);
    auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    auto pos = [](double x, double y) { return std::make_optional(std::make_pair(x, y)); };
    platform::PointerButtons up;
    platform::PointerButtons primary { true, false };
    tracker.pass(at(0), pos(640, 180), up);
    tracker.pass(at(8), pos(641.5, 180), up); // not due yet
    tracker.pass(at(34), pos(641.5, 180), primary); // due; the press is new
    tracker.pass(at(42), pos(641.5, 180), primary); // still held: no second click
    tracker.pass(at(50), std::nullopt, up); // no position: nothing
    tracker.pass(at(67), pos(-128, 900), platform::PointerButtons { false, true });
    auto log = tracker.take();
    EXPECT_EQ(cursor_log_json(log),
        R"({"version":1,"display":{"x":0.0,"y":0.0,"width":1280.0,"height":720.0},"sampleHz":30,)"
        R"("samples":[[0.0,0.5,0.25],[34.0,0.5012,0.25],[67.0,-0.1,1.25]],)"
        R"("clicks":[{"tMs":34,"x":0.5012,"y":0.25,"button":"left"},{"tMs":67,"x":-0.1,"y":1.25,"button":"right"}]})");

    // Shifting by 34 ms moves time zero: the sample at 0 falls before it and is dropped, while 34
    // becomes 0 and 67 becomes 33. Clicks move by the same amount.
    shift_cursor_log(log, 34);
    ASSERT_EQ(log.samples.size(), 2u);
    EXPECT_EQ(log.samples[0].t_ms, 0.0);
    EXPECT_EQ(log.samples[1].t_ms, 33.0);
    ASSERT_EQ(log.clicks.size(), 2u);
    EXPECT_EQ(log.clicks[0].t_ms, 0u);
    EXPECT_EQ(log.clicks[1].t_ms, 33u);
}

// A side shorter than 1 is treated as 1, which also avoids dividing by zero. With width 0.5, x is
// (10.25 - 10) / 1 = 0.25 rather than 0.5.
TEST(CursorLog, TinyRectanglesDivideByOne)
{
    auto start = monotonic_now();
    CursorTracker tracker({ 10, 20, 0.5, 0 }, start);
    tracker.pass(start, std::make_pair(10.25, 21.0), std::nullopt);
    auto log = tracker.take();
    ASSERT_EQ(log.samples.size(), 1u);
    EXPECT_EQ(log.samples[0].x, 0.25);
    EXPECT_EQ(log.samples[0].y, 1.0);
}

RecordingSession session_started_at(Instant start)
{
    RecordingSession session;
    session.project_id = "p";
    session.started_at = start;
    return session;
}

TEST(RecordingElapsed, LeavesOutClosedAndOpenPauses)
{
    auto start = monotonic_now();
    auto session = session_started_at(start);
    session.pause_ranges.emplace_back(start + 10s, start + 15s);
    // 20 s since the start less the closed 5 s pause leaves 15 s.
    auto status = recording_elapsed(session, start + 20s);
    EXPECT_EQ(status.elapsed_ms, 15'000u);
    EXPECT_FALSE(status.paused);
    EXPECT_EQ(status.project_id, "p");

    // An open pause freezes the count at its start: 18 s less 5 s is 13 s, whether asked at 20 s
    // or at 25 s.
    session.paused_at = start + 18s;
    status = recording_elapsed(session, start + 20s);
    EXPECT_EQ(status.elapsed_ms, 13'000u);
    EXPECT_TRUE(status.paused);
    EXPECT_EQ(recording_elapsed(session, start + 25s).elapsed_ms, 13'000u);

    auto fresh = session_started_at(start);
    // Part milliseconds are cut off, not rounded, and a moment before the start counts as 0
    // instead of wrapping round the unsigned type.
    EXPECT_EQ(recording_elapsed(fresh, start + 1999900us).elapsed_ms, 1'999u);
    EXPECT_EQ(recording_elapsed(fresh, start - 1s).elapsed_ms, 0u);
    EXPECT_EQ(to_json(recording_elapsed(fresh, start + 2s)).dump(), R"({"projectId":"p","elapsedMs":2000,"paused":false})");
}

TEST(PauseRanges, CountFromTheBaseAndDropEmptyOnes)
{
    auto base = monotonic_now();
    std::vector<std::pair<Instant, Instant>> ranges {
        { base + 1500ms, base + 2500ms },
        { base - 2s, base - 1s }, // wholly before video time zero
        { base - 200ms, base + 300ms }, // began before it
        { base + 4000100us, base + 4000900us }, // inside one millisecond
    };
    // Both ends are clamped to the base and cut to whole milliseconds before the empty check. The
    // second range becomes 0 to 0 and the last 4000 to 4000, so both are dropped; the third
    // survives as 0 to 300.
    auto offsets = instants_to_offsets_ms(ranges, base);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], (std::array<uint64_t, 2> { 1500, 2500 }));
    EXPECT_EQ(offsets[1], (std::array<uint64_t, 2> { 0, 300 }));
}

}
