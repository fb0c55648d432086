/*
 * Checks which windows are offered for recording, in what order and with what preview pictures.
 * list_top_windows filters the scripted windows by traits and minimum size; list_window_previews
 * builds on the same desktop, asks for a title and app name as well, sorts the entries and writes
 * one PNG per window into the folder it is given. The fixture sets up two displays, with scales 1
 * and 2, and a folder path of its own, so each test only adds windows. The text rules for titles
 * and app names are tested without a desktop.
 */
#include "core/app_error.h"
#include "platform/png_image.h"
#include "platform/window_list.h"
#include "sim_fixture.h"
#include "read_text.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace tovrenic::platform;
namespace fs = std::filesystem;

using tovrenic::test_support::read_text;

namespace {

SimWindow window(WindowId id, std::string title, std::string app, PixelRect frame = { 100, 100, 500, 400 })
{
    SimWindow w;
    w.id = id;
    w.title = std::move(title);
    w.app_name = std::move(app);
    w.frame = frame;
    return w;
}

// Blue follows x, green y and red their sum, each modulo 256, so swapped channels or a shifted row
// show at a single pixel. Alpha is 0 to show that previews set it themselves.
BgraImage gradient(uint32_t width, uint32_t height)
{
    BgraImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x + y);
            p[3] = 0;
        }
    }
    return image;
}

class WindowList : public SimDesktopTest {
protected:
    void SetUp() override
    {
        SimDesktopTest::SetUp();
        // The process id keeps test programs running at the same time out of each other's files.
        // The folder is not created here, so the listing has to make it, parents included.
        m_previews = fs::temp_directory_path() / ("tovrenic-previews-" + std::to_string(getpid())) / "window-previews";
        set_displays({ display(1, 0, 0, 1920, 1080, 1.0, true), display(2, 1920, 0, 1920, 1080, 2.0) });
    }

    void TearDown() override
    {
        // The parent was made for this process too, so it goes with everything inside. A test that
        // wrote no files is no problem, as remove_all accepts a path that does not exist.
        fs::remove_all(m_previews.parent_path());
        SimDesktopTest::TearDown();
    }

    fs::path m_previews;
};

}

TEST_F(WindowList, LeavesOutWindowsThatCannotBeChosen)
{
    struct Case {
        const char* name;
        WindowTraits traits;
    };
    // Each case sets a single trait that rules a window out and is otherwise visible, except the
    // first, which is not visible. A case that is listed therefore points to one rule.
    std::vector<Case> dropped = {
        { "hidden", { .visible = false } },
        { "minimised", { .visible = true, .minimized = true } },
        { "elsewhere", { .visible = true, .on_other_desktop = true } },
        { "no input", { .visible = true, .takes_no_input = true } },
        { "tool", { .visible = true, .tool_window = true } },
        { "transient", { .visible = true, .owned = true } },
        { "panel", { .visible = true, .desktop_shell = true } },
        { "ours", { .visible = true, .own_process = true } },
    };
    std::vector<SimWindow> windows;
    WindowId id = 100;
    // The loop uses ids 100 to 107 and leaves id at 108 for the one window that should remain.
    for (auto& c : dropped) {
        auto w = window(id++, c.name, "app");
        w.traits = c.traits;
        windows.push_back(w);
    }
    windows.push_back(window(id, "Editor", "code"));
    set_windows(windows);

    auto listed = list_top_windows(120, 80);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Editor");
    EXPECT_EQ(listed[0].id, id);
}

TEST_F(WindowList, TestsTheMinimumSizeInLogicalUnitsButReportsPixels)
{
    // The first two windows are on display 2 at scale 2. 230 pixels are 115 units, under the
    // minimum of 120, while 240 by 160 pixels are exactly 120 by 80 and pass, as does the third at
    // scale 1. The limit itself is allowed.
    set_windows({
        window(1, "Small", "app", { 2000, 100, 2230, 300 }),
        window(2, "Big enough", "app", { 2000, 400, 2240, 560 }),
        window(3, "Exactly", "app", { 10, 10, 130, 90 }),
    });
    auto listed = list_top_windows(120, 80);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, 2u);
    EXPECT_EQ(listed[1].id, 3u);

    auto reply = list_window_previews(m_previews);
    ASSERT_EQ(reply.size(), 2u);
    // The reply gives 240 pixels, not the 120 units used for the size test.
    EXPECT_EQ(reply[0]["width"], 240);
    EXPECT_EQ(reply[0]["height"], 160);
}

