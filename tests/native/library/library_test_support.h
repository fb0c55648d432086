#pragma once

#include "error_of.h"
#include "read_text.h"
#include "library/library.h"

#include <gtest/gtest.h>

#include "core/app_error.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tovrenic::library::testing {

using test_support::error_of;

namespace fs = std::filesystem;

using test_support::read_text;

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

// Makes every write beyond a few bytes fail, as a full disk would; even root cannot write past it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, m_saved.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_saved {};
    void (*m_old_handler)(int) {};
};

// Takes away write access to a folder: by its mode bits, or for root (whom the mode bits do not
// bind) by the immutable flag, where the file system has one.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder)
        : m_folder(folder)
    {
        if (::geteuid() != 0) {
            std::filesystem::permissions(
                folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            m_mode_changed = true;
            return;
        }
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
            return;
        m_flags = flags;
        flags |= FS_IMMUTABLE_FL;
        m_immutable = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_mode_changed)
            std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all);
        if (m_immutable)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool applied() const { return m_mode_changed || m_immutable; }

private:
    std::filesystem::path m_folder;
    int m_fd { -1 };
    int m_flags { 0 };
    bool m_mode_changed { false };
    bool m_immutable { false };
};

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
inline const std::string kProjectId = kSampleId;

}
