/*
 * Runs prepare_settings_folder and the bounded file readers against real files in a throwaway
 * folder. The fixture supplies a path that is cleared before and after each test; the folder
 * itself appears only when a test creates it or the call under test makes it. The tests then look
 * at names, contents and permission bits on disk, and at what was written to stderr.
 */
#include "core/settings_folder.h"

#include "core/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace tovrenic::core;
namespace fs = std::filesystem;

namespace {

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart, and remove_all clears
        // what an earlier run with the same id left.
        m_root = fs::temp_directory_path() / ("tovrenic-settings-folder-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        m_folder = m_root / "com.example";
    }
    void TearDown() override { fs::remove_all(m_root); }

    void write(const std::string& name, const std::string& text,
        fs::perms perms
        = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
    {
        fs::create_directories(m_folder);
        std::ofstream(m_folder / name, std::ios::binary) << text;
        // Set explicitly, so that the process umask does not decide the mode the tests compare
        // later.
        fs::permissions(m_folder / name, perms);
    }

    std::string read(const std::string& name)
    {
        std::ifstream in(m_folder / name, std::ios::binary);
        std::stringstream buffer;
        // A file that cannot be opened also gives an empty string, the same result as an empty
        // file.
        buffer << in.rdbuf();
        return buffer.str();
    }

    unsigned mode(const fs::path& path)
    {
        struct stat facts { };
        ::stat(path.c_str(), &facts);
        // Keeps the permission bits only; facts starts zeroed, so a failed stat gives 0.
        return facts.st_mode & 0777;
    }

    fs::path m_root;
    fs::path m_folder;
};

TEST_F(SettingsFolder, KeepsDamagedFilesAsideAndRemovesLeftoversOfCutWrites)
{
    write("good.json", R"({"a":1})");
    write("empty.json", "");
    write("torn.json", R"({"tokens":[{"id")");
    write("tokens.json", R"({"tokens":[]})");
    write("good.json.Ab12Cd.tmp-write", R"({"a")");
    write("notes.txt", "not json, not ours to judge");
    write("torn.json.damaged", "an older damaged copy");

    // Listed names are made private: tokens.json ends at 0600 while the unlisted good.json keeps
    // 0644. A listed name with no file behind it must be accepted.
    prepare_settings_folder(m_folder, { "tokens.json", "absent.json" });

    EXPECT_EQ(read("good.json"), R"({"a":1})");
    EXPECT_EQ(read("notes.txt"), "not json, not ours to judge");
    EXPECT_FALSE(fs::exists(m_folder / "empty.json"));
    EXPECT_EQ(read("empty.json.damaged"), "");
    EXPECT_FALSE(fs::exists(m_folder / "torn.json"));
    // The older copy under this name has been replaced by the newly damaged text.
    EXPECT_EQ(read("torn.json.damaged"), R"({"tokens":[{"id")");
    EXPECT_FALSE(fs::exists(m_folder / "good.json.Ab12Cd.tmp-write"));
    EXPECT_EQ(mode(m_folder), 0700u);
    EXPECT_EQ(mode(m_folder / "tokens.json"), 0600u);
    EXPECT_EQ(mode(m_folder / "good.json"), 0644u);
}

// What another program can put in place of a settings file: none of it may block the reader or
// fill its memory, and each is set aside with the reason.
TEST_F(SettingsFolder, SetsAsideFifosDevicesAndOversizedFilesWithoutReadingThem)
{
    fs::create_directories(m_folder);
    ASSERT_EQ(::mkfifo((m_folder / "capture-prefs.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", m_folder / "shortcuts.json");
    // Valid JSON, ten bytes over the limit (eight before the padding and two after), so only its
    // size can be the reason.
    write("keystrokes.json", "{\"pad\":\"" + std::string(kSettingsFileLimit, 'x') + "\"}");
    write("settings.json", R"({"a":1})");
    fs::create_symlink(m_folder / "settings.json", m_folder / "linked.json");

    struct Case {
        std::string name;
        FileReadProblem problem;
        std::string reason;
    };
    for (const auto& one : std::vector<Case> {
             { "capture-prefs.json", FileReadProblem::NotRegular, "it is not a regular file" },
             { "shortcuts.json", FileReadProblem::NotRegular, "it is not a regular file" },
             { "keystrokes.json", FileReadProblem::TooLarge, "it is larger than 4 MiB" },
             { "absent.json", FileReadProblem::Missing, "it does not exist" },
             { "settings.json", FileReadProblem::NoProblem, "" },
         }) {
        auto read = read_regular_file(m_folder / one.name, kSettingsFileLimit);
        EXPECT_EQ(read.problem, one.problem) << one.name;
        EXPECT_EQ(read.reason(), one.reason) << one.name;
        EXPECT_EQ(read.bytes.has_value(), one.problem == FileReadProblem::NoProblem) << one.name;
        // The first 24 bytes of an oversized file may be read, but the FIFO, the device link and
        // the missing file must give nothing.
        EXPECT_FALSE(read_file_head(m_folder / one.name, 24).has_value() && one.problem != FileReadProblem::NoProblem
            && one.problem != FileReadProblem::TooLarge)
            << one.name;
    }

    testing::internal::CaptureStderr();
    prepare_settings_folder(m_folder, { "shortcuts.json" });
    auto said = testing::internal::GetCapturedStderr();

    for (const auto& name : { "capture-prefs.json", "shortcuts.json", "keystrokes.json" }) {
        // symlink_status looks at the link itself, so for shortcuts.json this shows that the link
        // was moved, whatever it points to.
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_folder / name))) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(m_folder / (std::string(name) + ".damaged")))) << name;
    }
    EXPECT_NE(said.find("the settings file capture-prefs.json could not be read (it is not a regular file); it is kept "
                        "as capture-prefs.json.damaged."),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("the settings file keystrokes.json could not be read (it is larger than 4 MiB)"),
        std::string::npos)
        << said;
    EXPECT_EQ(read("settings.json"), R"({"a":1})");
    // A link that leads to a regular file with sound content stays in place.
    EXPECT_TRUE(fs::is_symlink(m_folder / "linked.json"));
}

TEST_F(SettingsFolder, MakesAMissingFolderPrivateAndAWideOneNarrow)
{
    prepare_settings_folder(m_folder, {});
    EXPECT_EQ(mode(m_folder), 0700u);
    // The folder now exists with mode 0777, so the second call has to narrow it and not merely
    // create it.
    fs::permissions(m_folder, fs::perms::all);
    prepare_settings_folder(m_folder, {});
    EXPECT_EQ(mode(m_folder), 0700u);
}

}
