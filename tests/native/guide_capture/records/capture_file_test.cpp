/*
 * Checks the path from recorded session events to a stored capture.json and back. Small builders
 * make session events, build_capture_events maps them into picture coordinates and drops what must
 * not be stored, the JSON functions render the result, and read_capture_file parses such text
 * strictly. The order matters in these tests: an event has to be complete before it is copied into
 * the array handed to build_capture_events. Tests that touch the disk share a fixture with its own
 * scratch folder, and cover atomic replacement and the closing of drafts left in the capturing
 * state.
 */
#include "core/json.h"
#include "error_of.h"
#include "guide_capture/capture_file.h"
#include "guide_capture/interrupted_drafts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tovrenic::guide_capture {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;

// Reads in binary mode so that byte-for-byte comparisons see exactly what was written. A file that
// cannot be opened comes back as an empty string rather than an error.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives a test an empty folder and deletes it afterwards. The process id and test name in the path
// keep test processes running at the same time out of each other's files.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path()
            / ("tovrenic-capture-file-" + std::to_string(::getpid()) + "-" + test->name());
        // A run that crashed never reached TearDown, and its process id can be reused, so
        // leftovers are cleared before the folder is made.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

// The point is in screen coordinates; it only reaches the output once a usable picture gives it
// something to be mapped into. The fixed id matters too, since picture() uses the same one and the
// password suggestion id is built from it.
SessionEvent click_at(double x, double y)
{
    SessionEvent event;
    event.id = "1b4e28ba-001";
    event.type = CaptureEventType::Click;
    event.is_step = true;
    event.t_ms = 10;
    event.at = 1000;
    event.point = Point { x, y };
    return event;
}

// The bounds are the screen area the picture covers, while width and height are its size in
// pixels. The ratio is passed separately and not derived here, so callers must keep it consistent
// with the other values. The 3 comes out as frameAgeMs.
StepPicture picture(Rect bounds, uint32_t width, uint32_t height, double ratio)
{
    return StepPicture { "1b4e28ba-001", bounds, ratio, 3, 7, width, height };
}

// The rectangle counts only together with has_rect, so both are set. Like the click point, it is
// in screen coordinates.
StepTarget target_with_rect(Rect rect, bool secure)
{
    StepTarget target;
    target.role = "AXTextField";
    target.kind = ElementKind::TextInput;
    target.has_rect = true;
    target.rect = rect;
    target.secure = secure;
    return target;
}

// Compares the whole text, so key order, indentation and number form are all pinned. Empty lists
// and unset percentiles must appear as [], {} and null instead of being left out, and display
// sizes are written as decimals such as 1920.0.
TEST(CaptureFile, EmptyCaptureIsWrittenWithEveryKeyAndNullPercentiles)
{
    SopCaptureFile file;
    file.id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    file.created_at = 5;
    file.updated_at = 6;
    file.status = CaptureStatus::Capturing;
    file.capture.displays.push_back({ 9, 0, 0, 1920, 1080, 1 });
    auto text = capture_file_json(file).dump(2);
    EXPECT_EQ(text, R"({
  "format": "tovrenic.sop-capture",
  "version": 1,
  "id": "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
  "createdAt": 5,
  "updatedAt": 6,
  "status": "capturing",
  "events": [],
  "ocr": {},
  "capture": {
    "appVersion": "",
    "durationMs": 0,
    "displays": [
      {
        "id": 9,
        "x": 0.0,
        "y": 0.0,
        "width": 1920.0,
        "height": 1080.0,
        "scale": 1.0
      }
    ],
    "accessibility": false,
    "typing": false,
    "typedText": false,
    "suggestBlur": false,
    "latency": {
      "samples": 0,
      "accessibilityP50": null,
      "accessibilityP95": null,
      "frameP50": null,
      "frameP95": null,
      "savedP50": null,
      "savedP95": null,
      "frameAgeP50": null,
      "frameAgeP95": null,
      "ocrP50": null,
      "ocrP95": null
    }
  }
})");
}

