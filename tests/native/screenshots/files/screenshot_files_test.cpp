/*
 * Drives the screenshot file commands through the assembled app: listing, renaming, deleting,
 * copying, and refusing paths outside the folder. The tests put files into the screenshot folder,
 * send a command by name with a JSON payload, and check the reply, the disk or the count of change
 * events. A picture and its companion files share one stem, so renaming and deleting have to treat
 * them as one unit. One test goes below the commands and checks that an opened screenshot stays
 * bound to its folder when the path is swapped.
 */
#include "screenshot_fixture.h"

#include "framework/facilities/clipboard.h"
#include "platform/trash.h"
#include "screenshots/screenshot_folder.h"

#include <chrono>
#include <thread>

namespace tovrenic::screenshots::testing {
namespace {

class ScreenshotFileCommands : public ScreenshotCommands {
protected:
    // Counts "screenshots-changed" as every window would hear it.
    void SetUp() override
    {
        m_app.app().events().listen("screenshots-changed", [this](const core::Json& payload) {
            // The event carries no data: a window that hears it has to ask for the list again.
            EXPECT_EQ(payload, nullptr);
            ++m_changes;
        });
    }

    // Keeps the order of the reply, so comparing the result also checks the sorting.
    std::vector<std::string> listed_names()
    {
        std::vector<std::string> names;
        for (const auto& entry : json("list_screenshots"))
            names.push_back(entry["fileName"]);
        return names;
    }

    framework::MemoryClipboard& clipboard() { return *m_app.app().facility<framework::MemoryClipboard>(); }

    std::atomic<int> m_changes { 0 };
};

TEST_F(ScreenshotFileCommands, ListsOnlyScreenshotsWithTheirSizeEditStateAndShareLink)
{
    auto shot = screenshot("a.png", png_of_size(32, 18));
    // The kept original is 30 wide and the picture 32, so the width of 32 below shows which of the
    // two was measured.
    screenshot("a.original.png", png_of_size(30, 18));
    screenshot("a.annotations.json", "{}");
    screenshot("a.share.json", R"({"shareUrl":"https://s.example/a","uploadedAt":12})");
    screenshot("a.cloud.json", R"({"cloudId":"k17abc"})");
    // From here on come entries that must not be listed: a text-capture name, a hidden file, an
    // upper-case extension, and a folder whose name ends in .png.
    screenshot("text-capture-1234.png", png_of_size(2, 2));
    screenshot(".hidden.png", png_of_size(2, 2));
    screenshot("B.PNG", png_of_size(2, 2));
    fs::create_directories(folder() / "c.png");

    auto list = json("list_screenshots");
    ASSERT_EQ(list.size(), 1u);
    auto entry = list[0];
    // Field order is part of the reply, so the keys are collected as they come instead of being
    // looked up.
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> {
            "path", "fileName", "title", "width", "height", "sizeBytes", "createdAt", "edited", "shareUrl", "cloudId" }));
    EXPECT_EQ(entry["path"], shot.string());
    EXPECT_EQ(entry["title"], "a");
    EXPECT_EQ(entry["width"], 32);
    EXPECT_EQ(entry["height"], 18);
    EXPECT_EQ(entry["sizeBytes"], fs::file_size(shot));
    EXPECT_GT(entry["createdAt"].get<uint64_t>(), 1700000000000u);
    EXPECT_EQ(entry["edited"], true);
    EXPECT_EQ(entry["shareUrl"], "https://s.example/a");
    EXPECT_EQ(entry["cloudId"], "k17abc");
}

TEST_F(ScreenshotFileCommands, ListsBrokenFilesWithoutASizeAndNewestFirst)
{
    // Files get their creation times from the kernel's coarse clock, which can stand still for 10 ms.
    screenshot("first.png", png_of_size(4, 4));
    // 25 ms spans more than two standstills of 10 ms, so each file gets a later time than the one
    // before it; equal times would leave the order checked below unsettled.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    screenshot("broken.png", "not a picture at all, but long enough to hold a header");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    screenshot("last.png", png_of_size(4, 4));

    auto list = json("list_screenshots");
    EXPECT_EQ(listed_names(), (std::vector<std::string> { "last.png", "broken.png", "first.png" }));
    // Index 1 is broken.png, between the other two by age. An unreadable picture stays in the list
    // as 0 by 0 instead of failing the whole command.
    EXPECT_EQ(list[1]["width"], 0);
    EXPECT_EQ(list[1]["height"], 0);
    EXPECT_EQ(list[1]["edited"], false);
    EXPECT_EQ(list[1]["shareUrl"], nullptr);

    // A missing folder counts as an empty one: the reply is an empty array, not an error.
    fs::remove_all(folder());
    EXPECT_EQ(json("list_screenshots"), core::Json::array());
}

TEST_F(ScreenshotFileCommands, ALongNonAsciiTitleRenamesWithItsCompanions)
{
    auto shot = screenshot("Report.png", png_of_size(8, 6));
    screenshot("Report.annotations.json", "{}");
    std::string title;
    // 120 characters of 3 bytes make 360 bytes, more than the 255 a Linux file name may have. Cut
    // to 198 bytes, as the folder test expects for this title, the picture name takes 202 bytes
    // and the .annotations.json name 215.
    for (int i = 0; i < 120; ++i)
        title += "\xE6\x97\xA5"; // 日
    auto renamed = json("rename_screenshot", { { "path", shot.string() }, { "title", title } });
    auto name = renamed["fileName"].get<std::string>();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".png"));
    EXPECT_TRUE(fs::exists(folder() / name));
    EXPECT_TRUE(fs::exists(folder() / (name.substr(0, name.size() - 4) + ".annotations.json")));
    EXPECT_EQ(renamed["width"], 8);
}

