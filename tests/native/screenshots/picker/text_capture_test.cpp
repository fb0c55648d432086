/*
 * Follows a text capture from the picture to the clipboard, the stored result and the toast
 * window, and checks which links count as web addresses. The capture tests start the program, call
 * run_text_capture and look at what it left behind without waiting, since the work is done when
 * the call returns. The result is read with the text_capture_result command under the toast's
 * label. Scripted engine results and m_captures->failure choose the outcome; the capture hook's
 * own picture is blank, so text and codes come from the scripted one. WebLinks needs no program
 * and calls web_link directly.
 */
#include "picker_fixture.h"
#include "picture_fixtures.h"

#include <regex>

namespace tovrenic::screenshots::testing {
namespace {

using screenshots::testing::PrintTo;

// Side of one code in pixels; the scripted picture is five of them wide, 600 x 120, in every case.
constexpr uint32_t kCodeSide = 120;

platform::EngineLine line(const std::string& text, std::vector<platform::EngineWord> words)
{
    return { text, std::move(words) };
}

// One scripted picture and what must come of it.
struct OutcomeCase {
    std::string name;
    std::vector<platform::EngineLine> lines;
    // Drawn side by side from the left edge; more than five would not fit the picture.
    std::vector<std::string> codes;
    std::optional<std::string> capture_failure;
    // Empty when nothing may be copied; the clipboard must then still hold "before".
    std::optional<std::string> clipboard;
    // Which kind was copied: "text", "barcode" or null.
    core::Json copied;
    double toast_height;
};

class TextCaptureOutcomes : public PickerTest, public ::testing::WithParamInterface<OutcomeCase> { };

TEST_P(TextCaptureOutcomes, CopyStoreAndShowTheResult)
{
    const auto& param = GetParam();
    std::vector<test_support::QrPlacement> placements;
    for (size_t i = 0; i < param.codes.size(); ++i)
        placements.push_back({ param.codes[i], uint32_t(i) * kCodeSide, 0 });
    auto picture = test_support::render_qr_codes(placements, kCodeSide, kCodeSide * 5, kCodeSide);
    // The words' ink, beside the codes, as the engine would have seen it.
    for (const auto& scripted : param.lines) {
        for (const auto& word : scripted.words) {
            for (auto y = uint32_t(word.y); y < uint32_t(word.y + word.height); ++y) {
                // Four bytes a pixel. "Total" at x 130, y 10, 40 x 20, starts at byte 4 * (10 *
                // 600 + 130) = 24520 and blackens 160 bytes in each of the rows 10 to 29.
                auto row = picture.pixels.begin() + 4 * (size_t(y) * picture.width + uint32_t(word.x));
                std::fill_n(row, 4 * size_t(word.width), uint8_t(0));
            }
        }
    }
    // The engine is given the picture together with its lines, so the codes found belong to this
    // picture and not to the 40 x 20 file the hook writes.
    platform::sim_text_recognition().script({ { picture.width, picture.height, picture.pixels }, param.lines });
    m_captures->failure = param.capture_failure;
    start();
    // A known text to begin with tells a clipboard left alone from one that was overwritten.
    app().facility<framework::Clipboard>()->write_text("before");

    run_text_capture(app(), { 65537, 10, 20, 300, 200, std::nullopt, std::nullopt });

    EXPECT_EQ(clipboard_text(), param.clipboard.value_or("before"));
    auto stored = core::Json::parse(reply("text_capture_result", {}, "text-toast"));
    EXPECT_EQ(stored["copied"], param.copied);
    // Exactly one of error and result is null: a failed capture stores its error, any other
    // outcome a result, even when nothing was found.
    EXPECT_EQ(stored["error"].is_null(), !param.capture_failure);
    EXPECT_EQ(stored["result"].is_null(), param.capture_failure.has_value());
    if (!stored["result"].is_null()) {
        EXPECT_EQ(stored["result"]["barcodes"].size(), param.codes.size());
    }
    auto toast = app().windows().get("text-toast");
    ASSERT_TRUE(toast);
    // The toast keeps 24 from the right edge of the 1920 wide primary display: 1920 - 360 - 24 =
    // 1536.
    EXPECT_EQ((platform::Rect { toast->x, toast->y, toast->width, toast->height }),
        (platform::Rect { 1536, 48, 360, param.toast_height }));
    EXPECT_EQ(fragment(toast->url), "#text-toast");
    EXPECT_EQ(toast->title, "Copied text");
    EXPECT_FALSE(toast->focused);

    // The hook's own lock, held while its list is read.
    std::lock_guard lock(m_captures->mutex);
    ASSERT_EQ(m_captures->calls.size(), 1u);
    const auto& path = m_captures->calls.front().second;
    EXPECT_EQ(path.parent_path(), screenshot_folder());
    // The name ends in a random (version 4) UUID: its third group starts with 4, its fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(path.filename().string(),
        std::regex("text-capture-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")));
    // The picture is gone once the capture ends. The folder itself must exist even when the
    // capture failed, as is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(screenshot_folder()));
}

