/*
 * Tests exporting image bytes to a file and saving a copy of a stored screenshot. An export takes
 * the picture from the body and its format, name and dialog choice from headers; bad input is
 * refused, and the file goes either straight to a folder under a free name or to the place picked
 * in a dialog. The scripted dialogs record each question and give out queued answers, so a test
 * pushes its answer before sending the command.
 */
#include "screenshot_fixture.h"

#include "framework/facilities/file_dialogs.h"
#include "screenshots/screenshot_export.h"

namespace tovrenic::screenshots::testing {
namespace {

const std::string kJpeg = "\xFF\xD8\xFF\xE0 rest of a jpeg";

TEST(ScreenshotExportNames, NamesComeFromThePagesNameAndTheFormat)
{
    struct Case {
        std::string name;
        std::string extension;
        std::string file_name;
    };
    // One known ending is dropped, with case minded, before the new one is added, so report.PNG
    // keeps its ending and a.png.png loses one of two. Leading dots go after that: ..png becomes a
    // lone dot, then nothing, and the default name steps in. Cutting 118 letters plus .png to 120
    // leaves .p, which stays.
    const std::vector<Case> cases {
        { "report.png", "jpg", "report.jpg" },
        { "report.PNG", "png", "report.PNG.png" },
        { "a.png.png", "png", "a.png.png" },
        { "photo.jpeg", "png", "photo.png" },
        { "..png", "png", "Tovrenic Screenshot.png" },
        { "...hidden", "png", "hidden.png" },
        { "  ", "jpg", "Tovrenic Screenshot.jpg" },
        { "Q3: 50/50", "png", "Q3- 50-50.png" },
        { std::string(110, 'a') + ".png.jpg", "png", std::string(110, 'a') + ".png.png" },
        // Cut to 120 characters before the ending is looked at.
        { std::string(118, 'a') + ".png", "png", std::string(118, 'a') + ".p.png" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_file_name(c.name, c.extension), c.file_name) << c.name;
}

class ScreenshotExport : public ScreenshotCommands {
protected:
    // Until a test calls this there is no Desktop, and direct exports go to the home folder.
    fs::path desktop()
    {
        fs::create_directories(m_home / "Desktop");
        return m_home / "Desktop";
    }
    framework::ScriptedFileDialogs& dialogs() { return *m_app.app().facility<framework::ScriptedFileDialogs>(); }
    std::string exported(const std::string& body, framework::Headers headers)
    {
        return answer("export_screenshot", framework::Payload(bytes_of(body)), std::move(headers));
    }
};

TEST_F(ScreenshotExport, WritesStraightToTheDesktopUnderAFreeName)
{
    auto png = png_of_size(3, 3);
    put_file(desktop() / "Board.png", "the user's own file");
    // Neither value opens a dialog, unlike 1. Board.png is taken, so the export gets Board 2.png,
    // and removing it frees that name for the second round.
    for (std::string dialog : { "true", "0" }) {
        EXPECT_EQ(exported(png, { { "x-format", "png" }, { "x-file-name", "Board" }, { "x-dialog", dialog } }),
            "\"" + (desktop() / "Board 2.png").string() + "\"");
        fs::remove(desktop() / "Board 2.png");
    }
    // The name is percent-decoded, and the jpeg format turns its .png into .jpg.
    EXPECT_EQ(exported(kJpeg, { { "x-format", "jpeg" }, { "x-file-name", "Board%20one.png" } }),
        "\"" + (desktop() / "Board one.jpg").string() + "\"");
    EXPECT_EQ(contents(desktop() / "Board one.jpg"), kJpeg);
    EXPECT_EQ(contents(desktop() / "Board.png"), "the user's own file");
    EXPECT_TRUE(dialogs().asked().empty());
}

TEST_F(ScreenshotExport, WritesIntoTheHomeFolderWithoutADesktop)
{
    EXPECT_EQ(exported(png_of_size(2, 2), { { "x-format", "png" }, { "x-file-name", "Home" } }),
        "\"" + (m_home / "Home.png").string() + "\"");
}

TEST_F(ScreenshotExport, RefusesBeforeWritingAnything)
{
    auto png = png_of_size(3, 3);
    framework::Headers named { { "x-format", "png" }, { "x-file-name", "Shot" } };
    // A control character in x-dialog is an error, though the header may be left out. The word jpg
    // is not accepted as a format, so even JPEG bytes fail under it. Two JPEG bytes or seven PNG
    // bytes are too few to be recognised.
    const std::vector<std::tuple<std::string, framework::Headers, std::string>> cases {
        { png, { { "x-file-name", "Shot" } }, "error: Missing x-format" },
        { png, { { "x-format", "png" } }, "error: Missing x-file-name" },
        { png, { { "x-format", "png" }, { "x-file-name", "Shot" }, { "x-dialog", "\x01" } },
            "error: Missing x-dialog" },
        { "", named, "error: The image is empty" },
        { kJpeg, named, "error: The exported image is not the chosen format" },
        { kJpeg, { { "x-format", "jpg" }, { "x-file-name", "Shot" } },
            "error: The exported image is not the chosen format" },
        { "\xFF\xD8", { { "x-format", "jpeg" }, { "x-file-name", "Shot" } },
            "error: The exported image is not the chosen format" },
        { png.substr(0, 7), named, "error: The exported image is not the chosen format" },
    };
    for (const auto& [body, headers, text] : cases)
        EXPECT_EQ(exported(body, headers), text);
    EXPECT_EQ(
        answer("export_screenshot", framework::Payload(core::Json::object()), named), "error: Expected image bytes");
    desktop();
    EXPECT_TRUE(fs::is_empty(desktop()));
}

TEST_F(ScreenshotExport, SavesWhereTheUserPicks)
{
    auto png = png_of_size(3, 3);
    framework::Headers headers { { "x-format", "png" }, { "x-file-name", "Picked" }, { "x-dialog", "1" } };
    // With no answer queued the dialog ends without a choice, which gives null and not an error.
    EXPECT_EQ(exported(png, headers), "null");
    auto asked = dialogs().asked().back();
    EXPECT_EQ(asked.file_name, "Picked.png");
    EXPECT_EQ(asked.start_folder, m_home);
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "PNG image");
    EXPECT_TRUE(fs::is_empty(m_home / "Videos" / "Tovrenic" / "Screenshots"));

    auto chosen = desktop() / "Chosen.png";
    // A picked file that exists is replaced, while a direct export would look for a free name.
    put_file(chosen, "replaced");
    dialogs().push_answer(chosen);
    EXPECT_EQ(exported(png, headers), "\"" + chosen.string() + "\"");
    EXPECT_EQ(contents(chosen), png);
    EXPECT_EQ(dialogs().asked().back().start_folder, desktop());

    // The dialog's answer is checked as well, and a relative path is refused.
    dialogs().push_answer(fs::path("relative.png"));
    EXPECT_EQ(exported(png, headers), "error: Unusable location: relative.png is not a local file path");

    headers["x-format"] = "jpeg";
    exported(kJpeg, headers);
    EXPECT_EQ(dialogs().asked().back().filters[0].name, "JPEG image");
    EXPECT_EQ(dialogs().asked().back().filters[0].extensions, (std::vector<std::string> { "jpg", "jpeg" }));
    EXPECT_EQ(dialogs().asked().back().file_name, "Picked.jpg");
}

TEST_F(ScreenshotExport, SaveScreenshotCopiesTheFileWhereTheUserPicks)
{
    auto shot = screenshot("Saved.png", png_of_size(6, 6));
    EXPECT_EQ(json("save_screenshot", { { "path", shot.string() } }), nullptr);
    auto asked = dialogs().asked().back();
    EXPECT_EQ(asked.file_name, "Saved.png");
    // Without a Desktop this command leaves the start folder unset, whereas an export starts its
    // dialog in the home folder.
    EXPECT_EQ(asked.start_folder, std::nullopt);
    EXPECT_EQ(asked.filters[0].name, "PNG image");
    EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string> { "png" });

    auto target = desktop() / "Copy.png";
    put_file(target, "older");
    dialogs().push_answer(target);
    EXPECT_EQ(json("save_screenshot", { { "path", shot.string() } }), target.string());
    EXPECT_EQ(contents(target), contents(shot));
    EXPECT_EQ(dialogs().asked().back().start_folder, desktop());

    // Both refusals come before a dialog opens, as the unchanged count shows. The first file
    // exists but lies outside the screenshots folder, and the second has been deleted.
    auto asked_before = dialogs().asked().size();
    put_file(m_home / "elsewhere.png", "x");
    EXPECT_EQ(
        error("save_screenshot", { { "path", (m_home / "elsewhere.png").string() } }), "Not a Tovrenic screenshot");
    fs::remove(shot);
    EXPECT_EQ(error("save_screenshot", { { "path", shot.string() } }), "That screenshot no longer exists");
    EXPECT_EQ(dialogs().asked().size(), asked_before);
}

}
}