// The expected mapping is (click - bounds origin) * ratio, rounded to two decimals and held inside
// the picture.
TEST(CaptureFile, ClickPointsAreMappedIntoThePictureAndClamped)
{
    struct Case {
        Rect bounds;
        uint32_t width;
        Point click;
        Point expected;
    };
    // Third row: the ratio is 1500 / 1000 = 1.5, so a click one unit in from the origin (100, 50)
    // lands at 1.5, 1.5. Fourth row: the ratio is 100 / 300, so 100 becomes 33.33 and 200 becomes
    // 66.67. The first two rows leave the picture on the left and right and stick to its edges, 0
    // and 1920.
    const Case cases[] = {
        { { 0, 0, 1920, 1080 }, 1920, { -10, 500 }, { 0, 500 } },
        { { 0, 0, 1920, 1080 }, 1920, { 2500, 500 }, { 1920, 500 } },
        { { 100, 50, 1000, 500 }, 1500, { 101, 51 }, { 1.5, 1.5 } },
        { { 0, 0, 300, 300 }, 100, { 100, 200 }, { 33.33, 66.67 } },
    };
    for (const auto& c : cases) {
        auto event = click_at(c.click.x, c.click.y);
        // Scales the height by the same factor as the width, for instance 500 * 1500 / 1000 = 750,
        // so one ratio holds for both axes.
        uint32_t height = uint32_t(c.bounds.height * c.width / c.bounds.width);
        event.picture = picture(c.bounds, c.width, height, c.width / c.bounds.width);
        SessionEvent events[] = { event };
        auto written = build_capture_events(events);
        // ASSERT leaves the test here when there is no point, which keeps the dereference below
        // from touching an empty optional.
        ASSERT_TRUE(written[0].point);
        EXPECT_EQ(*written[0].point, c.expected) << c.click.x << "," << c.click.y;
    }
}

TEST(CaptureFile, PixelRatioIsRoundedAndBoundsKeepTheirValue)
{
    auto event = click_at(5, 5);
    event.picture = picture({ 0, 0, 1920, 1080 }, 1928, 1084, 1.004);
    // The array holds a copy, so changes made to the event after this line would not reach the
    // output.
    SessionEvent events[] = { event };
    auto json = capture_events_json(build_capture_events(events));
    auto shot = json[0].at("screenshot");
    // 1.004 rounds to 1.0 in the output, whereas the bounds are passed through as they were given.
    EXPECT_EQ(shot.at("pixelRatio").dump(), "1.0");
    EXPECT_EQ(shot.at("bounds").dump(), R"({"x":0.0,"y":0.0,"width":1920.0,"height":1080.0})");
    EXPECT_EQ(shot.at("frameAgeMs"), 3);
    // The key is absent, not an empty list, when there is nothing to suggest.
    EXPECT_FALSE(shot.contains("suggestedRedactions"));
}

TEST(CaptureFile, PasswordFieldsGetOneSuggestionForTheirVisiblePart)
{
    struct Case {
        Rect field;
        std::optional<Rect> suggestion;
    };
    // The picture covers 0, 0 to 800, 600 at ratio 1. The second field starts at -50 and is 100
    // wide, so only x from 0 to 50 is visible and the suggestion is 50 wide. The third lies wholly
    // outside and yields none.
    const Case cases[] = {
        { { 10, 20, 100, 30 }, Rect { 10, 20, 100, 30 } },
        { { -50, 20, 100, 30 }, Rect { 0, 20, 50, 30 } },
        { { 900, 900, 10, 10 }, std::nullopt },
    };
    for (const auto& c : cases) {
        auto event = click_at(20, 30);
        event.target = target_with_rect(c.field, true);
        event.picture = picture({ 0, 0, 800, 600 }, 800, 600, 1);
        SessionEvent events[] = { event };
        auto written = build_capture_events(events)[0];
        // The secure mark does not depend on visibility: it stays set even when the field is
        // outside the picture and neither a suggestion nor a target rectangle is written.
        EXPECT_TRUE(written.secure);
        ASSERT_TRUE(written.screenshot);
        const auto& suggestions = written.screenshot->suggested_redactions;
        if (!c.suggestion) {
            EXPECT_TRUE(suggestions.empty());
            EXPECT_FALSE(written.target->rect);
            continue;
        }
        ASSERT_EQ(suggestions.size(), 1u);
        EXPECT_EQ(suggestions[0], (Suggestion { "1b4e28ba-001-password", *c.suggestion, "password", "accessibility" }));
        EXPECT_EQ(written.target->rect, c.suggestion);
    }
}