// A row of codes adds 56 to the toast: 132 becomes 188 when a code joins the text, and 128 for one
// code becomes 128 + 2 * 56 = 240 for five, which count as three rows. Text wins over codes unless
// it is all white space; of several codes the first is copied.
INSTANTIATE_TEST_SUITE_P(Cases, TextCaptureOutcomes,
    ::testing::Values(OutcomeCase { "TextWinsOverACode",
                          { line("Total 42", { { "Total", 130, 10, 40, 20 }, { "42", 175, 10, 20, 20 } }) },
                          { "https://example.org/a" }, {}, "Total 42", "text", 188 },
        OutcomeCase { "TextIsCopiedWithItsOuterSpaces",
            { line(" Hi there ", { { "Hi", 1, 1, 4, 5 }, { "there", 8, 1, 9, 5 } }) }, {}, {}, " Hi there ", "text",
            132 },
        OutcomeCase { "BlankTextCopiesTheCode", { line(" \t ", { { "x", 0, 0, 2, 2 } }) }, { "WIFI:S:home;;" }, {},
            "WIFI:S:home;;", "barcode", 128 },
        // No-break and ideographic spaces are white space too.
        OutcomeCase { "WideBlankTextCopiesTheCode", { line("\u00a0\u3000\u2003", { { "x", 0, 0, 2, 2 } }) },
            { "WIFI:S:home;;" }, {}, "WIFI:S:home;;", "barcode", 128 },
        OutcomeCase {
            "FiveCodesCountThreeRows", {}, { "one", "two", "three", "four", "five" }, {}, "one", "barcode", 240 },
        OutcomeCase { "NothingFound", {}, {}, {}, {}, nullptr, 96 },
        OutcomeCase { "FailedCapture", {}, {}, "That window is no longer open. Choose it again.", {}, nullptr, 116 }),
    [](const auto& info) { return info.param.name; });

// Here the capture succeeds and writes its file, and the engine fails afterwards: the file must
// still be removed, and the toast has the same height, 116, as after a failed capture.
TEST_F(PickerTest, FailedRecognitionIsStoredAsTheError)
{
    platform::sim_text_recognition().fail_with(
        platform::EngineError(platform::EngineFailure::unreadable_image, "the picture is damaged"));
    start();
    run_text_capture(app(), { 65537, 0, 0, 100, 100, std::nullopt, std::nullopt });

    auto stored = core::Json::parse(reply("text_capture_result", {}, "text-toast"));
    EXPECT_TRUE(stored["result"].is_null());
    EXPECT_TRUE(stored["copied"].is_null());
    // Looks for the engine's message within the error, so the words around it may change.
    EXPECT_NE(stored["error"].get<std::string>().find("the picture is damaged"), std::string::npos) << stored.dump();
    EXPECT_EQ(app().windows().get("text-toast")->height, 116);
    EXPECT_TRUE(fs::is_empty(screenshot_folder()));
}

TEST_F(PickerTest, WithoutADisplayTheToastSitsLeftOfTheOrigin)
{
    platform::set_sim_desktop({});
    start();
    run_text_capture(app(), { 1, 0, 0, 100, 100, std::nullopt, std::nullopt });
    auto toast = *app().windows().get("text-toast");
    // Without a display the right edge counts as 0, so x is 0 - 360 - 24 = -384. The height is
    // that of a capture that found nothing.
    EXPECT_EQ((platform::Rect { toast.x, toast.y, toast.width, toast.height }), (platform::Rect { -384, 48, 360, 96 }));
}

TEST_F(PickerTest, ASecondCaptureReplacesTheToastAndTheResult)
{
    start();
    m_captures->failure = "first";
    run_text_capture(app(), { 65537, 0, 0, 100, 100, std::nullopt, std::nullopt });
    // Both toasts have the same label; the instance is what tells the new window from the old.
    auto first = app().windows().get("text-toast")->instance;
    m_captures->failure.reset();
    run_text_capture(app(), { 65537, 0, 0, 100, 100, std::nullopt, std::nullopt });

    EXPECT_NE(app().windows().get("text-toast")->instance, first);
    EXPECT_EQ(labels_with("text-toast").size(), 1u);
    // The first capture's error must not linger beside the second one's result.
    EXPECT_EQ(core::Json::parse(reply("text_capture_result", {}, "text-toast"))["error"], nullptr);
}

