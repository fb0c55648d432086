/*
 * Checks that a file write either replaces its target completely or leaves it as it was. The tests
 * write into a folder of their own, then read the content back, and several count the folder's
 * entries, since a leftover temporary file would show up as one too many. They cover replacing a
 * file, copying one, and claiming the first free name from a list, along with the permissions the
 * result gets. Setup and teardown empty the folder around each test.
 */
#include "core/app_error.h"
#include "core/atomic_write.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tovrenic::core;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so bytes come back unchanged. A file that cannot be opened reads as an
// empty string rather than an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs that happen at the same time out of each
        // other's folders. Removing the folder first clears what an earlier run with the same id
        // may have left.
        m_folder = fs::temp_directory_path() / ("tovrenic-atomic-" + std::to_string(::getpid()) + "-"
                       + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        // A test may have taken away the right to write here, and without it the entries could not
        // be deleted.
        fs::permissions(m_folder, fs::perms::owner_all);
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
};

}

TEST_F(AtomicWrite, ReplacesContentAndLeavesNoSibling)
{
    auto target = m_folder / "settings.json";
    write_file_atomic(target, "first");
    write_file_atomic(target, "second, longer");
    EXPECT_EQ(read_file(target), "second, longer");
    // One entry means that the two writes left nothing but the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1);
}

TEST_F(AtomicWrite, FailedRenameKeepsTheOldContent)
{
    auto target = m_folder / "project.json";
    write_file_atomic(target, "old");
    // A folder in place of the target: the rename fails after the new content was written.
    auto blocked = m_folder / "blocked";
    // The child makes the folder non-empty, and a file cannot be renamed over a folder.
    fs::create_directories(blocked / "child");
    EXPECT_THROW(write_file_atomic(blocked, "new"), AppError);
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_EQ(read_file(target), "old");
    // The two entries are project.json and blocked, so the failed write removed its temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 2);
}

TEST_F(AtomicWrite, ReadOnlyFolderKeepsTheOldContent)
{
    // Permission bits do not hold root back, so the write below would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    auto target = m_folder / "project.json";
    write_file_atomic(target, "old");
    // Reading and entering stay permitted, so the old content can still be checked after the
    // failed write.
    fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(write_file_atomic(target, "new"), AppError);
    EXPECT_EQ(read_file(target), "old");
}

TEST_F(AtomicWrite, MissingFolderReportsAFileError)
{
    try {
        write_file_atomic(m_folder / "absent" / "x.json", "data");
        FAIL() << "expected an error";
    } catch (const AppError& error) {
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // check.
        EXPECT_EQ(std::string(error.what()).rfind("File error: could not create ", 0), 0u) << error.what();
    }
}

TEST_F(AtomicWrite, OwnerOnlyReplacesAWiderFileWithOneOnlyItsOwnerReads)
{
    auto target = m_folder / "tokens.json";
    write_file_atomic(target, "old");
    // The file must begin readable by others, or the narrowing below would not be shown.
    EXPECT_NE(fs::status(target).permissions() & fs::perms::others_read, fs::perms::none);

    write_file_atomic(target, "secret", AtomicWriteOptions { .owner_only = true });
    EXPECT_EQ(read_file(target), "secret");
    // The new mode is exactly 0600: replacing a file does not carry over the wider mode of the old
    // one.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A settings folder lets only its owner in; what is written there is the owner's alone too, whichever
// of the three writes makes it. A folder others may read keeps files others may read.
TEST_F(AtomicWrite, FilesInAFolderOnlyItsOwnerOpensAreOwnerOnly)
{
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    const auto shared = owner_rw | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        fs::perms folder_mode;
        fs::perms file_mode;
    };
    // A folder of mode 0700 should give files of mode 0600, and one of mode 0755 files of mode
    // 0644.
    for (auto [folder_mode, file_mode] : { Case { fs::perms::owner_all, owner_rw },
             Case { fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                     | fs::perms::others_exec,
                 shared } }) {
        // The mode is written in decimal here, so the folders are mode-448 for 0700 and mode-493
        // for 0755.
        auto folder = m_folder / ("mode-" + std::to_string(int(folder_mode)));
        fs::create_directories(folder);
        fs::permissions(folder, folder_mode);
        // The source lies outside the folder being tested, so the copy's mode is judged by the
        // folder it lands in.
        auto source = m_folder / "source.bin";
        write_file_atomic(source, "copied");

        write_file_atomic(folder / "settings.json", "{}");
        copy_file_atomic(source, folder / "copy.bin");
        std::vector<fs::path> names { folder / "new.json" };
        ASSERT_TRUE(write_file_atomic_new(names, "{}"));
        for (auto name : { "settings.json", "copy.bin", "new.json" }) {
            // The mask keeps the nine read, write and execute bits and drops the special ones.
            auto mode = fs::status(folder / name).permissions() & fs::perms::all;
            EXPECT_EQ(mode, file_mode) << name << " in a folder of mode " << std::oct << int(folder_mode);
        }
    }
}

TEST_F(AtomicWrite, CreatesMissingFoldersWhenAsked)
{
    auto target = m_folder / "absent" / "deeper" / "x.json";
    write_file_atomic(target, "data", AtomicWriteOptions { .create_folders = true });
    EXPECT_EQ(read_file(target), "data");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

// The names share the stem "shot", so a temporary name made by swapping the extension would be the
// same for both threads, and their contents could mix. Each thread's last write is number 199.
TEST_F(AtomicWrite, TargetsDifferingOnlyInExtensionNeverCollide)
{
    std::thread a([&] {
        for (int i = 0; i < 200; ++i)
            write_file_atomic(m_folder / "shot.json", "json-" + std::to_string(i));
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i)
            write_file_atomic(m_folder / "shot.png", "png-" + std::to_string(i));
    });
    a.join();
    b.join();
    EXPECT_EQ(read_file(m_folder / "shot.json"), "json-199");
    EXPECT_EQ(read_file(m_folder / "shot.png"), "png-199");
}

TEST_F(AtomicWrite, NewFileTakesTheFirstFreeNameAndReplacesNothing)
{
    std::vector<fs::path> targets { m_folder / "clip.mp4", m_folder / "clip 2.mp4", m_folder / "clip 3.mp4" };
    // The first name is taken by a file and the second by a folder. Both count as taken, so the
    // third is used.
    write_file_atomic(targets[0], "first");
    // Created by someone else after any check for free names could have been made.
    fs::create_directories(targets[1]);

    EXPECT_EQ(write_file_atomic_new(targets, "new"), targets[2]);
    EXPECT_EQ(read_file(targets[0]), "first");
    EXPECT_TRUE(fs::is_directory(targets[1]));
    EXPECT_EQ(read_file(targets[2]), "new");

    // With the three names taken the result is empty, not an error, and nothing is overwritten.
    // The count of three also shows that the unused temporary file is gone.
    EXPECT_EQ(write_file_atomic_new(targets, "newer"), std::nullopt);
    EXPECT_EQ(read_file(targets[2]), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 3);
}

// A folder that does not exist throws, unlike a list whose names are all taken, which gives an
// empty result.
TEST_F(AtomicWrite, NewFileInAMissingFolderFails)
{
    std::vector<fs::path> targets { m_folder / "gone" / "clip.mp4" };
    EXPECT_THROW(write_file_atomic_new(targets, "x"), AppError);
}
