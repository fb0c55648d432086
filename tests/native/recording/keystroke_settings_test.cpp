/*
 * Checks how keystroke settings are read from JSON, kept in memory and stored as keystrokes.json.
 * A load gives a state that holds the current settings; a save goes through that state, writes the
 * file and returns a reply, and the tests compare the state, the reply and the bytes on disk. Text
 * given straight to the reader is refused with a reason when it is bad, while a load turns the
 * same faults into the defaults and leaves the file alone. The fixture names a folder but does not
 * create it, so a test starts without a file unless it writes one.
 */
#include "recording_fixture.h"

#include "recording/keystroke_settings.h"

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::fixture;

namespace {

// Compared byte by byte, so the order of the fields, the two-space indent and the missing final
// line break are all part of the format.
constexpr const char* kDefaultFile = "{\n"
                                     "  \"capture\": \"off\",\n"
                                     "  \"style\": {\n"
                                     "    \"theme\": \"dark\",\n"
                                     "    \"size\": \"medium\",\n"
                                     "    \"position\": \"bottom\"\n"
                                     "  }\n"
                                     "}";

class KeystrokeSettingsTest : public RecordingTest {
protected:
    fs::path settings_folder() const { return m_folder / "settings"; }
    fs::path settings_file() const { return settings_folder() / "keystrokes.json"; }

