/*
 * Checks how shortcut settings are validated, parsed, stored and read back. Accelerator texts are
 * tested alone first, then whole settings objects, then the shortcuts.json file in a temporary
 * folder. Two attitudes run through the cases: check_shortcut_settings throws on the first bad or
 * shared shortcut, while reading a file never reports a problem and falls back to defaults or
 * clears a clash. Most cases start from default_shortcut_settings() and change a few members, so a
 * changed default can alter their outcome.
 */
#include "core/app_error.h"
#include "shell/shortcut_settings.h"
#include "test_folder.h"

#include <gtest/gtest.h>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

using Action = ShortcutAction;

// Gives the refusal text, or an empty string when the variant holds a parsed accelerator instead.
std::string validation_message(const std::string& text)
{
    auto checked = validate_accelerator(text);
    if (auto* message = std::get_if<std::string>(&checked))
        return *message;
    return {};
}

// Turns the exception into a text, empty when the settings pass. Exceptions other than AppError
// escape and fail the test.
std::string check_message(const ShortcutSettings& settings)
{
    try {
        check_shortcut_settings(settings);
        return {};
    } catch (const core::AppError& error) {
        return error.what();
    }
}

constexpr const char* kNeedsModifier = "A shortcut needs Ctrl, Alt, Shift or the Windows key (or a function key)";

