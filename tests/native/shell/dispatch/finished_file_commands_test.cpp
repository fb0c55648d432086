/*
 * Runs the copy_file and save_file_as commands inside the test app and checks what they put on the
 * in-memory clipboard, ask of the scripted file dialog and write to disk. A test creates an export
 * inside the library folder, sends its path as a command argument, then reads the facility or the
 * files back. Dialog answers are queued before the command runs, and a command that finds none
 * queued sees a dismissed dialog. Both commands share one list of paths they must refuse, run
 * through the same helper.
 */
#include "bodies_fixture.h"

#include "framework/facilities/clipboard.h"
#include "framework/facilities/file_dialogs.h"
#include "read_text.h"

#include <fstream>
#include <sstream>

using namespace tovrenic;
using namespace tovrenic::shell::testing;

using tovrenic::test_support::read_text;

namespace {

// The stream is a temporary, so it is flushed and closed before the function returns and a command
// can read the full text at once. Missing parent folders are made, and an existing file is
// replaced.
void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class FinishedFileCommands : public CommandBodiesInTheApp {
protected:
    fs::path root() { return library().root(); }
    // The content carries the file's name, so a test can tell from the bytes which export was
    // copied.
    fs::path export_file(const std::string& name)
    {
        auto path = root() / "00000000-0000-4000-8000-000000000000.tovrenic" / "exports" / name;
        write_file(path, "video bytes of " + name);
        return path;
    }
    framework::MemoryClipboard& clipboard() { return *m_app.app().facility<framework::MemoryClipboard>(); }
    framework::ScriptedFileDialogs& dialogs() { return *m_app.app().facility<framework::ScriptedFileDialogs>(); }

    // Files that are not the library's: beside it, and one whose folder only begins with its name.
    void refusals(const std::string& command)
    {
        write_file(m_home / "Videos" / "outside.mp4", "x");
        write_file(m_home / "Videos" / "Tovrenic-other" / "clip.mp4", "x");
        // The link lies inside the library but its target does not, so it must be judged by where
        // it leads. Creating it throws if it already exists, so this helper can run once per
        // library folder.
        fs::create_symlink(m_home / "Videos" / "outside.mp4", root() / "link.mp4");
        // The library folder itself is refused because it is not a recording. The last path leaves
        // the library through ".." and comes back in, so it counts as inside and fails only
        // because the file is absent. The "Tovrenic-other" case would slip through a plain
        // comparison of leading characters.
        const std::vector<std::pair<fs::path, std::string>> cases {
            { m_home / "Videos" / "outside.mp4", "Not a Tovrenic recording" },
            { m_home / "Videos" / "Tovrenic-other" / "clip.mp4", "Not a Tovrenic recording" },
            { root() / "link.mp4", "Not a Tovrenic recording" },
            { root(), "Not a Tovrenic recording" },
            { root() / ".." / "Tovrenic" / "gone.mp4", "That file no longer exists" },
        };
        for (const auto& [path, answer] : cases)
            EXPECT_EQ(error(command, { { "path", path.string() } }), answer) << path;
    }
};

TEST_F(FinishedFileCommands, CopyFilePutsTheFileOnTheClipboardAsAFile)
{
    auto file = export_file("Demo clip \xF0\x9F\x8E\xAC.mp4");
    // An extra "." is put in the path sent. Paths compare element by element, so the clipboard
    // check below passes only if the command stores the path without it.
    auto sent = root() / "." / file.lexically_relative(root());
    EXPECT_EQ(json("copy_file", { { "path", sent.string() } }), nullptr);
    EXPECT_EQ(clipboard().read_file(), file);
    EXPECT_EQ(clipboard().read_text(), std::nullopt);
    // The space becomes %20 and the four UTF-8 bytes of the emoji become %F0%9F%8E%AC, while
    // slashes stay. The root is joined unescaped, which holds as long as its path has no
    // characters that need escaping.
    auto uri = "file://" + root().string() + "/00000000-0000-4000-8000-000000000000.tovrenic/exports/Demo%20clip%20%F0%9F%8E%AC.mp4";
    // The same URI is offered in two forms: the list form ends its line with CRLF, the other
    // starts with the word copy on its own line and has no line end after the URI.
    EXPECT_EQ(clipboard().file_forms(),
        (std::vector<framework::ClipboardForm> {
            { "text/uri-list", uri + "\r\n" }, { "x-special/gnome-copied-files", "copy\n" + uri } }));
}

TEST_F(FinishedFileCommands, CopyFileTakesOnlyAFileOfTheLibrary)
{
    // Text placed beforehand shows that a refused copy leaves the clipboard as it was, rather than
    // clearing it first.
    clipboard().write_text("kept");
    refusals("copy_file");
    EXPECT_EQ(clipboard().read_text(), "kept");

    auto file = export_file("Demo.mp4");
    // The library folder is moved away while root() still gives its old path. The file sent next
    // does exist at the new place, yet the answer is about the missing library, so that is found
    // before the file is judged.
    fs::rename(root(), m_home / "Videos" / "Moved");
    EXPECT_EQ(error("copy_file", { { "path", (m_home / "Videos" / "Moved" / file.lexically_relative(root())).string() } }),
        "The library folder is missing");
}

TEST_F(FinishedFileCommands, SaveFileAsOffersANameFromTheSuggestion)
{
    // A null suggestion means the argument is left out of the call. The other fields are the file
    // name and the single filter the dialog must be offered.
    struct Case {
        std::string file;
        core::Json suggested;
        std::string name;
        std::string filter;
        std::string extension;
    };
    // The recording's own extension wins: "Launch demo.png" for an mp4 is offered as "Launch
    // demo.mp4". A blank suggestion falls back to a fixed name, and ":" and "/" each turn into
    // "-", while accented letters and brackets stay. Upper-case GIF and webm get the general
    // "File" filter, with the extension spelled as in the file name.
    const std::vector<Case> cases {
        { "Tovrenic-Recording.mp4", nullptr, "Tovrenic-Recording.mp4", "MPEG-4 video", "mp4" },
        { "Tovrenic-Recording.mp4", "Launch demo", "Launch demo.mp4", "MPEG-4 video", "mp4" },
        { "Tovrenic-Recording.mp4", "Launch demo.png", "Launch demo.mp4", "MPEG-4 video", "mp4" },
        { "Tovrenic-Recording.mp4", "   ", "Tovrenic Screenshot.mp4", "MPEG-4 video", "mp4" },
        { "Tovrenic-Recording.mp4", "R\xC3\xA9sum\xC3\xA9: a/b (2)", "R\xC3\xA9sum\xC3\xA9- a-b (2).mp4", "MPEG-4 video", "mp4" },
        { "loop.gif", "Loop", "Loop.gif", "GIF image", "gif" },
        { "LOOP.GIF", nullptr, "LOOP.GIF", "File", "GIF" },
        { "clip.webm", "Clip", "Clip.webm", "File", "webm" },
    };
    for (const Case& c : cases) {
        core::Json args { { "path", export_file(c.file).string() } };
        if (!c.suggested.is_null())
            args["suggested"] = c.suggested;
        // With no answer queued, the dialog counts as dismissed and the command returns null, but
        // the request is still recorded in asked().
        EXPECT_EQ(json("save_file_as", args), nullptr) << c.file;
        auto asked = dialogs().asked().back();
        EXPECT_EQ(asked.file_name, c.name);
        // Stops here on a wrong count, since the next lines index the first filter.
        ASSERT_EQ(asked.filters.size(), 1u);
        EXPECT_EQ(asked.filters[0].name, c.filter);
        EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string> { c.extension });
        EXPECT_EQ(asked.title, "");
        EXPECT_EQ(asked.parent_label, "");
    }
}

