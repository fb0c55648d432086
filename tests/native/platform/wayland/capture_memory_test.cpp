// What a Wayland capture keeps between pictures: the display beneath the program's own windows, and
// the portal's restore tokens. Needs no desktop.
#include <gtest/gtest.h>

#include "platform/linux/portal_screencast.h"
#include "platform/linux/wayland_capture.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace tovrenic::platform;
using tovrenic::platform::wayland::paint_from_memory;

std::vector<uint8_t> filled(uint32_t width, uint32_t height, uint8_t value)
{
    return std::vector<uint8_t>(size_t(width) * height * 4, value);
}

uint8_t at(const std::vector<uint8_t>& picture, uint32_t width, uint32_t x, uint32_t y)
{
    return picture[(size_t(y) * width + x) * 4];
}

TEST(WaylandPaintFromMemory, CoveredPixelsShowWhatTheDisplayShowedBeforeTheWindowCameAndBlackWithoutMemory)
{
    std::vector<uint8_t> memory;
    // The first picture: the window covers the middle already, and nothing is known beneath it.
    auto first = filled(8, 4, 10);
    paint_from_memory(first, 8, 4, { { 2, 1, 4, 3 } }, memory);
    EXPECT_EQ(at(first, 8, 2, 1), 0);
    EXPECT_EQ(first[(1 * 8 + 2) * 4 + 3], 0xFF);
    EXPECT_EQ(at(first, 8, 0, 0), 10);
    // The window moves right: its old place shows the display again, its new place keeps what was there.
    auto second = filled(8, 4, 20);
    paint_from_memory(second, 8, 4, { { 5, 0, 7, 2 } }, memory);
    EXPECT_EQ(at(second, 8, 2, 1), 20);
    EXPECT_EQ(at(second, 8, 5, 0), 10);
    EXPECT_EQ(at(second, 8, 6, 1), 10);
    EXPECT_EQ(at(second, 8, 7, 0), 20);
    // Still there while the display beneath changes: the memory is the last painted picture.
    auto third = filled(8, 4, 30);
    paint_from_memory(third, 8, 4, { { 5, 0, 7, 2 } }, memory);
    EXPECT_EQ(at(third, 8, 5, 0), 10);
    EXPECT_EQ(at(third, 8, 4, 0), 30);
}

TEST(WaylandPaintFromMemory, BoxesPastTheEdgesAndAMemoryOfAnotherSizeAreSafe)
{
    std::vector<uint8_t> memory = filled(3, 3, 99);
    auto picture = filled(4, 2, 50);
    paint_from_memory(picture, 4, 2, { { -5, -5, 1, 1 }, { 3, 1, 400, 400 }, { 2, 2, 1, 1 } }, memory);
    EXPECT_EQ(at(picture, 4, 0, 0), 0);
    EXPECT_EQ(at(picture, 4, 3, 1), 0);
    EXPECT_EQ(at(picture, 4, 1, 0), 50);
    EXPECT_EQ(memory.size(), picture.size());
    // A picture shorter than its size says is left alone.
    std::vector<uint8_t> short_picture(5, 7);
    paint_from_memory(short_picture, 4, 2, { { 0, 0, 4, 2 } }, memory);
    EXPECT_EQ(short_picture, std::vector<uint8_t>(5, 7));
}

// A window whose drawn pixels were read before its page drew (none yet) shows in the picture for a
// moment; what lay beneath it must not become its own picture, which later pictures would paint back.
TEST(WaylandPaintFromMemory, AWindowsPixelsMissedForAMomentNeverBecomeWhatLiesBeneathIt)
{
    std::vector<uint8_t> memory;
    auto first = filled(8, 4, 10);
    paint_from_memory(first, 8, 4, {}, memory);
    // The window's frame covers the middle; it drew there (value 77) but nothing was known drawn.
    auto second = filled(8, 4, 20);
    for (uint32_t y = 1; y < 3; ++y)
        for (uint32_t x = 2; x < 5; ++x)
            second[(size_t(y) * 8 + x) * 4] = 77;
    paint_from_memory(second, 8, 4, {}, memory, { { 2, 1, 5, 3 } });
    EXPECT_EQ(at(second, 8, 3, 2), 77);
    // Once its drawn pixels are known, they are painted over with what was there before it came.
    auto third = filled(8, 4, 30);
    for (uint32_t y = 1; y < 3; ++y)
        for (uint32_t x = 2; x < 5; ++x)
            third[(size_t(y) * 8 + x) * 4] = 77;
    paint_from_memory(third, 8, 4, { { 2, 1, 5, 3 } }, memory, { { 2, 1, 5, 3 } });
    EXPECT_EQ(at(third, 8, 2, 1), 10);
    EXPECT_EQ(at(third, 8, 4, 2), 10);
    // Beside the frame the memory follows the display.
    EXPECT_EQ(at(third, 8, 1, 1), 30);
    EXPECT_EQ(at(memory, 8, 5, 1), 30);
    EXPECT_EQ(at(memory, 8, 0, 3), 30);
}

class WaylandRestoreTokens : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("tovrenic-tokens-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_folder);
        m_file = m_folder / "settings" / "screen-sharing.json";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

TEST_F(WaylandRestoreTokens, EachDisplayKeepsItsOwnTokenInAPrivateFile)
{
    EXPECT_FALSE(portal::stored_restore_token(m_file, "0,0 1920x1080"));
    portal::store_restore_token(m_file, "0,0 1920x1080", std::string("first"));
    portal::store_restore_token(m_file, "1920,0 1280x720", std::string("second"));
    portal::store_restore_token(m_file, "0,0 1920x1080", std::string("newer"));
    EXPECT_EQ(portal::stored_restore_token(m_file, "0,0 1920x1080"), "newer");
    EXPECT_EQ(portal::stored_restore_token(m_file, "1920,0 1280x720"), "second");
    EXPECT_EQ(std::filesystem::status(m_file).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    portal::store_restore_token(m_file, "0,0 1920x1080", std::nullopt);
    EXPECT_FALSE(portal::stored_restore_token(m_file, "0,0 1920x1080"));
    EXPECT_EQ(portal::stored_restore_token(m_file, "1920,0 1280x720"), "second");
}

TEST_F(WaylandRestoreTokens, AFileThatDoesNotReadGivesNoTokenAndIsReplacedByTheNextOne)
{
    for (const char* text : { "{\"displays\": {\"0,0 8x8\": \"a\"", "[]", "{\"displays\": []}",
             "{\"displays\": {\"0,0 8x8\": 5}}", "{\"displays\": {\"0,0 8x8\": \"\"}}" }) {
        std::filesystem::create_directories(m_file.parent_path());
        std::ofstream(m_file) << text;
        EXPECT_FALSE(portal::stored_restore_token(m_file, "0,0 8x8")) << text;
        portal::store_restore_token(m_file, "0,0 8x8", std::string("fresh"));
        EXPECT_EQ(portal::stored_restore_token(m_file, "0,0 8x8"), "fresh") << text;
    }
}

TEST(WaylandDisplayKey, NamesTheDisplaysRectangle)
{
    MonitorRecord monitor;
    monitor.left = -1280;
    monitor.top = 0;
    monitor.right = 0;
    monitor.bottom = 1024;
    EXPECT_EQ(portal::display_key(monitor), "-1280,0 1280x1024");
}

}