TEST(ShortcutSettings, ValidatesAccelerators)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Case and spaces around the parts do not matter, and two names for one modifier may appear
    // together. The key has to come last, an empty part is refused, and only function keys may
    // stand without a modifier. Messages quote the text untrimmed, as " cmd+" shows.
    const Case cases[] = {
        { "Cmd+Shift+Digit2", "" },
        { " cmd + shift + digit2 ", "" },
        { "Alt+Option+Control+KeyZ", "" },
        { "Win+KeyE", "" },
        { "Meta+Space", "" },
        { "Super+ArrowUp", "" },
        { "F5", "" },
        { "f12", "" },
        { "Ctrl+Numpad3", "" },
        { "KeyA", kNeedsModifier },
        { "Space", kNeedsModifier },
        { "Ctrl+Shift", "Ctrl+Shift is not a shortcut Tovrenic can use" },
        { "Ctrl++KeyA", "Ctrl++KeyA is not a shortcut Tovrenic can use" },
        { "Ctrl+KeyA+Shift", "Ctrl+KeyA+Shift is not a shortcut Tovrenic can use" },
        { "Ctrl+Foo", "Ctrl+Foo is not a shortcut Tovrenic can use" },
        { "Hyper+KeyA", "Hyper+KeyA is not a shortcut Tovrenic can use" },
        { " cmd+", " cmd+ is not a shortcut Tovrenic can use" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(validation_message(c.text), c.message) << c.text;
}

TEST(ShortcutSettings, SpellingsOfOneChordShareTheirId)
{
    // std::get throws if the text was refused, so a spelling that stops being valid fails the test
    // instead of comparing unequal.
    auto id = [](const char* text) { return std::get<platform::Accelerator>(validate_accelerator(text)).id; };
    // Cmd and Ctrl count as the same modifier here, while Win and Super are a separate one, as the
    // EXPECT_NE on KeyE confirms. The order of the modifiers does not affect the id.
    EXPECT_EQ(id("Cmd+Shift+Digit2"), id("ctrl + SHIFT + digit2"));
    EXPECT_EQ(id("Win+KeyE"), id("Super+keye"));
    EXPECT_EQ(id("Shift+Alt+F4"), id("Option+Shift+F4"));
    EXPECT_NE(id("Ctrl+KeyE"), id("Super+KeyE"));
    EXPECT_NE(id("Ctrl+KeyE"), id("Ctrl+KeyR"));
}

TEST(ShortcutSettings, RewritesAcceleratorsForMenus)
{
    // Only the Cmd and Win families are renamed. Other parts keep their case and order, and
    // repeats stay: "win+Meta" becomes "Super+Super".
    EXPECT_EQ(menu_accelerator_text(" cmd + shift + Digit2"), "CmdOrCtrl+shift+Digit2");
    EXPECT_EQ(menu_accelerator_text("Alt+Cmd+Shift+Digit4"), "Alt+CmdOrCtrl+Shift+Digit4");
    EXPECT_EQ(menu_accelerator_text("COMMAND+win+Meta+KeyA"), "CmdOrCtrl+Super+Super+KeyA");
    // Nothing is validated on the way, so the empty part is kept.
    EXPECT_EQ(menu_accelerator_text("Ctrl++KeyA"), "Ctrl++KeyA");
}

TEST(ShortcutSettings, ChecksEveryActionAndNamesTheFirstProblem)
{
    struct Case {
        const char* name;
        std::function<void(ShortcutSettings&)> change;
        std::string message;
    };
    // A clash message names the two actions in the settings' own order, whichever was changed.
    // Setting Record to "ctrl + shift + digit2" collides with the default "Cmd+Shift+Digit2" and
    // gives "Open Tovrenic and Record screen".
    const Case cases[] = {
        { "defaults", [](auto&) {}, "" },
        { "self-timer on capture-area's keys",
            [](auto& s) { s.accelerator(Action::SelfTimer) = "Alt+Cmd+Shift+Digit4"; },
            "Capture area and Self-timer use the same shortcut" },
        { "the same chord written differently",
            [](auto& s) { s.accelerator(Action::Record) = "ctrl + shift + digit2"; },
            "Open Tovrenic and Record screen use the same shortcut" },
        { "Win and Super",
            [](auto& s) {
                s.accelerator(Action::CaptureSop) = "Win+KeyS";
                s.accelerator(Action::CaptureText) = "super+keys";
            },
            "Capture text and Capture SOP use the same shortcut" },
        { "an invalid accelerator before a clash",
            [](auto& s) {
                s.accelerator(Action::CaptureScreen) = "KeyA";
                s.accelerator(Action::CaptureWindow) = "Cmd+Shift+Digit2";
            },
            kNeedsModifier },
        { "invalid while disabled",
            [](auto& s) {
                // Switching shortcuts off does not relax the check.
                s.enabled = false;
                s.accelerator(Action::CaptureSop) = "Ctrl+KeyA+Shift";
            },
            "Ctrl+KeyA+Shift is not a shortcut Tovrenic can use" },
        { "clash while disabled",
            [](auto& s) {
                s.enabled = false;
                s.accelerator(Action::CaptureSop) = "Alt+Cmd+Shift+Digit3";
            },
            "Capture screen and Capture SOP use the same shortcut" },
        { "blank accelerators mean none",
            [](auto& s) {
                // Two blanks are neither invalid nor a clash with each other.
                s.accelerator(Action::CaptureArea) = "";
                s.accelerator(Action::CaptureScreen) = "   ";
            },
            "" },
    };
    for (const auto& c : cases) {
        auto settings = default_shortcut_settings();
        c.change(settings);
        EXPECT_EQ(check_message(settings), c.message) << c.name;
    }
}

TEST(ShortcutSettings, ReadsObjectsWithDefaultsForMissingMembers)
{
    auto settings = shortcut_settings_from_json(core::Json::parse(R"({"enabled": false})"));
    ASSERT_TRUE(settings);
    auto expected = default_shortcut_settings();
    expected.enabled = false;
    EXPECT_EQ(*settings, expected);

    // null removes a shortcut, whereas a missing member keeps its default, and unknown members
    // such as "future" are ignored. The text " F9 " is stored with its spaces; shortcut_for_action
    // trims it when it is used.
    settings = shortcut_settings_from_json(
        core::Json::parse(R"({"captureArea": null, "selfTimer": " F9 ", "future": 3, "captureImmediately": true})"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->accelerator(Action::CaptureArea), std::nullopt);
    EXPECT_EQ(settings->accelerator(Action::SelfTimer), " F9 ");
    EXPECT_TRUE(settings->capture_immediately);
    EXPECT_EQ(shortcut_for_action(*settings, Action::SelfTimer), "F9");
}

TEST(ShortcutSettings, ReadsArraysInFileOrder)
{
    // Position decides the member: enabled, then the accelerators, then captureImmediately. Here
    // "F1" goes to ToggleRecorder and null to CaptureArea, and the positions not given keep their
    // defaults.
    auto settings = shortcut_settings_from_json(core::Json::parse(R"([false, "F1", null])"));
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->enabled);
    EXPECT_EQ(settings->accelerator(Action::ToggleRecorder), "F1");
    EXPECT_EQ(settings->accelerator(Action::CaptureArea), std::nullopt);
    EXPECT_EQ(settings->accelerator(Action::CaptureScreen), "Alt+Cmd+Shift+Digit3");

    // Two flags and ten accelerators make the full twelve. F5 is skipped, so the numbers do not
    // match the positions: "F9" is the eighth accelerator and "F11" the tenth.
    auto twelve = core::Json::parse(R"([true, "F1", "F2", "F3", "F4", "F6", "F7", "F8", "F9", "F10", "F11", true])");
    settings = shortcut_settings_from_json(twelve);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->accelerator(Action::SelfTimer), "F11");
    EXPECT_EQ(settings->accelerator(Action::CapturePreviousArea), "F9");
    EXPECT_TRUE(settings->capture_immediately);

    // A thirteenth element makes the whole array invalid instead of being ignored.
    twelve.push_back(false);
    EXPECT_FALSE(shortcut_settings_from_json(twelve));
}

