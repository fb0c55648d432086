#include "core/settings_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovrenic::core;
namespace fs = std::filesystem;

namespace {

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        fs::permissions(m_folder / name, perms);
    }

    std::string read(const std::string& name)
    {
        std::ifstream in(m_folder / name, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    unsigned mode(const fs::path& path)
    {
        struct stat facts { };
        ::stat(path.c_str(), &facts);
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

    prepare_settings_folder(m_folder, { "tokens.json", "absent.json" });

    EXPECT_EQ(read("good.json"), R"({"a":1})");
    EXPECT_EQ(read("notes.txt"), "not json, not ours to judge");
    EXPECT_FALSE(fs::exists(m_folder / "empty.json"));
    EXPECT_EQ(read("empty.json.damaged"), "");
    EXPECT_FALSE(fs::exists(m_folder / "torn.json"));
    EXPECT_EQ(read("torn.json.damaged"), R"({"tokens":[{"id")");
    EXPECT_FALSE(fs::exists(m_folder / "good.json.Ab12Cd.tmp-write"));
    EXPECT_EQ(mode(m_folder), 0700u);
    EXPECT_EQ(mode(m_folder / "tokens.json"), 0600u);
    EXPECT_EQ(mode(m_folder / "good.json"), 0644u);
}

TEST_F(SettingsFolder, MakesAMissingFolderPrivateAndAWideOneNarrow)
{
    prepare_settings_folder(m_folder, {});
    EXPECT_EQ(mode(m_folder), 0700u);
    fs::permissions(m_folder, fs::perms::all);
    prepare_settings_folder(m_folder, {});
    EXPECT_EQ(mode(m_folder), 0700u);
}

}