TEST(CaptureFile, UnusablePicturesLeaveOutTheShotThePointAndTheTargetRect)
{
    auto event = click_at(20, 30);
    event.target = target_with_rect({ 10, 20, 100, 30 }, true);
    // Zero-width bounds make the picture unusable although its pixel size is valid. Without a
    // picture there is no coordinate space for the point or the rectangle, so both go with it,
    // while the secure mark must remain.
    event.picture = picture({ 0, 0, 0, 600 }, 800, 600, 1);
    SessionEvent events[] = { event };
    auto json = capture_events_json(build_capture_events(events))[0];
    EXPECT_FALSE(json.contains("screenshot"));
    EXPECT_FALSE(json.contains("point"));
    EXPECT_FALSE(json.at("target").contains("rect"));
    EXPECT_EQ(json.at("secure"), true);
}

// The clicks have points but no pictures, so no point is written for them. A target appears as
// soon as an app name, an OCR label or an element is known, and it carries only the known keys;
// the executable name is not among them.
TEST(CaptureFile, TargetsHoldOnlyWhatIsKnown)
{
    SessionEvent bare = click_at(1, 1);
    SessionEvent app_only = click_at(1, 1);
    app_only.window.app_name = "Gedit";
    app_only.window.exe_name = "gedit";
    SessionEvent ocr_named = click_at(1, 1);
    ocr_named.ocr_label = "Read";
    // With both names present the element's own label wins: "Open" is written and the OCR text
    // "Read" is only a fallback.
    SessionEvent both_named = ocr_named;
    both_named.target = StepTarget {};
    both_named.target->role = "AXButton";
    both_named.target->kind = ElementKind::Button;
    both_named.target->label = "Open";
    SessionEvent drag = click_at(1, 1);
    drag.type = CaptureEventType::Drag;
    // The value and the end point of a drag must not reach the file, so the full dump below is
    // compared and not just single keys.
    drag.value = "kept in memory only";
    drag.end_point = Point { 50, 50 };
    SessionEvent events[] = { bare, app_only, ocr_named, both_named, drag };
    auto json = capture_events_json(build_capture_events(events));
    EXPECT_FALSE(json[0].contains("target"));
    EXPECT_EQ(json[1].at("target").dump(), R"({"app":"Gedit"})");
    EXPECT_EQ(json[2].at("target").dump(), R"({"label":"Read"})");
    EXPECT_EQ(json[3].at("target").dump(), R"({"label":"Open","role":"button"})");
    EXPECT_FALSE(json[4].contains("value"));
    EXPECT_EQ(json[4].at("type"), "drag");
    EXPECT_EQ(json[4].dump(), R"({"tMs":10,"type":"drag","at":1000})");
}

TEST(CaptureFile, RoleNamesFollowKindAndRole)
{
    struct Case {
        const char* role;
        std::optional<std::string> subrole;
        const char* expected;
    };
    // The kind alone cannot decide the name. AXWindow and AXGroup both have the kind Other, yet
    // the first is written as "window" and the second as "other", so the role and subrole are
    // passed along as well.
    const Case cases[] = {
        { "AXCheckBox", std::nullopt, "checkbox" },
        { "AXCheckBox", "AXSwitch", "switch" },
        { "AXComboBox", std::nullopt, "combobox" },
        { "AXTextField", std::nullopt, "textbox" },
        { "AXWindow", std::nullopt, "window" },
        { "AXGroup", std::nullopt, "other" },
        { "AXCell", std::nullopt, "cell" },
        { "AXRow", std::nullopt, "listitem" },
        { "AXHeading", std::nullopt, "heading" },
        { "AXStaticText", std::nullopt, "other" },
        { "AXMenuBarItem", std::nullopt, "menu" },
        { "AXPopUpButton", std::nullopt, "combobox" },
    };
    for (const auto& c : cases) {
        auto kind = ax_kind_of_role(c.role, c.subrole);
        EXPECT_EQ(capture_role_name(kind, c.role, c.subrole), c.expected) << c.role;
    }
}

TEST(CaptureFile, KindsOfRoles)
{
    struct Case {
        const char* role;
        std::optional<std::string> subrole;
        ElementKind expected;
    };
    // The tab subrole overrides both button roles, but AXSwitch leaves an AXButton a plain button.
    // Matching is case-sensitive: "axbutton" falls through to Other.
    const Case cases[] = {
        { "AXButton", "AXTabButton", ElementKind::Tab },
        { "AXRadioButton", "AXTabButton", ElementKind::Tab },
        { "AXButton", "AXSwitch", ElementKind::Button },
        { "AXCheckBox", "AXSwitch", ElementKind::Toggle },
        { "AXWindow", std::nullopt, ElementKind::Other },
        { "axbutton", std::nullopt, ElementKind::Other },
        { "AXSecureTextField", std::nullopt, ElementKind::TextInput },
        { "AXIncrementor", std::nullopt, ElementKind::Adjustable },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ax_kind_of_role(c.role, c.subrole), c.expected) << c.role;
}