TEST_F(ScreenshotFileCommands, RenamingTakesTheCompanionFilesAlong)
{
    auto shot = screenshot("Report.png", png_of_size(8, 6));
    screenshot("Report.original.png", "original");
    screenshot("Report.annotations.json", "{}");

    // The same name: nothing moves, but the reply and the event come.
    auto same = json("rename_screenshot", { { "path", shot.string() }, { "title", " Report " } });
    EXPECT_EQ(same["fileName"], "Report.png");
    EXPECT_EQ(m_changes, 1);

    auto renamed = json("rename_screenshot", { { "path", shot.string() }, { "title", "Q3: final" } });
    EXPECT_EQ(renamed["path"], (folder() / "Q3- final.png").string());
    EXPECT_EQ(renamed["title"], "Q3- final");
    EXPECT_EQ(renamed["edited"], true);
    EXPECT_EQ(renamed["width"], 8);
    EXPECT_EQ(contents(folder() / "Q3- final.original.png"), "original");
    EXPECT_EQ(contents(folder() / "Q3- final.annotations.json"), "{}");
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(folder() / "Report.original.png"));
    // One event for the whole rename, though three files moved.
    EXPECT_EQ(m_changes, 2);

    // Only the letter case changes.
    json("rename_screenshot", { { "path", (folder() / "Q3- final.png").string() }, { "title", "q3- FINAL" } });
    EXPECT_EQ(listed_names(), std::vector<std::string> { "q3- FINAL.png" });
    EXPECT_TRUE(fs::exists(folder() / "q3- FINAL.original.png"));
}

TEST_F(ScreenshotFileCommands, RenamingNeverReplacesAnotherScreenshot)
{
    auto shot = screenshot("Report.png", "report");
    screenshot("Report.annotations.json", "report document");
    screenshot("Other.png", "other");
    screenshot("Other.annotations.json", "other document");
    // Names that differ only in letter case are two files here.
    screenshot("report.png", "lower-case report");

    // "report" is refused because report.png is a different existing file, whereas a change of
    // case with no such file is allowed, as the test above shows. A blank title is an error here,
    // although sanitize_file_stem would turn it into a default name. "x.original" would become
    // x.original.png, the name of the kept original of x.png.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "Other", "A screenshot with that name already exists" },
        { "report", "A screenshot with that name already exists" },
        { "   ", "Enter a name" },
        { "x.original", "Choose a different name" },
    };
    for (const auto& [title, text] : cases)
        EXPECT_EQ(error("rename_screenshot", { { "path", shot.string() }, { "title", title } }), text) << title;
    EXPECT_EQ(contents(shot), "report");
    EXPECT_EQ(contents(folder() / "Report.annotations.json"), "report document");
    EXPECT_EQ(contents(folder() / "Other.png"), "other");
    EXPECT_EQ(contents(folder() / "Other.annotations.json"), "other document");
    EXPECT_EQ(contents(folder() / "report.png"), "lower-case report");
    // A refused rename must not tell the windows that something changed.
    EXPECT_EQ(m_changes, 0);
}

TEST_F(ScreenshotFileCommands, RenamingMovesAScreenshotOfASubfolderUp)
{
    auto nested = screenshot("old/Nested.png", png_of_size(3, 3));
    auto renamed = json("rename_screenshot", { { "path", nested.string() }, { "title", "Nested" } });
    // The reply names the file by the canonical folder path, so the expected value is resolved the
    // same way.
    EXPECT_EQ(renamed["path"], (fs::canonical(folder()) / "Nested.png").string());
    EXPECT_FALSE(fs::exists(nested));
}