TEST(ShortcutSettings, RefusesMistypedValues)
{
    // These go in as text because repeated members and trailing characters have to be judged while
    // parsing. A flag may not be null, although an accelerator may.
    for (const char* text : {
             R"({"enabled": null})",
             R"({"enabled": 1})",
             R"({"captureImmediately": "yes"})",
             R"({"record": 5})",
             R"({"record": ["Ctrl", "KeyR"]})",
             R"({"record": "F1", "record": "F2"})",
             R"([null])",
             R"("Cmd+Shift+Digit2")",
             R"(true)",
             R"({"enabled": true} x)",
             "",
         }) {
        EXPECT_FALSE(shortcut_settings_from_text(text)) << text;
    }
    // The two "x" members belong to different objects, so they are not repeats. Surrounding
    // whitespace is accepted too.
    EXPECT_TRUE(shortcut_settings_from_text(" \n{\"a\": {\"x\": 1}, \"b\": {\"x\": 2}}\n "));
}

TEST(ShortcutSettings, ParsesAcceleratorsIntoKeyChords)
{
    struct Case {
        const char* text;
        std::optional<ShortcutKeyChord> chord;
    };
    // This parser follows other rules than validate_accelerator. Key names are case-sensitive, so
    // "keya" gives nothing, and the key may come before a modifier, as in "KeyA+Shift". Cmd and
    // Control set different bits, Super sets the same bit as Cmd, and Win sets none. KeyA has code
    // 0, so a missing chord must be told by the empty optional and not by a zero code.
    const Case cases[] = {
        { "Alt+Cmd+Shift+Digit4", ShortcutKeyChord { 21, kChordOption | kChordCommand | kChordShift } },
        { "Cmd+Shift+Digit2", ShortcutKeyChord { 19, kChordCommand | kChordShift } },
        { "F5", ShortcutKeyChord { 96, 0 } },
        { "Super+Space", ShortcutKeyChord { 49, kChordCommand } },
        { "Ctrl+Foo", std::nullopt },
        { "KeyA+Shift", ShortcutKeyChord { 0, kChordShift } },
        { "Control+Backspace", ShortcutKeyChord { 51, kChordControl } },
        { "Option+Backquote", ShortcutKeyChord { 50, kChordOption } },
        { "Shift+Enter", ShortcutKeyChord { 36, kChordShift } },
        { "Ctrl+F15", ShortcutKeyChord { 113, kChordControl } },
        { "Ctrl+F16", std::nullopt },
        { "Ctrl+keya", std::nullopt },
        { "Win+KeyS", ShortcutKeyChord { 1, 0 } },
        { "   ", std::nullopt },
    };
    for (const auto& c : cases) {
        auto settings = default_shortcut_settings();
        // Set directly, without check_shortcut_settings, so that texts it would refuse still reach
        // the parser.
        settings.accelerator(Action::CaptureArea) = c.text;
        EXPECT_EQ(parse_accelerator(settings, Action::CaptureArea), c.chord) << c.text;
    }
    auto settings = default_shortcut_settings();
    // Self-timer has no default shortcut, so there is no chord to return.
    EXPECT_EQ(parse_accelerator(settings, Action::SelfTimer), std::nullopt);
}

class ShortcutsFile : public test_support::TempFolderTest { };

TEST_F(ShortcutsFile, WritesTheDefaultsAsTheGoldenFile)
{
    // Neither "new" nor "folder" exists yet; the write has to create both.
    write_shortcut_settings(m_folder / "new" / "folder", default_shortcut_settings());
    auto written = read(m_folder / "new" / "folder" / "shortcuts.json");
    EXPECT_EQ(
        written, read(std::filesystem::path(TOVRENIC_SOURCE_DIR) / "tests/support/fixtures/shortcuts-default.json"));
    // Twelve members and two braces take 14 lines, which is 13 line breaks because the file ends
    // at the brace without one.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 13);
    EXPECT_EQ(written.back(), '}');
}