TEST(CaptureFile, LatencyPercentiles)
{
    struct Case {
        std::vector<uint64_t> samples;
        double p;
        std::optional<uint64_t> expected;
    };
    std::vector<uint64_t> ten { 5, 1, 9, 3, 7, 2, 8, 4, 6, 100 };
    std::vector<uint64_t> twenty;
    // Filled from 20 down to 1, so a percentile that skipped sorting would give a wrong answer.
    for (uint64_t i = 1; i <= 20; ++i)
        twenty.push_back(21 - i);
    // The results follow the nearest-rank rule, so they are real samples and never averages. For
    // ten samples, 95% is rank 9.5, rounded up to the 10th value, 100; for twenty it is rank 19.
    // Percentile 0 gives the smallest sample, and an empty list gives no value.
    const Case cases[] = {
        { {}, 50, std::nullopt },
        { { 7 }, 50, 7 },
        { { 7 }, 95, 7 },
        { { 20, 10 }, 50, 10 },
        { { 20, 10 }, 95, 20 },
        { ten, 95, 100 },
        { twenty, 95, 19 },
        { twenty, 0, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(latency_percentile(c.samples, c.p), c.expected) << c.samples.size() << " samples, p" << c.p;
}

// A shared edge has no area and counts as no overlap. A ratio of 0 gives no rectangle either, and
// at 1/3 each number is rounded by itself: 1 becomes 0.33 and 10 becomes 3.33.
TEST(CaptureFile, RectanglesThatOnlyTouchDoNotIntersect)
{
    EXPECT_FALSE(rect_intersection({ 0, 0, 10, 10 }, { 10, 0, 10, 10 }));
    EXPECT_EQ(rect_intersection({ 0, 0, 10, 10 }, { 5, 5, 10, 10 }), (Rect { 5, 5, 5, 5 }));
    EXPECT_FALSE(rect_in_shot({ 500, 500, 10, 10 }, { 0, 0, 100, 100 }, 1));
    EXPECT_FALSE(rect_in_shot({ 0, 0, 10, 10 }, { 0, 0, 100, 100 }, 0));
    EXPECT_EQ(rect_in_shot({ 1, 1, 10, 10 }, { 0, 0, 100, 100 }, 1.0 / 3), (Rect { 0.33, 0.33, 3.33, 3.33 }));
}

TEST_F(TempFolder, AtomicWritesGoThroughANamedSibling)
{
    // The temporary file replaces the extension and stays in the same folder, so the final rename
    // does not cross file systems. A leading dot does not start an extension, so ".hidden" keeps
    // its whole name.
    EXPECT_EQ(draft_temporary_path(m_folder / "capture.json"), m_folder / "capture.tmp-write");
    EXPECT_EQ(draft_temporary_path(m_folder / "notes"), m_folder / "notes.tmp-write");
    EXPECT_EQ(draft_temporary_path(m_folder / ".hidden"), m_folder / ".hidden.tmp-write");
    EXPECT_EQ(draft_temporary_path(m_folder / "assets" / "a-001.png"), m_folder / "assets" / "a-001.tmp-write");

    // Neither parent folder exists yet, so the write has to create them, and the temporary file
    // must be gone once it succeeds.
    auto deep = m_folder / "sops" / "draft" / "capture.json";
    write_draft_file_atomic(deep, "first");
    EXPECT_EQ(read_text(deep), "first");
    EXPECT_FALSE(fs::exists(m_folder / "sops" / "draft" / "capture.tmp-write"));
}

TEST_F(TempFolder, AFailedWriteKeepsThePreviousCaptureFile)
{
    SopCaptureFile file;
    file.id = "one";
    write_capture_file(m_folder, file);
    auto before = read_text(m_folder / "capture.json");
    // A folder sitting on the temporary path makes the write fail before capture.json is replaced,
    // so the earlier content must survive byte for byte.
    fs::create_directories(m_folder / "capture.tmp-write");
    file.id = "two";
    auto error = error_of([&] { write_capture_file(m_folder, file); });
    EXPECT_TRUE(error.starts_with("File error: ")) << error;
    EXPECT_EQ(read_text(m_folder / "capture.json"), before);
    // The file ends with the closing brace, with no newline after it.
    EXPECT_EQ(before.back(), '}');
}

// Supplies the required fields and closes the object itself, so extra must be empty or start with
// a comma. It may repeat a key, which the duplicate field case relies on.
std::string minimal_file(const std::string& extra)
{
    return R"({"format":"tovrenic.sop-capture","version":1,"id":"x","createdAt":1,"updatedAt":2)" + extra + "}";
}

// Unknown keys are skipped at any depth, and a file without a status counts as done, not as still
// capturing.
TEST(CaptureFileReading, DefaultsFillWhatIsMissing)
{
    auto file = read_capture_file(minimal_file(R"(,"unknown":{"deep":[1,2]})"));
    EXPECT_EQ(file.status, CaptureStatus::Done);
    EXPECT_TRUE(file.events.empty());
    EXPECT_EQ(file.capture, CaptureInfo {});
    EXPECT_FALSE(file.capture.latency.frame_p50);
}

TEST(CaptureFileReading, FaultsAreRefusedWithTheirPlace)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // 4294967296 is one more than a 32-bit unsigned id can hold. Null is refused for a plain
    // boolean, and an event given as an array must have its full length. The last text simply
    // breaks off, so it checks the error prefix and position only.
    const Case cases[] = {
        { R"({"format":"tovrenic.sop-capture","version":1,"id":"x","updatedAt":2})", "missing field `createdAt`" },
        { minimal_file(R"(,"events":[{"tMs":1,"type":"hover","at":2}])"), "unknown variant `hover`" },
        { minimal_file(R"(,"events":[{"tMs":1,"type":"click","at":2,"secure":null}])"), "expected a boolean" },
        { minimal_file(R"(,"id":"y")"), "duplicate field `id`" },
        { minimal_file(R"(,"events":[[1,"click"]])"), "invalid length 2, expected struct CaptureEvent" },
        { minimal_file(R"(,"events":[{"tMs":-1,"type":"click","at":2}])"), "integer `-1`" },
        { minimal_file(R"(,"capture":{"displays":[{"id":4294967296,"x":0,"y":0,"width":1,"height":1,"scale":1}]})"),
            "expected at most 4294967295" },
        { minimal_file(R"(,"status":"paused")"), "unknown variant `paused`, expected one of `capturing`, `done`" },
        { R"({"format":"tovrenic.sop-capture",)", "Project data error: " },
    };
    for (const auto& c : cases) {
        auto error = error_of([&] { read_capture_file(c.text); });
        EXPECT_TRUE(error.starts_with("Project data error: ")) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find("line 1 column"), std::string::npos) << error;
    }
}

