#pragma once

#include "library/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tovrenic::library::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline fs::path fixture_path(const std::string& relative)
{
    return fs::path(TOVRENIC_SOURCE_DIR) / "tests" / "support" / "fixtures" / relative;
}

// A library in a fresh temporary folder, with HOME and the XDG folders pointed inside it.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (auto& c : name) {
            if (c == '/')
                c = '-';
        }
        m_folder = fs::temp_directory_path() / ("tovrenic-library-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "home");
        ::setenv("HOME", (m_folder / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_folder / "home" / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_folder / "home" / ".local" / "share").c_str(), 1);
        fs::create_directories(m_folder / "Tovrenic");
        m_library = std::make_unique<Library>(m_folder / "Tovrenic");
    }

    void TearDown() override
    {
        std::error_code error;
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(m_folder, error);
    }

    Library& library() { return *m_library; }
    const fs::path& root() const { return m_library->root(); }

    // A project folder holding the given project.json text, named after `id`.
    fs::path put_project_file(const std::string& id, const std::string& text)
    {
        auto folder = root() / (id + ".tovrenic");
        write_text(folder / "project.json", text);
        return folder;
    }

    fs::path m_folder;
    std::unique_ptr<Library> m_library;
};

// The smallest readable project.json: the eight required keys, with `extra` members after them.
inline std::string minimal_project_text(
    const std::string& id, const std::string& extra = "", const std::string& status = "ready")
{
    return R"({"schema":"tovrenic.desktop.project","version":1,"id":")" + id
        + R"(","title":"Take","createdAt":1000,"updatedAt":2000,"mode":"screen","status":")" + status + "\"" + extra
        + "}";
}

inline constexpr const char* kSampleId = "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c48";

}