TEST_F(ShortcutsFile, WritesAtomically)
{
    write("shortcuts.json", "{\"enabled\": false}");
    auto settings = default_shortcut_settings();
    // A blank shortcut has to come back as "", not as an empty optional, or the comparison below
    // fails.
    settings.accelerator(Action::Record) = "";
    write_shortcut_settings(m_folder, settings);
    EXPECT_EQ(read_shortcut_settings(m_folder), settings);
    // Any leftover temporary file would show up here as a second entry.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        EXPECT_EQ(entry.path().filename(), "shortcuts.json");
}

TEST_F(ShortcutsFile, ReportsAFolderThatCannotBeMade)
{
    // A regular file in the middle of the path stops the folder from being created.
    write("occupied", "a file where the folder should be");
    try {
        write_shortcut_settings(m_folder / "occupied" / "settings", default_shortcut_settings());
        // Reached only if nothing was thrown.
        FAIL() << "the write succeeded";
    } catch (const core::AppError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("File error: ")) << error.what();
    }
}

TEST_F(ShortcutsFile, MissingOrInvalidFilesGiveTheDefaultsAndStayAsTheyWere)
{
    EXPECT_EQ(read_shortcut_settings(m_folder), default_shortcut_settings());
    EXPECT_FALSE(std::filesystem::exists(m_folder / "shortcuts.json"));
    // In "[1, 2]" the first element should be a flag. The last two texts are not valid UTF-8: 0xff
    // never occurs in it, and 0xc3 needs a continuation byte, which 0x28 is not.
    for (const char* text : { "{", "{\"enabled\": null}", "[1, 2]", "\xff\xfe{}", "{\"record\": \"\xc3\x28\"}" }) {
        write("shortcuts.json", text);
        EXPECT_EQ(read_shortcut_settings(m_folder), default_shortcut_settings()) << text;
        // Reading must not overwrite a broken file with the defaults, so the user's text stays
        // available.
        EXPECT_EQ(read(m_folder / "shortcuts.json"), text);
    }
}

TEST_F(ShortcutsFile, ClearsLaterActionsThatClashWithEarlierOnesWhenRead)
{
    struct Case {
        const char* file;
        std::function<void(ShortcutSettings&)> expected_change;
    };
    // Clearing compares chords, not spellings, and is narrower than the strict check. An explicit
    // captureText on Digit0 removes capturePreviousArea even when that one only has its default.
    // By contrast, toggleRecorder and record both keep "Ctrl+KeyR", a pair check_shortcut_settings
    // would refuse.
    const Case cases[] = {
        { R"({"captureText": "Alt+Cmd+Shift+Digit0", "capturePreviousArea": "Alt+Cmd+Shift+Digit0"})",
            [](auto& s) {
                s.accelerator(Action::CaptureText) = "Alt+Cmd+Shift+Digit0";
                s.accelerator(Action::CapturePreviousArea).reset();
            } },
        { R"({"captureText": "Alt+Cmd+Shift+Digit0"})",
            [](auto& s) {
                s.accelerator(Action::CaptureText) = "Alt+Cmd+Shift+Digit0";
                s.accelerator(Action::CapturePreviousArea).reset();
            } },
        { R"({"selfTimer": "ctrl+alt+shift+digit4"})", [](auto&) {} },
        { R"({"captureWindow": "Alt+Cmd+Shift+Digit9", "selfTimer": "Alt+Cmd+Shift+Digit9"})",
            [](auto& s) { s.accelerator(Action::SelfTimer) = "Alt+Cmd+Shift+Digit9"; } },
        { R"({"toggleRecorder": "Ctrl+KeyR", "record": "Ctrl+KeyR"})",
            [](auto& s) {
                s.accelerator(Action::ToggleRecorder) = "Ctrl+KeyR";
                s.accelerator(Action::Record) = "Ctrl+KeyR";
            } },
        { R"({"captureArea": "KeyA", "selfTimer": "KeyA"})",
            [](auto& s) {
                // "KeyA" is not a valid accelerator, so the two equal texts do not count as a
                // clash and both stay.
                s.accelerator(Action::CaptureArea) = "KeyA";
                s.accelerator(Action::SelfTimer) = "KeyA";
            } },
        { R"({"enabled": false, "selfTimer": "Cmd+Shift+Digit2"})", [](auto& s) { s.enabled = false; } },
    };
    for (const auto& c : cases) {
        write("shortcuts.json", c.file);
        auto expected = default_shortcut_settings();
        c.expected_change(expected);
        EXPECT_EQ(read_shortcut_settings(m_folder), expected) << c.file;
        // The clearing happens only in the returned settings; the file keeps the clash until
        // something writes it again.
        EXPECT_EQ(read(m_folder / "shortcuts.json"), c.file);
    }
}

}