TEST_F(ScreenshotFileCommands, FileCommandsRefusePathsOutsideTheFolder)
{
    put_file(m_home / "Videos" / "Tovrenic" / "elsewhere.png", png_of_size(2, 2));
    fs::create_symlink(m_home / "Videos" / "Tovrenic" / "elsewhere.png", folder() / "link.png");
    // Each command gets nothing but a path, so the refusal has to come from the path check.
    for (std::string command : { "copy_screenshot", "delete_screenshot", "open_screenshot_editor",
             "read_screenshot_edit", "read_screenshot_file", "write_screenshot_document" }) {
        EXPECT_EQ(error(command, { { "path", (folder() / "link.png").string() } }), "Not a Tovrenic screenshot")
            << command;
        EXPECT_EQ(error(command, { { "path", (folder() / "gone.png").string() } }), "That screenshot no longer exists")
            << command;
        // Three spellings of the folder itself. The last path component is its name, then empty,
        // then a dot, so a check of the file name alone would see three different things.
        for (const auto& itself : { folder().string(), folder().string() + "/", folder().string() + "/." })
            EXPECT_EQ(error(command, { { "path", itself } }), "Not a Tovrenic screenshot") << command << " " << itself;
    }
    EXPECT_EQ(error("rename_screenshot", { { "path", folder().string() + "/." }, { "title", "x" } }),
        "Not a Tovrenic screenshot");
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(error("rename_screenshot", { { "path", (folder() / "link.png").string() }, { "title", "x" } }),
        "Not a Tovrenic screenshot");
    EXPECT_TRUE(fs::exists(m_home / "Videos" / "Tovrenic" / "elsewhere.png"));
}

TEST_F(ScreenshotFileCommands, DeletingMovesTheScreenshotAndItsCompanionsToTheTrash)
{
    auto shot = screenshot("Gone.png", png_of_size(2, 2));
    screenshot("Gone.original.png", "original");
    screenshot("Gone.share.json", "{}");
    screenshot("Kept.png", png_of_size(2, 2));

    EXPECT_EQ(json("delete_screenshot", { { "path", shot.string() } }), nullptr);
    EXPECT_EQ(listed_names(), std::vector<std::string> { "Kept.png" });
    EXPECT_FALSE(fs::exists(folder() / "Gone.original.png"));
    EXPECT_FALSE(fs::exists(folder() / "Gone.share.json"));
    // files and info below Trash follow the freedesktop.org layout: moved files here, one record
    // for each in info.
    auto trash = m_home / "data" / "Trash" / "files";
    EXPECT_EQ(contents(trash / "Gone.original.png"), "original");
    EXPECT_TRUE(fs::exists(trash / "Gone.png"));
    EXPECT_EQ(m_changes, 1);
}

// What the commands rely on: a folder on the way swapped for a link to a folder outside after the
// check still leads the read and the move to the file that was checked.
TEST_F(ScreenshotFileCommands, AnOpenedScreenshotIsReachedThroughItsFolderAfterASwap)
{
    auto outside = m_home / "outside";
    fs::create_directories(outside);
    put_file(outside / "a.png", "outside");
    fs::create_directories(folder() / "sub");
    put_file(folder() / "sub" / "a.png", png_of_size(2, 2));
    // Opening keeps a handle on the parent folder plus the bare name. The swap has to come after
    // this call, since it imitates a path that changes between check and use.
    auto opened = open_screenshot(folder(), folder() / "sub" / "a.png");
    fs::rename(folder() / "sub", folder() / "sub.real");
    fs::create_directory_symlink(outside, folder() / "sub");

    // Reached through the handle, the name still means the file now in sub.real; the path would
    // give the text "outside".
    EXPECT_EQ(read_entry_bytes(opened.parent.get(), opened.name), png_of_size(2, 2));
    platform::move_entry_to_trash(opened.parent.get(), opened.name, opened.path);
    EXPECT_EQ(contents(outside / "a.png"), "outside");
    EXPECT_FALSE(fs::exists(folder() / "sub.real" / "a.png"));
    // The trash record keeps the path the screenshot was opened by, sub/a.png, although the file
    // was moved out of sub.real.
    auto info = contents(m_home / "data" / "Trash" / "info" / "a.png.trashinfo");
    EXPECT_NE(info.find("Path=" + (folder() / "sub" / "a.png").string()), std::string::npos) << info;
    // A fresh call resolves the path again, lands outside through the link and is refused.
    EXPECT_EQ(error("delete_screenshot", { { "path", (folder() / "sub" / "a.png").string() } }),
        "Not a Tovrenic screenshot");
}

TEST_F(ScreenshotFileCommands, CopyingPutsThePictureOnTheClipboard)
{
    // One opaque red and one half-transparent blue pixel. If alpha were multiplied in on the way,
    // blue 255 at alpha 128 would come back as 128 and the comparison would fail.
    platform::RgbaImage picture { 2, 1, { 255, 0, 0, 255, 0, 0, 255, 128 } };
    auto shot = screenshot("Two.png", platform::encode_png(picture));
    EXPECT_EQ(json("copy_screenshot", { { "path", shot.string() } }), nullptr);
    auto copied = clipboard().read_image();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width, 2u);
    EXPECT_EQ(copied->height, 1u);
    EXPECT_EQ(copied->pixels, picture.pixels);

    // Text put there first shows that a failed copy leaves the clipboard as it was.
    clipboard().write_text("kept");
    auto broken = screenshot("Broken.png", "GIF89a not a png");
    EXPECT_TRUE(
        error("copy_screenshot", { { "path", broken.string() } }).starts_with("Could not read the screenshot: "));
    EXPECT_EQ(clipboard().read_text(), "kept");
}

}
}
