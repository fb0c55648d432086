/*
 * Checks how capture sources and area selections are read from JSON, as objects with named members
 * or as arrays in a fixed order. Accepted inputs are compared field by field with expected values,
 * while refused ones must produce the exact error text. A capture source starts with or contains a
 * kind that selects the variant; an area selection has no kind and may be null.
 */
#include "capture_sources.h"
#include "error_of.h"
#include "platform/capture_target.h"

#include <gtest/gtest.h>

using namespace tovrenic::platform;
using tovrenic::core::Json;
using tovrenic::test_support::error_of;

namespace {

// Lets a case be written as plain text; errors from the reader pass through to error_of.
CaptureSource read(const char* text)
{
    return read_capture_source(Json::parse(text));
}

}

// Object members may come in any order and unknown ones such as `label` are ignored. In an array
// the kind comes first, then the fields in order; an area needs five and may add the pixel width
// and then the pixel height. A null pixel size reads the same as a missing one.
TEST(CaptureSourceReader, ReadsEveryVariantInObjectAndArrayForm)
{
    struct Case {
        const char* json;
        CaptureSource expected;
    };
    using capture_sources::area;
    using capture_sources::display;
    using capture_sources::window;
    std::vector<Case> cases = {
        { R"({"kind":"area","displayId":1,"x":10,"y":20.5,"width":300,"height":200})",
            area(1, 10.0, 20.5, 300.0, 200.0, std::nullopt, std::nullopt) },
        { R"({"kind":"area","displayId":1,"x":0,"y":0,"width":5,"height":6,"pixelWidth":null,"pixelHeight":640})",
            area(1, 0, 0, 5, 6, std::nullopt, 640u) },
        { R"({"displayId":2,"kind":"display"})", display(2) },
        { R"({"kind":"display","displayId":4294967295,"label":"Left screen"})", display(4294967295u) },
        { R"({"label":"Editor","kind":"window","windowId":4194316,"displayId":9})", window(4194316u) },
        { R"(["display",3])", display(3) },
        { R"(["window",77])", window(77) },
        { R"(["area",1,1.5,2,30,40])", area(1, 1.5, 2, 30, 40, std::nullopt, std::nullopt) },
        { R"(["area",1,1.5,2,30,40,800])", area(1, 1.5, 2, 30, 40, 800u, std::nullopt) },
        { R"(["area",1,1.5,2,30,40,800,600])", area(1, 1.5, 2, 30, 40, 800u, 600u) },
    };
    for (auto& c : cases) {
        auto source = read(c.json);
        EXPECT_EQ(source.kind, c.expected.kind) << c.json;
        // Every field is compared whatever the kind, so a value that does not belong to the
        // variant must not leak through: the window case carries a `displayId` of 9 that has to be
        // dropped.
        EXPECT_EQ(source.display_id, c.expected.display_id) << c.json;
        EXPECT_EQ(source.window_id, c.expected.window_id) << c.json;
        EXPECT_EQ(source.x, c.expected.x) << c.json;
        EXPECT_EQ(source.y, c.expected.y) << c.json;
        EXPECT_EQ(source.width, c.expected.width) << c.json;
        EXPECT_EQ(source.height, c.expected.height) << c.json;
        EXPECT_EQ(source.pixel_width, c.expected.pixel_width) << c.json;
        EXPECT_EQ(source.pixel_height, c.expected.pixel_height) << c.json;
    }
}