    void write_settings_file(const std::string& text)
    {
        fs::create_directories(settings_folder());
        // Binary mode keeps line breaks as given on every platform, so the file can be compared
        // with the text later.
        std::ofstream(settings_file(), std::ios::binary) << text;
    }
};

TEST_F(KeystrokeSettingsTest, TheFileHoldsEveryFieldPrettyWithoutAFinalLineBreak)
{
    auto state = load_keystroke_settings(settings_folder());
    // The defaults are written out in full even though they equal what the load just gave.
    auto reply = save_keystroke_settings(*state, {});
    EXPECT_EQ(read_text(settings_file()), kDefaultFile);
    EXPECT_EQ(core::to_compact_json(reply),
        R"({"settings":{"capture":"off","style":{"theme":"dark","size":"medium","position":"bottom"}},"permission":true})");

    KeystrokeSettings changed { CaptureMode::All, { KeyTheme::Light, KeySize::Large, KeyPosition::BottomRight } };
    save_keystroke_settings(*state, changed);
    auto first = read_text(settings_file());
    // Saving the same settings again must give the same bytes, so the file is replaced and not
    // added to.
    save_keystroke_settings(*state, changed);
    EXPECT_EQ(read_text(settings_file()), first);
    EXPECT_NE(first.back(), '\n');
    EXPECT_EQ(load_keystroke_settings(settings_folder())->current(), changed);
    EXPECT_EQ(keystroke_settings(*state).at("settings").at("style").at("position"), "bottomRight");
}

TEST_F(KeystrokeSettingsTest, AbsentFieldsTakeTheirDefaultsAndOtherMembersAreIgnored)
{
    struct Case {
        const char* given;
        KeystrokeSettings expected;
    };
    // Defaults fill in at both levels: a style with just a position keeps the dark theme and
    // medium size. Unknown members are passed over both inside the style and beside it.
    const Case cases[] = {
        { "{}", {} },
        { R"({"capture":"all"})", { CaptureMode::All, {} } },
        { R"({"style":{"position":"top"}})",
            { CaptureMode::Off, { KeyTheme::Dark, KeySize::Medium, KeyPosition::Top } } },
        { R"({"capture":"shortcuts","style":{"size":"small","glow":true},"extra":1})",
            { CaptureMode::Shortcuts, { KeyTheme::Dark, KeySize::Small, KeyPosition::Bottom } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_keystroke_settings(c.given), c.expected) << c.given;

    auto state = load_keystroke_settings(settings_folder());
    save_keystroke_settings(*state, keystroke_settings_from_json(core::Json::parse(R"({"style":{"glow":true}})")));
    EXPECT_EQ(read_text(settings_file()), kDefaultFile) << "an unknown member is not written back";
}

TEST_F(KeystrokeSettingsTest, BadRecordsAreRefusedWithTheReadersReason)
{
    // Column 17 is the closing quote of "some": the value starts at column 12, after the 11
    // characters `{"capture":`.
    EXPECT_EQ(error_of([] { read_keystroke_settings(R"({"capture":"some"})"); }),
        "unknown variant `some`, expected one of `off`, `shortcuts`, `all` at line 1 column 17");
    // `rfind(text, 0) == 0` asks whether the message starts with the text, so the position after
    // "at" is left open.
    EXPECT_EQ(error_of([] {
        read_keystroke_settings(R"({"style":{"theme":"dim"}})");
    }).rfind("unknown variant `dim`, expected one of `dark`, `light` at ", 0),
        0u);
    // Column 26 ends the second `"capture"`, so the repeat is refused at its name, before its
    // value is read.
    EXPECT_EQ(error_of([] { read_keystroke_settings(R"({"capture":"all","capture":"off"})"); }),
        "duplicate field `capture` at line 1 column 26");
    EXPECT_NE(error_of([] { read_keystroke_settings(R"({"capture":2})"); }), "");
    EXPECT_NE(error_of([] { read_keystroke_settings(R"({"style":"dark"})"); }), "");
}

TEST_F(KeystrokeSettingsTest, AFileThatCannotBeReadGivesTheDefaults)
{
    // In turn: text after the record, an unknown value, a byte that is not UTF-8, a repeated field
    // even with equal values, and an empty file.
    const char* files[] = { R"({"capture": "all"} trailing)", R"({"capture": "loud"})", "{\"capture\": \"all\xff\"}",
        R"({"capture":"all","capture":"all"})", "" };
    for (const char* text : files) {
        write_settings_file(text);
        EXPECT_EQ(load_keystroke_settings(settings_folder())->current(), KeystrokeSettings {}) << text;
        EXPECT_EQ(read_text(settings_file()), text) << "the file is left as it was";
    }
    // White space around the record is no fault, so this one is read.
    write_settings_file(" {\"capture\": \"all\"}\n\n");
    EXPECT_EQ(load_keystroke_settings(settings_folder())->current().capture, CaptureMode::All);
}

TEST_F(KeystrokeSettingsTest, AFailedSaveKeepsTheSettingsAndTheFile)
{
    auto state = load_keystroke_settings(settings_folder());
    save_keystroke_settings(*state, { CaptureMode::Shortcuts, {} });
    auto before = read_text(settings_file());
    // A folder where the new file's temporary sibling cannot be renamed over the target.
    fs::remove(settings_file());
    // The target is now a folder with something in it, which a rename can't replace with a file.
    fs::create_directories(settings_file() / "in-the-way");
    auto error = error_of([&] { save_keystroke_settings(*state, { CaptureMode::All, {} }); });
    EXPECT_EQ(error.rfind("File error: ", 0), 0u) << error;
    // The state must still hold what was last saved, or it would differ from what a restart would
    // load.
    EXPECT_EQ(state->current().capture, CaptureMode::Shortcuts);
    EXPECT_TRUE(fs::exists(settings_file() / "in-the-way"));

    auto blocked = load_keystroke_settings(m_folder / "a-file" / "settings");
    // The load came first and found nothing. Now a plain file stands where a parent folder is
    // needed, so the settings folder can't be created.
    std::ofstream(m_folder / "a-file") << "x";
    error = error_of([&] { save_keystroke_settings(*blocked, { CaptureMode::All, {} }); });
    EXPECT_EQ(error.rfind("File error: ", 0), 0u) << error;
    EXPECT_EQ(blocked->current().capture, CaptureMode::Off);
    EXPECT_FALSE(before.empty());
}

TEST_F(KeystrokeSettingsTest, SavingCreatesTheSettingsFolder)
{
    // Neither "settings" nor "deeper" exists yet, so the save has to make both levels.
    auto state = load_keystroke_settings(settings_folder() / "deeper");
    save_keystroke_settings(*state, { CaptureMode::All, {} });
    EXPECT_TRUE(fs::exists(settings_folder() / "deeper" / "keystrokes.json"));
}

}