TEST_F(WindowList, NeedsTitleAndAppNameOnlyInThePicker)
{
    set_windows({ window(1, "", "app"), window(2, "Untitled", ""), window(3, "Shown", "app") });
    // The plain list keeps windows without a title or an app name; only the preview list drops
    // them.
    EXPECT_EQ(list_top_windows(80, 60).size(), 3u);
    auto reply = list_window_previews(m_previews);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]["id"], 3);
}

TEST_F(WindowList, KeepsTheTopFortyEightAndSortsByLowerCasedAppName)
{
    std::vector<SimWindow> windows;
    // Odd ids belong to "chrome" and even ones to "Code". Compared byte by byte "Code" would come
    // first, as capitals sort before small letters; in lower case "chrome" does.
    for (WindowId id = 1; id <= 60; ++id)
        windows.push_back(window(id, "Window " + std::to_string(id), id % 2 ? "chrome" : "Code", { 0, 0, 130, 90 }));
    set_windows(windows);
    auto reply = list_window_previews(m_previews);
    ASSERT_EQ(reply.size(), 48u);
    std::vector<int> ids;
    for (auto& entry : reply)
        ids.push_back(entry["id"].get<int>());
    std::vector<int> expected;
    // The cut to 48 comes before the sort: ids 1 to 48 remain, 24 of each app. Sorting first would
    // have kept all 30 odd ids. Within an app the original order stays.
    for (int id = 1; id <= 48; id += 2)
        expected.push_back(id);
    for (int id = 2; id <= 48; id += 2)
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(reply[0]["appName"], "chrome");
    EXPECT_EQ(reply[47]["appName"], "Code");
}

TEST_F(WindowList, WritesEntriesCompactlyWithPreviewFiles)
{
    set_windows({ window(42, "Report \"Q3\"", "writer", { 0, 0, 500, 300 }) });
    auto reply = list_window_previews(m_previews);
    ASSERT_EQ(reply.size(), 1u);
    auto path = reply[0]["thumbnail"].get<std::string>();
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(R"(window-42-\d{13}\.png)"))) << path;
    EXPECT_EQ(fs::path(path).parent_path(), m_previews);
    auto text = tovrenic::core::to_compact_json(reply);
    // The path changes from run to run, so it is put in through the same JSON writer, which also
    // escapes it the same way.
    EXPECT_EQ(text,
        R"([{"id":42,"title":"Report \"Q3\"","appName":"writer","width":500,"height":300,"thumbnail":)"
            + tovrenic::core::to_compact_json(path) + "}]");
}

TEST_F(WindowList, ThumbnailsAreAtMost640WideAndKeepSmallPicturesExact)
{
    // 1920 is scaled to 640, a third, and the height follows to 1080 / 3 = 360. The 500-wide
    // picture is below the limit and must not be resampled.
    auto wide = window(1, "Wide", "a", { 0, 0, 1920, 1080 });
    auto small = window(2, "Small", "b", { 0, 0, 500, 300 });
    small.picture = gradient(500, 300);
    set_windows({ wide, small });
    auto reply = list_window_previews(m_previews);
    ASSERT_EQ(reply.size(), 2u);

    auto big = decode_png(read_text(reply[0]["thumbnail"].get<std::string>()));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 640u);
    EXPECT_EQ(big->height, 360u);

    auto exact = decode_png(read_text(reply[1]["thumbnail"].get<std::string>()));
    ASSERT_TRUE(exact);
    ASSERT_EQ(exact->width, 500u);
    ASSERT_EQ(exact->height, 300u);
    // Pixel (11, 7) of the gradient holds blue 11, green 7 and red 11 + 7 = 18. The PNG has red
    // first and is opaque.
    const uint8_t* p = &exact->pixels[(size_t(7) * 500 + 11) * 4];
    EXPECT_EQ(p[0], 18) << "red from the blue-green-red order";
    EXPECT_EQ(p[1], 7);
    EXPECT_EQ(p[2], 11);
    EXPECT_EQ(p[3], 255);
}

TEST_F(WindowList, PreviewShowsOnlyTheFrameAndAveragesBoxes)
{
    // The picture covers the outer rectangle, 1300 by 305, but the frame starts 10 pixels further
    // right and 5 further down. That border stays black, so any of it in the preview would darken
    // the edge pixels.
    PixelRect outer { 90, 95, 1390, 400 };
    BgraImage picture { 1300, 305, std::vector<uint8_t>(size_t(1300) * 305 * 4, 0) };
    for (uint32_t y = 5; y < 305; ++y) {
        for (uint32_t x = 10; x < 1290; ++x) {
            uint8_t* p = &picture.pixels[(size_t(y) * 1300 + x) * 4];
            p[0] = x % 2 ? 100 : 50;
            p[1] = 30;
            p[2] = 200;
        }
    }
    // The frame is 1280 by 300, so each preview pixel averages a box of 2 by 2. Blue alternates
    // between 50 and 100 and becomes 75; picking one pixel instead of averaging would give 50 or
    // 100.
    auto thumbnail = window_thumbnail({ outer, picture }, { 100, 100, 1380, 400 });
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 640u);
    EXPECT_EQ(thumbnail->height, 150u);
    for (size_t i = 0; i < thumbnail->pixels.size(); i += 4) {
        ASSERT_EQ(thumbnail->pixels[i], 200) << i;
        ASSERT_EQ(thumbnail->pixels[i + 1], 30) << i;
        ASSERT_EQ(thumbnail->pixels[i + 2], 75) << i;
        ASSERT_EQ(thumbnail->pixels[i + 3], 255) << i;
    }
}