TEST(CaptureSourceReader, RefusesWhatIsNotACaptureSourceWithTheReadersText)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // Whole numbers outside the u32 range are an invalid value, but anything not written as an
    // integer is an invalid type, so 1e3 is refused although it equals 1000. Kinds are case
    // sensitive. Array lengths leave out the kind: `["window",1,2]` reports 2. An area's message
    // names 7 elements, the maximum, even though 5 are enough.
    std::vector<Case> cases = {
        { R"({"kind":"display","displayId":-1})", "invalid value for field `displayId`: expected u32" },
        { R"({"kind":"display","displayId":4294967296})", "invalid value for field `displayId`: expected u32" },
        { R"({"kind":"display","displayId":1.5})", "invalid type for field `displayId`: expected u32" },
        { R"({"kind":"display","displayId":1e3})", "invalid type for field `displayId`: expected u32" },
        { R"({"kind":"display","displayId":"1"})", "invalid type for field `displayId`: expected u32" },
        { R"({"kind":"display","displayId":true})", "invalid type for field `displayId`: expected u32" },
        { R"({"kind":"area","displayId":1,"x":0,"y":0,"width":5,"height":6,"pixelWidth":2.5})",
            "invalid type for field `pixelWidth`: expected u32" },
        { R"({"kind":"Display","displayId":1})",
            "unknown variant `Display`, expected one of `display`, `window`, `area`" },
        { R"({"kind":3,"displayId":1})", "invalid type for field `kind`: expected a string" },
        { R"({"kind":"window"})", "missing field `windowId`" },
        { R"({"kind":"area","x":0,"y":0,"width":5,"height":6})", "missing field `displayId`" },
        { R"("display")", "invalid type: string, expected internally tagged enum CaptureSource" },
        { "null", "invalid type: null, expected internally tagged enum CaptureSource" },
        { "[]", "invalid length 0, expected internally tagged enum CaptureSource" },
        { R"(["display"])", "invalid length 0, expected struct variant CaptureSource::Display with 1 element" },
        { R"(["window",1,2])", "invalid length 2, expected struct variant CaptureSource::Window with 1 element" },
        { R"(["area",1,0,0,5])", "invalid length 4, expected struct variant CaptureSource::Area with 7 elements" },
        { R"(["area",1,0,0,5,6,7,8,9])",
            "invalid length 8, expected struct variant CaptureSource::Area with 7 elements" },
    };
    for (auto& c : cases)
        EXPECT_EQ(error_of([&] { read(c.json); }), c.error) << c.json;
}

TEST(AreaSelectionReader, ReadsNullObjectsAndArrays)
{
    // Null means that there is no selection, and is not an error.
    EXPECT_EQ(area_selection_from_json(Json(nullptr)), std::nullopt);
    auto object = area_selection_from_json(Json::parse(
        R"({"note":"kept apart","height":200,"width":300,"y":20,"x":10,"displayId":2,"pixelHeight":null})"));
    // The members are deliberately out of order in the JSON, so this passes only if they are
    // matched by name; the unknown `note` is skipped.
    EXPECT_EQ(object, (AreaSelection { 2, 10, 20, 300, 200, std::nullopt, std::nullopt }));
    // A sixth element fills the pixel width and leaves the pixel height empty.
    EXPECT_EQ(area_selection_from_json(Json::parse("[2,10,20,300,200,640]")),
        (AreaSelection { 2, 10, 20, 300, 200, 640u, std::nullopt }));
    EXPECT_EQ(area_selection_from_json(Json::parse("[2,10,20,300,200,640,480]")),
        (AreaSelection { 2, 10, 20, 300, 200, 640u, 480u }));

    struct Case {
        const char* json;
        const char* error;
    };
    // With no kind in front, the reported length is that of the whole array. An empty object names
    // `displayId` as the missing field, though other required fields are absent too.
    std::vector<Case> cases = {
        { "{}", "missing field `displayId`" },
        { R"({"displayId":1,"x":0,"y":0,"width":5})", "missing field `height`" },
        { "[1,2,3,4]", "invalid length 4, expected struct AreaSelection with 7 elements" },
        { "[1,2,3,4,5,6,7,8]", "invalid length 8, expected struct AreaSelection with 7 elements" },
        { "5", "invalid type: number, expected struct AreaSelection" },
    };
    for (auto& c : cases)
        EXPECT_EQ(error_of([&] { area_selection_from_json(Json::parse(c.json)); }), c.error) << c.json;
}

// Matching is case sensitive, so `displayid` is not `displayId`. Unmatched keys map to Ignored
// instead of raising an error, and `kind` is one of them because it is not a field of the area
// itself.
TEST(AreaSelectionReader, MatchesTheFieldsOfAnAreaByTheirExactKeys)
{
    EXPECT_EQ(match_area_field("displayId"), AreaField::DisplayId);
    EXPECT_EQ(match_area_field("pixelHeight"), AreaField::PixelHeight);
    EXPECT_EQ(match_area_field("displayid"), AreaField::Ignored);
    EXPECT_EQ(match_area_field("kind"), AreaField::Ignored);
}
