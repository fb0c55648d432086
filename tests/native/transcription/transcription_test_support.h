#pragma once

#include "../library/library_test_support.h"
#include "error_of.h"
#include "library/events.h"
#include "library/library.h"
#include "transcription/transcriber.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovrenic::transcription::testing {

using test_support::error_of;
namespace fs = std::filesystem;

using library::testing::read_text;
using library::testing::write_text;

// Every event sent, in order; waits for a given one without a time limit of its own.
class EventLog {
public:
    library::EventEmitter emitter()
    {
        return [this](const std::string& event, const core::Json& payload) {
            std::lock_guard lock(m_lock);
            m_events.push_back({ event, payload });
            m_changed.notify_all();
        };
    }

    std::vector<core::Json> payloads(const std::string& project_id = "") const
    {
        std::lock_guard lock(m_lock);
        std::vector<core::Json> found;
        for (const auto& [name, payload] : m_events) {
            if (project_id.empty() || payload.value("projectId", "") == project_id)
                found.push_back(payload);
        }
        return found;
    }

    std::vector<std::string> stages(const std::string& project_id) const
    {
        std::vector<std::string> found;
        for (const auto& payload : payloads(project_id))
            found.push_back(payload["stage"].get<std::string>());
        return found;
    }

    // The last payload of the project once its job has ended ("done" or "error").
    core::Json wait_for_end(const std::string& project_id)
    {
        std::unique_lock lock(m_lock);
        core::Json last;
        m_changed.wait(lock, [&] {
            for (const auto& [name, payload] : m_events) {
                if (payload.value("projectId", "") != project_id)
                    continue;
                auto stage = payload.value("stage", "");
                if (stage == "done" || stage == "error") {
                    last = payload;
                    return true;
                }
            }
            return false;
        });
        return last;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, core::Json>> m_events;
};

// Holds recognitions until the test lets them go, and tells when one has begun.
class Gate {
public:
    void wait_for_entry(const std::string& id)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_entered.contains(id); });
    }
    void enter_and_wait(const std::string& id, const CancelFlag& cancel)
    {
        std::unique_lock lock(m_lock);
        m_entered.insert(id);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open.contains(id) || (m_release_on_cancel && cancel->load()); });
    }
    void open(const std::string& id)
    {
        std::lock_guard lock(m_lock);
        m_open.insert(id);
        m_changed.notify_all();
    }
    // Polled by a recognizer that waits for its cancel flag, as whisper's abort callback does.
    void release_on_cancel()
    {
        std::lock_guard lock(m_lock);
        m_release_on_cancel = true;
    }
    void wake()
    {
        std::lock_guard lock(m_lock);
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::string> m_entered;
    std::set<std::string> m_open;
    bool m_release_on_cancel { false };
};

// A fresh temporary folder per test with a library root, a settings folder and a data folder.
class TranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto name = std::string(info->test_suite_name()) + "-" + info->name();
        for (auto& c : name) {
            if (c == '/')
                c = '-';
        }
        m_folder = fs::temp_directory_path() / ("tovrenic-transcription-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "Tovrenic");
        m_library = std::make_shared<library::Library>(m_folder / "Tovrenic");
    }

    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    fs::path config_dir() const { return m_folder / "config"; }
    fs::path data_dir() const { return m_folder / "data"; }
    fs::path models_dir() const { return data_dir() / "models"; }

    TranscriberOptions options() const
    {
        TranscriberOptions options;
        options.config_dir = config_dir();
        options.data_dir = data_dir();
        // The tiny test model spends its time in thread hand-offs, not in arithmetic.
        options.recognizer_threads = 1;
        return options;
    }

    fs::path m_folder;
    std::shared_ptr<library::Library> m_library;
};

}