TEST_F(WindowList, AFailedPictureLeavesTheEntryWithoutThumbnail)
{
    auto broken = window(5, "Broken", "app");
    broken.picture_fails = true;
    // 9000 by 8000 is 72 million pixels, too large for a preview. As with a failed picture, the
    // window stays in the list with a null thumbnail.
    auto huge = window(6, "Huge", "app", { 0, 0, 9000, 8000 });
    set_windows({ broken, huge });
    auto reply = list_window_previews(m_previews);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_TRUE(reply[0]["thumbnail"].is_null());
    EXPECT_TRUE(reply[1]["thumbnail"].is_null());
}

TEST_F(WindowList, EachCallReplacesThePreviousPreviews)
{
    set_windows({ window(1, "One", "app") });
    auto first = list_window_previews(m_previews)[0]["thumbnail"].get<std::string>();
    // Written after the first call, since that call creates the folder. The second call has to
    // remove it too, although no listing made it.
    std::ofstream(m_previews / "stale.png") << "x";
    // Lets the clock move on, so that the second file does not get the name of the first.
    usleep(2000);
    auto second = list_window_previews(m_previews)[0]["thumbnail"].get<std::string>();
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(m_previews / "stale.png"));
    EXPECT_TRUE(fs::exists(second));
}

TEST_F(WindowList, FailsWhenThePreviewsFolderCannotBeMade)
{
    fs::create_directories(m_previews.parent_path());
    // A plain file stands where a parent folder is needed, so creating the folder below it must
    // fail.
    std::ofstream(m_previews.parent_path() / "file") << "x";
    set_windows({ window(1, "One", "app") });
    try {
        list_window_previews(m_previews.parent_path() / "file" / "window-previews");
        FAIL() << "no error";
    } catch (const tovrenic::core::AppError& error) {
        // rfind from position 0 tests only the start of the message; the rest comes from the
        // system and may differ.
        EXPECT_EQ(std::string(error.what()).rfind("File error: ", 0), 0u) << error.what();
    }
}

TEST_F(WindowList, AnEmptyDesktopGivesAnEmptyList)
{
    EXPECT_EQ(tovrenic::core::to_compact_json(list_window_previews(m_previews)), "[]");
}

TEST(WindowText, TitlesAreCutTo511Utf16UnitsAndRepaired)
{
    EXPECT_EQ(clean_window_title(std::string(600, 'a')), std::string(511, 'a'));
    std::string emoji = "\xF0\x9F\x98\x80";
    // The emoji takes two UTF-16 units, so 510 + 2 = 512 is one too many. It is dropped whole,
    // because keeping half would leave a lone surrogate. With 509 letters the total is 511 and it
    // stays.
    std::string title = std::string(510, 'b') + emoji;
    EXPECT_EQ(clean_window_title(title), std::string(510, 'b'));
    EXPECT_EQ(clean_window_title(std::string(509, 'b') + emoji), std::string(509, 'b') + emoji);
    // Each byte that is not valid UTF-8 becomes one replacement character. 0xC3 would begin a
    // two-byte character, but the text ends there.
    EXPECT_EQ(clean_window_title("ok\xFF\xC3"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
    // These three bytes encode a surrogate, which UTF-8 does not allow, so each is replaced by
    // itself.
    EXPECT_EQ(clean_window_title("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(clean_window_title("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(WindowText, AppNameIsTheExecutableWithoutItsExtension)
{
    EXPECT_EQ(app_name_from_path("/usr/lib/chromium/chromium"), "chromium");
    EXPECT_EQ(app_name_from_path("/opt/app/chrome.exe"), "chrome");
    // Only the last extension is removed, and a name that merely begins with a dot, as in the next
    // case, has none.
    EXPECT_EQ(app_name_from_path("/opt/tool.v2.bin"), "tool.v2");
    EXPECT_EQ(app_name_from_path("/home/me/.hidden"), ".hidden");
    EXPECT_EQ(app_name_from_path("xterm"), "xterm");
}
