/*
 * Tests what happens to a screenshot from opening its editor to storing the edited picture and its
 * annotations. The first tests call the PNG check, window sizing, editor address and
 * replace-by-rename write directly. The rest send commands to the fixture's app, then look at the
 * reply, the open window, the capture stack and the files beside the screenshot. Those files share
 * its stem, so changes to the picture can be told from changes to the kept original, the
 * annotation document and the share record.
 */
#include "screenshot_fixture.h"

#include "error_of.h"
#include "screenshots/capture_stack_window.h"
#include "screenshots/screenshot_editor.h"

#include <mutex>

namespace tovrenic::screenshots::testing {
namespace {

using test_support::error_of;

TEST(ScreenshotEditorFiles, PngCheckReadsOnlyTheHeader)
{
    auto png = png_of_size(300, 200);
    EXPECT_EQ(check_png_bytes(png), (std::pair<uint32_t, uint32_t> { 300, 200 }));
    // A PNG signature is eight bytes, so seven are refused just like empty input or a JPEG.
    const std::vector<std::pair<std::string, std::string>> refused {
        { "", "The edited screenshot is not a PNG" },
        { png.substr(0, 7), "The edited screenshot is not a PNG" },
        { "\xFF\xD8\xFF\xE0 a JPEG", "The edited screenshot is not a PNG" },
    };
    for (const auto& [bytes, text] : refused)
        EXPECT_EQ(error_of([&] { check_png_bytes(bytes); }), text);
    // Twenty bytes hold the signature, the chunk length and type, and the width, but end before
    // the height. The signature passes, so the message is a different one.
    EXPECT_TRUE(error_of([&] { check_png_bytes(png.substr(0, 20)); }).starts_with("Unreadable PNG: "));
}

TEST(ScreenshotEditorFiles, EditorSizeFollowsThePictureWithinTheDisplay)
{
    struct Case {
        uint32_t width, height;
        double scale, display_width, display_height;
        double inner_width, inner_height;
    };
    // The sizes fit picture plus margin, capped by the display, then raised to a floor: 1600x900
    // gives 1600 + 96 by 900 + 220, while a 1920x1080 display caps at 0.9 of its width, 1728, and
    // 0.88 of its height, 950.4. With no display size the large picture gets 1440x900.
    const std::vector<Case> cases {
        { 3840, 2160, 2, 1920, 1080, 1728, 950.4 },
        { 200, 100, 2, 1920, 1080, 960, 640 },
        { 1600, 900, 1, 2560, 1440, 1696, 1120 },
        { 3840, 2160, 1, 0, 0, 1440, 900 },
        // A small display still leaves the editor its least size.
        { 3840, 2160, 1, 800, 600, 960, 640 },
    };
    for (const auto& c : cases) {
        auto size = editor_inner_size(c.width, c.height, c.scale, c.display_width, c.display_height);
        EXPECT_DOUBLE_EQ(size.width, c.inner_width) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(size.height, c.inner_height) << c.width << "x" << c.height;
    }
}

TEST(ScreenshotEditorFiles, EditorAddressCarriesThePathAsAFormValue)
{
    // A space becomes +, so a real + must turn into %2B and a real % into %25, or the page would
    // decode another path. Letters outside ASCII are escaped one UTF-8 byte at a time.
    EXPECT_EQ(editor_url("/home/ann/Videos/Tovrenic/Screenshots/Q3 (final)*_a-b.~+&%.png"),
        "index.html#screenshot-editor?path=%2Fhome%2Fann%2FVideos%2FTovrenic%2FScreenshots%2FQ3+%28final%29*_a-b.%7E%"
        "2B%26%25.png");
    EXPECT_EQ(editor_url("/s/caf\xC3\xA9.png"), "index.html#screenshot-editor?path=%2Fs%2Fcaf%C3%A9.png");
}

// Gives each test an empty folder, so that names() shows everything a write left behind, stray
// temporary files included.
class TmpWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at once apart, and clearing first removes
        // leftovers under a reused id.
        m_folder = fs::temp_directory_path() / ("tovrenic-tmp-write-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::vector<std::string> names()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder))
            found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path m_folder;
};

TEST_F(TmpWrite, ReplacesTheTargetWhole)
{
    // The new text is shorter than the old, so bytes left by overwriting in place would show.
    put_file(m_folder / "Report.annotations.json", "old document");
    write_via_tmp_write(m_folder / "Report.annotations.json", "new");
    EXPECT_EQ(contents(m_folder / "Report.annotations.json"), "new");
    write_via_tmp_write(m_folder / "Fresh.png", "picture");
    EXPECT_EQ(contents(m_folder / "Fresh.png"), "picture");
    EXPECT_EQ(names(), (std::vector<std::string> { "Fresh.png", "Report.annotations.json" }));
}

TEST_F(TmpWrite, AFailedWriteLeavesTheTargetAndNoTemporaryFile)
{
    EXPECT_TRUE(
        error_of([&] { write_via_tmp_write(m_folder / "missing" / "Report.png", "x"); }).starts_with("File error: "));
    EXPECT_FALSE(fs::exists(m_folder / "missing"));

    // The rename fails when the target is a folder that holds something.
    put_file(m_folder / "Taken.png" / "inside", "kept");
    EXPECT_TRUE(error_of([&] { write_via_tmp_write(m_folder / "Taken.png", "x"); }).starts_with("File error: "));
    EXPECT_EQ(contents(m_folder / "Taken.png" / "inside"), "kept");
    // The listing has no second name, so the temporary file is removed when the rename fails.
    EXPECT_EQ(names(), std::vector<std::string> { "Taken.png" });
}

class ScreenshotEditorCommands : public ScreenshotCommands {
protected:
    // Sends the picture as the raw body and the path in a header, and returns the reply as text.
    // The path is not escaped here, so a name outside ASCII would be refused.
    std::string edit(const fs::path& shot, const std::string& png)
    {
        return answer("write_screenshot_edit", framework::Payload(bytes_of(png)), { { "x-path", shot.string() } });
    }
};

TEST_F(ScreenshotEditorCommands, OpensOneEditorWindowForTheScreenshot)
{
    auto first = screenshot("First shot.png", png_of_size(200, 100));
    auto second = screenshot("Second.png", "not a picture");
    EXPECT_EQ(json("open_screenshot_editor", { { "path", first.string() } }), nullptr);
    auto window = m_app.app().windows().get("screenshot-editor");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Annotate Screenshot");
    // Cutting 10 characters drops index.html, so the address the app puts before # does not
    // matter.
    EXPECT_TRUE(window->url.ends_with(editor_url(fs::canonical(first)).substr(10))) << window->url;
    EXPECT_DOUBLE_EQ(window->width, 960);
    EXPECT_DOUBLE_EQ(window->height, 640);

    EXPECT_EQ(json("open_screenshot_editor", { { "path", second.string() } }), nullptr);
    auto replaced = m_app.app().windows().get("screenshot-editor");
    ASSERT_TRUE(replaced);
    // The label is the same but the instance is new, so a second open replaces the window.
    EXPECT_NE(replaced->instance, window->instance);
    EXPECT_TRUE(replaced->url.ends_with(editor_url(fs::canonical(second)).substr(10))) << replaced->url;
}

TEST_F(ScreenshotEditorCommands, KeepsTheAnnotationDocumentBesideTheScreenshot)
{
    auto shot = screenshot("Doc.png", png_of_size(4, 4));
    auto sidecar = folder() / "Doc.annotations.json";
    // Clearing a document that was never stored succeeds. Before the first edit the original is
    // the screenshot itself.
    EXPECT_EQ(json("write_screenshot_document", { { "path", shot.string() }, { "document", nullptr } }), nullptr);
    EXPECT_EQ(json("read_screenshot_edit", { { "path", shot.string() } }),
        (core::Json { { "original", fs::canonical(shot).string() }, { "document", nullptr } }));

    std::string document = R"({"version":1,"annotations":[]})";
    EXPECT_EQ(json("write_screenshot_document", { { "path", shot.string() }, { "document", document } }), nullptr);
    EXPECT_EQ(contents(sidecar), document);
    EXPECT_EQ(json("read_screenshot_edit", { { "path", shot.string() } })["document"], document);

    auto not_json = error("write_screenshot_document", { { "path", shot.string() }, { "document", "abc" } });
    EXPECT_NE(not_json.find("line 1 column 1"), std::string::npos) << not_json;
    auto parse_error
        = error("write_screenshot_document", { { "path", shot.string() }, { "document", "{\n  \"a\": }" } });
    EXPECT_NE(parse_error.find("line 2"), std::string::npos) << parse_error;
    // Two quotes and kMaxAnnotationBytes - 2 letters make valid JSON of exactly the limit, which
    // is accepted. The extra space keeps it valid but one byte too long, so only its size can be
    // the reason for refusal.
    std::string largest = "\"" + std::string(kMaxAnnotationBytes - 2, 'a') + "\"";
    EXPECT_EQ(error("write_screenshot_document", { { "path", shot.string() }, { "document", largest + " " } }),
        "The annotations are too large to keep");
    EXPECT_EQ(contents(sidecar), document);
    EXPECT_EQ(json("write_screenshot_document", { { "path", shot.string() }, { "document", largest } }), nullptr);
    EXPECT_EQ(fs::file_size(sidecar), kMaxAnnotationBytes);
    EXPECT_FALSE(fs::exists(folder() / "Doc.annotations.tmp-write"));

    // A document the page could not have written reads as none.
    put_file(sidecar, "\xFF\xFE broken");
    // FF and FE cannot occur in UTF-8, so the read answers null instead of failing.
    EXPECT_EQ(json("read_screenshot_edit", { { "path", shot.string() } })["document"], nullptr);

    EXPECT_EQ(json("write_screenshot_document", { { "path", shot.string() }, { "document", nullptr } }), nullptr);
    EXPECT_FALSE(fs::exists(sidecar));
}

TEST_F(ScreenshotEditorCommands, EditsKeepTheFirstOriginalAndDropTheShareLink)
{
    auto first_picture = png_of_size(40, 30, 1);
    auto shot = screenshot("Edit me.png", first_picture);
    screenshot("Edit me.share.json", R"({"shareUrl":"https://s.example/x","uploadedAt":1})");
    std::mutex mutex;
    std::vector<core::Json> heard;
    m_app.app().events().listen(
        "screenshot-edited",
        [&](const core::Json& payload) {
            // This lock and the one around the final checks keep heard consistent whichever thread
            // delivers the event.
            std::lock_guard lock(mutex);
            heard.push_back(payload);
        },
        "capture-stack");
    // The program's own stack shows the screenshot's card; each edit gives it the new size.
    push_screenshot_card(m_app.app(), { shot, 40, 30 }, std::nullopt);
    std::vector<std::string> resized;
    // Each call adds two entries, first the card in memory and then the list on disk, so two edits
    // make four.
    auto card_size = [&] {
        auto& stack = *m_app.app().state().try_get<CaptureStack>();
        {
            auto locked = stack.lock();
            const auto& card = locked->cards.at(0).capture;
            resized.push_back(std::to_string(card.width) + "x" + std::to_string(card.height));
        }
        // The recent list on disk says the same.
        auto recent = core::Json::parse(contents(stack.folder() / kRecentCapturesFile));
        resized.push_back(
            std::to_string(recent.at(0).at("width").get<int>()) + "x" + std::to_string(recent.at(0).at("height").get<int>()));
    };

    // Replies and events carry the canonical path, which can differ from shot if the folder is
    // reached through a symbolic link.
    auto canonical = fs::canonical(shot).string();
    auto saved = core::Json { { "path", canonical }, { "fileName", "Edit me.png" }, { "width", 50 }, { "height", 20 } };
    EXPECT_EQ(edit(shot, png_of_size(50, 20, 2)), core::to_compact_json(saved));
    card_size();
    EXPECT_EQ(contents(folder() / "Edit me.original.png"), first_picture);
    EXPECT_EQ(contents(shot), png_of_size(50, 20, 2));
    EXPECT_FALSE(fs::exists(folder() / "Edit me.share.json"));

    EXPECT_EQ(json("read_screenshot_edit", { { "path", shot.string() } })["original"],
        (fs::canonical(folder()) / "Edit me.original.png").string());
    auto again = core::Json::parse(edit(shot, png_of_size(60, 10, 3)));
    card_size();
    EXPECT_EQ(again["width"], 60);
    EXPECT_EQ(again["height"], 10);
    // The second edit leaves the existing original alone. Copying again would replace the 40x30
    // picture with the 50x20 edit and lose the first one.
    EXPECT_EQ(contents(folder() / "Edit me.original.png"), first_picture);
    EXPECT_EQ(answer("read_screenshot_file", framework::Payload(core::Json { { "path", shot.string() } })),
        "bytes: " + std::to_string(png_of_size(60, 10, 3).size()));

    // Nothing waits for the events, so both must have been delivered by the time edit returns.
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], saved);
    EXPECT_EQ(resized, (std::vector<std::string> { "50x20", "50x20", "60x10", "60x10" }));
}

TEST_F(ScreenshotEditorCommands, RefusedEditsChangeNothing)
{
    auto picture = png_of_size(10, 10);
    auto shot = screenshot("Keep.png", picture);
    // Each row spoils one part of a good request. The raw accented name counts as a missing
    // header, though the next test sends the same letter percent-encoded and succeeds.
    const std::vector<std::tuple<framework::Payload, framework::Headers, std::string>> cases {
        { framework::Payload(bytes_of(picture)), {}, "error: Missing x-path" },
        { framework::Payload(bytes_of(picture)), { { "x-path", "caf\xC3\xA9" } }, "error: Missing x-path" },
        { framework::Payload(bytes_of(picture)), { { "x-path", (m_home / "elsewhere.png").string() } },
            "error: That screenshot no longer exists" },
        { framework::Payload(core::Json::object()), { { "x-path", shot.string() } }, "error: Expected image bytes" },
        { framework::Payload(framework::Bytes {}), { { "x-path", shot.string() } }, "error: The image is empty" },
        { framework::Payload(bytes_of("\xFF\xD8\xFF\xE0 jpeg")), { { "x-path", shot.string() } },
            "error: The edited screenshot is not a PNG" },
    };
    for (const auto& [payload, headers, text] : cases)
        EXPECT_EQ(answer("write_screenshot_edit", payload, headers), text);
    EXPECT_EQ(contents(shot), picture);
    // No original may be left behind by a request that fails its checks.
    EXPECT_FALSE(fs::exists(folder() / "Keep.original.png"));
}

TEST_F(ScreenshotEditorCommands, EditHeaderIsPercentDecoded)
{
    auto shot = screenshot("Caf\xC3\xA9 50%.png", png_of_size(4, 4));
    // %C3%A9 is the accented letter's two bytes, %20 a space and %25 a percent sign, which
    // together give the name of the file above.
    auto reply = raw_json(
        "write_screenshot_edit", png_of_size(5, 5), { { "x-path", folder().string() + "/Caf%C3%A9%2050%25.png" } });
    EXPECT_EQ(reply["fileName"], "Caf\xC3\xA9 50%.png");
    EXPECT_EQ(reply["width"], 5);
    EXPECT_TRUE(fs::exists(folder() / "Caf\xC3\xA9 50%.original.png"));
    EXPECT_EQ(contents(shot), png_of_size(5, 5));
}

}
}
