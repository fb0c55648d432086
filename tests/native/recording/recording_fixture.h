/*
 * Gives recording tests a throwaway library on disk and, where they need one, a simulated platform
 * to record from. SimRecordingTest builds on RecordingTest: its SetUp makes the folders and the
 * library before choosing the platform, and its TearDown undoes this in reverse. HOME, the XDG
 * paths and the platform variable belong to the whole process, so tests using these fixtures must
 * not run side by side within one process.
 */
#pragma once

#include "core/app_error.h"
#include "core/json.h"
#include "error_of.h"
#include "read_text.h"
#include "library/library.h"
#include "library/project_json.h"
#include "platform/sim/audio_sim.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_media.h"
#include "recording/recorder.h"
#include "recording/start_options.h"
#include "sim_recording_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tovrenic::recording::fixture {

using test_support::error_of;

namespace fs = std::filesystem;

using test_support::read_text;

inline core::Json read_json(const fs::path& path)
{
    return core::Json::parse(read_text(path));
}

// Presses the running recording's key log has handled; 0 without a recording or a key log.
inline uint64_t key_presses_handled(Recorder& recorder)
{
    // The lambda names its return type because `return 0` and the press count would otherwise
    // deduce different types. The count is read while holding the key log's own mutex.
    return recorder
        .with_session([](RecordingSession& session) -> uint64_t {
            if (!session.key_log)
                return 0;
            std::lock_guard lock(session.key_log->shared().mutex);
            return session.key_log->shared().data.presses;
        })
        .value_or(0);
}

// A library in a fresh temporary folder, with HOME and the XDG folders pointed inside it.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string that
        // ends in them.
        std::string pattern = (fs::temp_directory_path() / "tovrenic-recording-XXXXXX").string();
        m_folder = ::mkdtemp(pattern.data());
        fs::create_directories(m_folder / "home");
        ::setenv("HOME", (m_folder / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_folder / "home" / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_folder / "home" / ".local" / "share").c_str(), 1);
        fs::create_directories(m_folder / "Tovrenic");
        m_library = std::make_unique<library::Library>(m_folder / "Tovrenic");
    }

    void TearDown() override
    {
        // With an error_code, remove_all reports a failure instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // Usable only once SetUp has run, since the pointer is empty until then.
    library::Library& library() { return *m_library; }
    const fs::path& root() const { return m_library->root(); }

    // Project folders in the library.
    size_t project_count() const
    {
        // Looks at the top level only and goes by the extension: each entry adds 1 if it matches
        // and 0 if not.
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(root()))
            count += entry.path().extension() == ".tovrenic";
        return count;
    }

    library::Project project(const std::string& id) { return library::load_project(library(), id); }

    fs::path m_folder;
    std::unique_ptr<library::Library> m_library;
};

// Against the scripted desktop, frames, sound and writer.
class SimRecordingTest : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        test_support::use_sim_recording_platform();
    }

    void TearDown() override
    {
        ::unsetenv("TOVRENIC_PLATFORM");
        RecordingTest::TearDown();
    }

    // A small area of the primary display, so frames stay small.
    static StartOptions area_options(double width = 64, double height = 48)
    {
        StartOptions options;
        platform::CaptureSource area;
        area.kind = platform::CaptureSource::Kind::Area;
        // The result is dereferenced at once, so a primary display must exist; call this after
        // SetUp has chosen the platform.
        area.display_id = platform::primary_display()->id;
        area.x = 100;
        area.y = 100;
        area.width = width;
        area.height = height;
        options.source = area;
        return options;
    }

    static RecorderTimeouts quick_timeouts()
    {
        // Timeouts not set here keep their defaults.
        RecorderTimeouts timeouts;
        timeouts.ready = std::chrono::milliseconds(3'000);
        timeouts.first_frame = std::chrono::milliseconds(400);
        timeouts.abandoned_join = std::chrono::milliseconds(3'000);
        return timeouts;
    }
};

}