// An event may also be an array of values in field order, here ten long with the point fourth and
// the time for "at" last. A status may be an object whose single key names the variant. A null
// target reads the same as a missing one.
TEST(CaptureFileReading, ArrayFormsNullTargetsAndVariantObjectsRead)
{
    auto file = read_capture_file(minimal_file(
        R"(,"status":{"capturing":null},"events":[[5,"double_click",null,{"x":1,"y":2},null,false,null,null,null,9],{"tMs":1,"type":"type","at":3,"target":null,"value":"hi"}])"));
    EXPECT_EQ(file.status, CaptureStatus::Capturing);
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::DoubleClick);
    EXPECT_EQ(file.events[0].point, (Point { 1, 2 }));
    EXPECT_EQ(file.events[0].at, 9u);
    EXPECT_FALSE(file.events[1].target);
    EXPECT_EQ(file.events[1].value, "hi");
}

TEST(CaptureFileReading, NonFiniteNumbersAndControlCharactersSurviveAWriteAndRead)
{
    SopCaptureFile file;
    file.id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    file.capture.displays.push_back({ 9, 0, 0, 1920, 1080, std::nan("") });
    file.capture.displays.push_back({ 10, 1920, 0, 1920, 1080, HUGE_VAL });
    constexpr char kTitle[] = "nul \0 and escape \x1b";
    // The explicit length keeps the embedded NUL, where a plain C string conversion would stop;
    // the -1 drops the terminator.
    const std::string title(kTitle, sizeof kTitle - 1);
    auto event = click_at(20, 30);
    event.target = target_with_rect({ 10, 20, 100, 30 }, false);
    event.window = { "Tab\tand bell\x07", "gedit", title };
    SessionEvent events[] = { event };
    file.events = build_capture_events(events);
    auto text = capture_file_json(file).dump(2);
    EXPECT_NE(text.find(R"("scale": null)"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(Tab\tand bell\u0007)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(nul \u0000 and escape \u001b)"), std::string::npos) << text;
    // Only the line breaks of the indented output may appear raw. The cast keeps bytes above 0x7f
    // from turning negative where char is signed and being mistaken for control characters.
    for (char c : text)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);

    auto read = read_capture_file(text);
    ASSERT_EQ(read.capture.displays.size(), 2u);
    // JSON has no NaN or infinity, so both are written as null and read back as NaN; the infinity
    // is not restored. NaN never equals itself, hence isnan in place of a comparison of whole
    // files.
    EXPECT_TRUE(std::isnan(read.capture.displays[0].scale));
    EXPECT_TRUE(std::isnan(read.capture.displays[1].scale));
    ASSERT_EQ(read.events.size(), 1u);
    ASSERT_TRUE(read.events[0].target);
    EXPECT_EQ(read.events[0].target->app, "Tab\tand bell\x07");
    EXPECT_EQ(read.events[0].target->window_title, title);
}

TEST_F(TempFolder, DraftsLeftCapturingAreClosedAndOthersKeepTheirBytes)
{
    // Writes a one-event draft into its own subfolder and returns the stored bytes, so a later
    // comparison can show whether the file was rewritten.
    auto draft = [&](const std::string& name, CaptureStatus status) {
        SopCaptureFile file;
        file.id = name;
        file.status = status;
        SessionEvent events[] = { click_at(20, 30) };
        file.events = build_capture_events(events);
        write_capture_file(m_folder / name, file);
        return read_text(m_folder / name / "capture.json");
    };
    draft("cut-short", CaptureStatus::Capturing);
    auto done = draft("done", CaptureStatus::Done);
    fs::create_directories(m_folder / "damaged");
    // The closing brace is left out on purpose: the text mentions "capturing" but does not parse,
    // so it must be left exactly as it is. The stream is a temporary, so the file is closed by the
    // end of the statement.
    std::ofstream(m_folder / "damaged" / "capture.json") << R"({"status":"capturing")";
    fs::create_directories(m_folder / "empty");
    std::ofstream(m_folder / "stray file") << "not a draft";

    close_interrupted_drafts(m_folder);

    auto closed = read_capture_file(read_text(m_folder / "cut-short" / "capture.json"));
    EXPECT_EQ(closed.status, CaptureStatus::Done);
    EXPECT_EQ(closed.id, "cut-short");
    EXPECT_EQ(closed.events.size(), 1u);
    EXPECT_EQ(read_text(m_folder / "done" / "capture.json"), done);
    EXPECT_EQ(read_text(m_folder / "damaged" / "capture.json"), R"({"status":"capturing")");
    EXPECT_TRUE(fs::is_empty(m_folder / "empty"));

    // No folder of drafts yet: nothing to do.
    close_interrupted_drafts(m_folder / "missing");
    EXPECT_FALSE(fs::exists(m_folder / "missing"));
}

// Compares whole structures, which works because the numbers are finite and the events have
// already been mapped and rounded before writing. Percentiles other than saved_p50 stay unset and
// must come back unset from null.
TEST(CaptureFileReading, WrittenFilesReadBackUnchanged)
{
    SopCaptureFile file;
    file.id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    file.created_at = 11;
    file.updated_at = 12;
    file.status = CaptureStatus::Capturing;
    auto event = click_at(20, 30);
    event.target = target_with_rect({ 10, 20, 100, 30 }, true);
    event.target->label = "Password";
    event.window = { "Gedit", "gedit", "Untitled \"1\"\n" };
    event.picture = picture({ 0, 0, 800, 600 }, 800, 600, 1);
    SessionEvent events[] = { event };
    file.events = build_capture_events(events);
    // OCR lines are keyed by event id, the same id that click_at and picture() use.
    file.ocr["1b4e28ba-001"] = { OcrLine { "Hello", { 1, 2, 3, 4 }, { OcrWord { 0, 5, { 1, 2, 3, 4 } } } } };
    file.capture.latency.samples = 1;
    file.capture.latency.saved_p50 = 40;
    auto text = capture_file_json(file).dump(2);
    EXPECT_EQ(read_capture_file(text), file);
    EXPECT_NE(text.find(R"("windowTitle": "Untitled \"1\"\n")"), std::string::npos);
}

}
}
