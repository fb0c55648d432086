#include "error_of.h"
#include "guide_capture/sop_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tovrenic::guide_capture {
namespace {

namespace fs = std::filesystem;

TEST(SopSettingsFile, ReadsEachFieldOrFallsBackAsAWhole)
{
    SopSettings window_only;
    window_only.screenshot = ScreenshotMode::Window;
    SopSettings all_changed { false, true, ScreenshotMode::Window, false };
    struct Case {
        const char* text;
        SopSettings expected;
    };
    const Case cases[] = {
        { R"({"screenshot":"window"})", window_only },
        { R"( {"captureTyping":false,"showTypedText":true,"screenshot":"window","suggestBlur":false} )", all_changed },
        { R"({"screenshot":"window","theme":"dark","captureTyping":1e400})", SopSettings {} },
        { R"({"screenshot":"window","other":{"a":[1]}})", window_only },
        { R"({"screenshot":"Window"})", SopSettings {} },
        { R"({"screenshot":"window","captureTyping":null})", SopSettings {} },
        { R"({"screenshot":"window","screenshot":"window"})", SopSettings {} },
        { R"({"screenshot":"window"} x)", SopSettings {} },
        { R"([{"screenshot":"window"}])", SopSettings {} },
        { "", SopSettings {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_sop_settings(c.text).value_or(SopSettings {}), c.expected) << c.text;
}

TEST(SopSettingsFile, MissingFileGivesDefaultsAndSaveWritesFourKeys)
{
    auto folder = fs::temp_directory_path() / ("tovrenic-sop-settings-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto path = folder / "deeper" / "sop-capture.json";
    EXPECT_EQ(load_sop_settings_file(path), (SopSettings { true, false, ScreenshotMode::Screen, true }));
    EXPECT_FALSE(fs::exists(path));

    save_sop_settings_file(path, *sop_settings_from_json(core::Json::object()));
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
        "{\n  \"captureTyping\": true,\n  \"showTypedText\": false,\n  \"screenshot\": \"screen\",\n  "
        "\"suggestBlur\": true\n}");
    fs::remove_all(folder);
}

TEST(SopSettingsFile, ArgumentsAreCheckedLikeTheFile)
{
    EXPECT_FALSE(sop_settings_from_json(core::Json { { "screenshot", "tab" } }));
    EXPECT_FALSE(sop_settings_from_json(core::Json::array()));
    EXPECT_EQ(sop_settings_from_json(core::Json { { "showTypedText", true } })->show_typed_text, true);
}

}
}
