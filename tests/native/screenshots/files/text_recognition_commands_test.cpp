/*
 * Checks reading text from a picture, named by a path or sent as the raw bytes of a call. Pictures
 * with known words are drawn on the spot, and the JSON reply or the exact error text is compared.
 * Files are placed inside and just beside the admitted folders, so the message tells which check
 * answered.
 */
#include "screenshot_fixture.h"

#include "picture_fixtures.h"
#include "screenshots/text_recognition_commands.h"

namespace tovrenic::screenshots::testing {
namespace {

const std::string kNoPicture = "This image could not be read: the data is not a picture in a known format";

class RecognitionCommands : public ScreenshotCommands {
protected:
    // Both words form one line of a 300 by 90 picture, which is where the expected width of 300,
    // the single line and the joined text "Hello there" come from.
    std::string hello_png()
    {
        return platform::encode_png(test_support::render_text({ { "Hello", "there" } }, 300, 90).image);
    }
    // Has to name the folder the app uses as its library, or the library cases would get the
    // folder refusal instead of the errors they expect.
    fs::path library_root() { return m_home / "Videos" / "Tovrenic"; }
};

TEST_F(RecognitionCommands, ReadsTextOfScreenshotsAndLibraryFiles)
{
    screenshot("Words.png", hello_png());
    fs::create_directories(folder() / "nested");
    auto reply = json("recognize_text", { { "path", folder().string() + "//nested/../Words.png" } });
    EXPECT_EQ(reply["text"], "Hello there");
    EXPECT_EQ(reply["width"], 300);
    EXPECT_EQ(reply["lines"].size(), 1u);

    // With no screenshot folder, files of the library are still admitted: this one reaches the
    // engine, which finds no picture in it.
    auto in_library = library_root() / "00000000-0000-4000-8000-000000000000.tovrenic" / "frame.png";
    put_file(in_library, "not a picture");
    fs::remove_all(folder());
    EXPECT_EQ(error("recognize_text", { { "path", in_library.string() } }), kNoPicture);

    // A file of the library larger than the bytes command takes (a recording, say) is refused
    // before it is read; a hole in the file keeps this one small on the disk.
    auto huge = library_root() / "00000000-0000-4000-8000-000000000000.tovrenic" / "screen.mp4";
    put_file(huge, "");
    // One byte past the limit is the smallest size that must be refused.
    fs::resize_file(huge, kLargestRecognitionBody + 1);
    EXPECT_EQ(error("recognize_text", { { "path", huge.string() } }),
        "That image is too large to read text from: its file holds more than 64 MB.");
}

TEST_F(RecognitionCommands, ReadsOnlyFilesOfItsOwnFolders)
{
    put_file(m_home / "Videos" / "private.png", hello_png());
    // The folder name begins with the library's own name, so comparing paths as plain text
    // prefixes would wrongly admit it.
    put_file(m_home / "Videos" / "Tovrenic-other" / "a.png", hello_png());
    // The link lies in an admitted folder but its target does not; the target has to decide.
    fs::create_symlink(m_home / "Videos" / "private.png", folder() / "escape.png");
    const std::vector<std::pair<fs::path, std::string>> cases {
        { m_home / "Videos" / "private.png", "Tovrenic can only read text in its own screenshots and library" },
        { m_home / "Videos" / "Tovrenic-other" / "a.png",
            "Tovrenic can only read text in its own screenshots and library" },
        { folder() / "escape.png", "Tovrenic can only read text in its own screenshots and library" },
        { folder() / "deleted.png", "That image no longer exists" },
    };
    for (const auto& [path, text] : cases)
        EXPECT_EQ(error("recognize_text", { { "path", path.string() } }), text) << path;
    // The root passes the folder check but is a directory, so the failure comes from reading it.
    EXPECT_TRUE(error("recognize_text", { { "path", library_root().string() } }).starts_with("File error: "));
    EXPECT_TRUE(error("recognize_text", core::Json::object()).starts_with("invalid args `path`"));
}

TEST_F(RecognitionCommands, ReadsTheBytesOfTheCallsBody)
{
    auto reply = raw_json("recognize_text_bytes", hello_png());
    EXPECT_EQ(reply["text"], "Hello there");
    EXPECT_EQ(answer("recognize_text_bytes", framework::Payload(core::Json { { "path", "x" } })),
        "error: Send the image as raw bytes");
    EXPECT_EQ(raw_error("recognize_text_bytes", ""), "The image is empty");
    EXPECT_EQ(raw_error("recognize_text_bytes", "not a picture"), kNoPicture);
}

}
}