TEST_F(FinishedFileCommands, SaveFileAsCopiesToTheChosenFileOnly)
{
    auto file = export_file("Demo.mp4");
    auto desktop = m_home / "Desktop";
    // The Desktop folder has to exist for the dialog to start in it; the last test covers its
    // absence.
    fs::create_directories(desktop);
    write_file(desktop / "Demo.mp4", "the user's own older file");
    write_file(desktop / "Other.mp4", "not chosen");

    // This answer serves one dialog only, so the later call without a new one is a dismissal.
    dialogs().push_answer(desktop / "Demo.mp4");
    EXPECT_EQ(json("save_file_as", { { "path", file.string() }, { "suggested", "Demo" } }), (desktop / "Demo.mp4").string());
    EXPECT_EQ(dialogs().asked().back().start_folder, desktop);
    EXPECT_EQ(read_text(desktop / "Demo.mp4"), "video bytes of Demo.mp4");
    EXPECT_EQ(read_text(desktop / "Other.mp4"), "not chosen");
    size_t entries = 0;
    // Two regular files, the replaced one and the untouched one, mean that no temporary or partial
    // file stayed behind in the chosen folder.
    for (const auto& entry : fs::directory_iterator(desktop))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 2u);

    // Dismissed: nothing is written.
    EXPECT_EQ(json("save_file_as", { { "path", file.string() } }), nullptr);
    EXPECT_EQ(read_text(desktop / "Demo.mp4"), "video bytes of Demo.mp4");

    dialogs().push_answer(fs::path("relative.mp4"));
    EXPECT_EQ(error("save_file_as", { { "path", file.string() } }),
        "Unusable location: relative.mp4 is not a local file path");
    // The chosen folder does not exist; the save must fail without creating it.
    dialogs().push_answer(desktop / "missing folder" / "Demo.mp4");
    EXPECT_TRUE(error("save_file_as", { { "path", file.string() } }).starts_with("File error: "));
    EXPECT_FALSE(fs::exists(desktop / "missing folder"));

    // The count is taken before the refused paths are sent, so an equal count afterwards proves
    // that they are rejected before any dialog opens.
    auto asked = dialogs().asked().size();
    refusals("save_file_as");
    EXPECT_EQ(dialogs().asked().size(), asked);
}

TEST_F(FinishedFileCommands, SaveFileAsStartsWhereTheDialogLikesWithoutADesktopFolder)
{
    auto file = export_file("Demo.mp4");
    EXPECT_EQ(json("save_file_as", { { "path", file.string() } }), nullptr);
    EXPECT_EQ(dialogs().asked().back().start_folder, std::nullopt);
}

}
