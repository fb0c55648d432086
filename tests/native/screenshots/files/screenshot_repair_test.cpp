/*
 * Checks how the screenshot folder is put back in order after a write was cut off. The tests fill
 * a folder with whole, cut and half-written files, or kill a child process in the middle of a
 * save, then run repair_screenshot_folder and compare what is on disk with what the library lists.
 * Damaged pictures are expected to be renamed, not deleted, while temporary files go.
 */
#include "screenshots/png_writer.h"
#include "screenshots/screenshot_files.h"
#include "screenshots/screenshot_folder.h"
#include "screenshots/screenshot_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrenic::screenshots {
namespace {

namespace fs = std::filesystem;

class ScreenshotRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("tovrenic-shot-repair-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // A noisy picture, so that it takes well over 16 KB.
    void write_picture(const fs::path& path)
    {
        // 160 x 160 x 4 gives 102400 bytes of noise, which hardly compresses, so a cut at 16 KB
        // falls inside the picture data. The fixed seed makes each run write the same picture.
        constexpr uint32_t kSide = 160;
        std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
        std::mt19937 noise(7);
        for (auto& byte : pixels)
            byte = uint8_t(noise());
        save_png_rgb(path, kSide, kSide, pixels);
    }

    fs::path cut_copy(const fs::path& whole, const std::string& name, size_t length)
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes.substr(0, length);
        return path;
    }

    std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        for (const auto& entry : list_screenshots(m_folder))
            names.push_back(entry["fileName"]);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Reads the directory itself, hidden and renamed files included, where listed() shows only
    // what the library offers.
    std::vector<std::string> entries()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_folder;
};

TEST_F(ScreenshotRepair, PicturesThatDoNotReadWholeAreSetAsideAndLeftoversRemoved)
{
    auto whole = m_folder / "Whole.png";
    write_picture(whole);
    // Without this, a cut at 16 KB could be a complete copy and the test would prove nothing.
    ASSERT_GT(fs::file_size(whole), 16u * 1024);
    std::ofstream(m_folder / "Empty.png", std::ios::binary);
    cut_copy(whole, "Cut.png", 16 * 1024);
    cut_copy(whole, "Edited.original.png", 16 * 1024);
    cut_copy(whole, "Edited.png", fs::file_size(whole));
    std::ofstream(m_folder / "Edited.annotations.json") << "{}";
    std::ofstream(m_folder / ".0123456789abcdef.tmp-write") << "half a picture";
    std::ofstream(m_folder / "Edited.tmp-write") << "half an edit";
    std::ofstream(m_folder / "Notes.txt") << "not ours";

    EXPECT_TRUE(png_reads_whole(whole));
    repair_screenshot_folder(m_folder);

    // The kept original is judged on its own: it is set aside while Edited.png and its annotations
    // stay.
    EXPECT_EQ(entries(),
        (std::vector<std::string> { "Cut.png.damaged", "Edited.annotations.json", "Edited.original.png.damaged",
            "Edited.png", "Empty.png.damaged", "Notes.txt", "Whole.png" }));
    EXPECT_EQ(listed(), (std::vector<std::string> { "Edited.png", "Whole.png" }));
    // pngcheck is a separate program that must be installed; it gives a second opinion on the
    // files that stayed.
    for (const auto& name : listed())
        EXPECT_EQ(std::system(("pngcheck -q '" + (m_folder / name).string() + "' >/dev/null").c_str()), 0) << name;

    // A second start finds nothing more to do.
    repair_screenshot_folder(m_folder);
    EXPECT_EQ(listed(), (std::vector<std::string> { "Edited.png", "Whole.png" }));
}

// A process killed while it writes a screenshot leaves no screenshot; the next start leaves no
// trace of it either.
TEST_F(ScreenshotRepair, AScreenshotKilledWhileItIsWrittenIsNeverListed)
{
    // Death before the first byte, right after the 8-byte PNG signature, and in the middle of the
    // data.
    for (size_t cut : { size_t(0), size_t(8), size_t(16 * 1024) }) {
        auto whole = m_folder / ".whole";
        write_picture(whole);
        std::ifstream in(whole, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // Must be gone before the save, or entries() would still find it at the end.
        fs::remove(whole);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must not return into the test runner: should the signal not end it, _exit
            // does, and the parent then fails on the status.
            save_new_screenshot(m_folder, "Killed", [&](const fs::path& temporary) {
                std::ofstream out(temporary, std::ios::binary);
                out << bytes.substr(0, cut);
                // SIGKILL runs no destructors, so bytes still in the stream buffer would be lost;
                // the flush hands them to the system first.
                out.flush();
                ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << cut;
        // Checked before the repair: a temporary file may still be there but must not show up as a
        // screenshot.
        EXPECT_EQ(listed(), std::vector<std::string> {}) << cut;
        repair_screenshot_folder(m_folder);
        EXPECT_EQ(entries(), std::vector<std::string> {}) << cut;
    }
}

}
}