TEST_F(PickerTest, TheToastTakesTheHeightItsPageMeasuredWithinTheDisplay)
{
    start();
    // With no toast open yet the command still answers null and not an error.
    EXPECT_EQ(reply("set_text_toast_size", { { "height", 150 } }, "text-toast"), "null");
    run_text_capture(app(), { 65537, 0, 0, 100, 100, std::nullopt, std::nullopt });
    auto before = *app().windows().get("text-toast");

    EXPECT_EQ(reply("set_text_toast_size", { { "height", 151.5 } }, "text-toast"), "null");
    auto toast = *app().windows().get("text-toast");
    // Only the height changes, and a fraction is kept.
    EXPECT_EQ((platform::Rect { toast.x, toast.y, toast.width, toast.height }),
        (platform::Rect { before.x, before.y, before.width, 151.5 }));

    // Never past the bottom of its display, whose top it sits 48 below.
    auto display = platform::display_work_area(platform::primary_display()->id);
    EXPECT_EQ(reply("set_text_toast_size", { { "height", 1e6 } }, "text-toast"), "null");
    EXPECT_EQ(app().windows().get("text-toast")->height, display.height - 48);
    // A height that is not a number is refused while the arguments are read, with a message naming
    // both argument and command.
    auto refused = reply("set_text_toast_size", { { "height", "tall" } }, "text-toast");
    EXPECT_TRUE(refused.starts_with("error: invalid args `height` for command `set_text_toast_size`")) << refused;
}

TEST_F(PickerTest, ClosingTheToastForgetsTheResult)
{
    start();
    // Null as a whole means there is no result, unlike a capture that found nothing, which stores
    // an object with empty lists.
    EXPECT_EQ(reply("text_capture_result", {}, "text-toast"), "null");
    run_text_capture(app(), { 65537, 0, 0, 100, 100, std::nullopt, std::nullopt });
    // Compares the exact text, so the order of the keys counts as well. With no script set, 40 x
    // 20 is the size the capture hook returned.
    EXPECT_EQ(reply("text_capture_result", {}, "text-toast"),
        R"({"result":{"text":"","lines":[],"barcodes":[],"width":40,"height":20},"copied":null,"error":null})");

    EXPECT_EQ(reply("close_text_toast", {}, "text-toast"), "null");
    EXPECT_FALSE(app().windows().exists("text-toast"));
    EXPECT_EQ(reply("text_capture_result", {}, "text-toast"), "null");
    // Closing a toast that is already closed is no error.
    EXPECT_EQ(reply("close_text_toast", {}, "text-toast"), "null");
}

TEST_F(PickerTest, ToastCommandsCopyTextAndRefuseLinksThatAreNotWeb)
{
    start();
    // Outer spaces are part of the text and must survive the copy.
    EXPECT_EQ(reply("copy_text", { { "text", "  keep me  " } }, "text-toast"), "null");
    EXPECT_EQ(clipboard_text(), "  keep me  ");
    EXPECT_EQ(reply("open_barcode_link", { { "url", "mailto:a@example.org" } }, "text-toast"),
        "error: Only web links can be opened");
    auto refused = reply("copy_text", {}, "text-toast");
    EXPECT_TRUE(refused.starts_with("error: invalid args `text` for command `copy_text`")) << refused;
}

// A scanned text and the normalised link expected from it, or nothing when it must be refused.
struct LinkCase {
    std::string text;
    std::optional<std::string> link;
};

class WebLinks : public ::testing::TestWithParam<LinkCase> { };

TEST_P(WebLinks, OnlyAbsoluteHttpAddressesWithAHostPass)
{
    EXPECT_EQ(web_link(GetParam().text), GetParam().link) << GetParam().text;
}

// Accepted links come back normalised: outer white space cut, scheme and host in lower case, port
// 80 dropped for http but 8443 kept, an empty path made "/", backslashes turned to slashes, and
// "/a b/../c" resolved to "/c". Refused are other schemes, addresses without scheme or host, a
// space in the host, and port 99999, which is above 65535.
INSTANTIATE_TEST_SUITE_P(Cases, WebLinks,
    ::testing::Values(LinkCase { " \n https://example.org/a?b=1#c \t\n", "https://example.org/a?b=1#c" },
        LinkCase { "\u00a0https://example.org/\u3000", "https://example.org/" },
        LinkCase { "HTTPS://Example.ORG", "https://example.org/" },
        LinkCase { "http://example.org:80/x", "http://example.org/x" },
        LinkCase { "https://example.org:8443", "https://example.org:8443/" },
        LinkCase { "http://example.org/a b/../c", "http://example.org/c" },
        LinkCase { "http:\\\\example.org\\x", "http://example.org/x" },
        LinkCase { "https://user:pw@example.org/", "https://user:pw@example.org/" },
        LinkCase { "example.org", std::nullopt }, LinkCase { "www.example.org/path", std::nullopt },
        LinkCase { "mailto:someone@example.org", std::nullopt }, LinkCase { "ftp://example.org/file", std::nullopt },
        LinkCase { "file:///etc/passwd", std::nullopt }, LinkCase { "http://", std::nullopt },
        LinkCase { "https:///", std::nullopt }, LinkCase { "javascript:alert(1)", std::nullopt },
        LinkCase { "https://exa mple.org/", std::nullopt }, LinkCase { "https://example.org:99999/", std::nullopt },
        LinkCase { "", std::nullopt }));

}
}
