#pragma once

#include "account/cloud.h"
#include "cloud_standin.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::account_test {

namespace fs = std::filesystem;
namespace core = tovrenic::core;
using namespace tovrenic::account;
using tovrenic::standin::StandinUser;

struct SentEvent {
    std::string name;
    core::Json payload;
};

// What the account layer did to the outside world: events, tray labels, opened addresses and the
// sign-in window, recorded. The window answers what the test scripts.
struct Outside {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SentEvent> events;
    std::vector<std::optional<std::string>> labels;
    std::vector<std::string> opened;
    bool window_exists { false };
    bool window_visible { false };
    int windows_created { 0 };
    int grants { 0 };
    int focused_main { 0 };
    std::vector<std::string> scripts;
    std::optional<AuthWindowSpec> last_spec;
    // Runs when the window is asked something (created, or a script evaluated) on a thread of its
    // own, as a page answers later through its own command call.
    std::function<void(const std::string& script)> on_ask;
    std::vector<std::thread> answering;

    void ask(const std::string& script)
    {
        if (!on_ask)
            return;
        std::lock_guard lock(mutex);
        answering.emplace_back([this, script] { on_ask(script); });
    }

    // Joins the page's answers; before the cloud state goes.
    void settle()
    {
        while (true) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mutex);
                threads.swap(answering);
            }
            if (threads.empty())
                return;
            for (auto& thread : threads)
                thread.join();
        }
    }
    MonotonicClock::time_point now { MonotonicClock::now() };

    size_t count(std::string_view event)
    {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(
            std::count_if(events.begin(), events.end(), [&](const SentEvent& sent) { return sent.name == event; }));
    }

    // Waits (up to a generous bound, so a fault fails instead of hanging) for `n` events of a name.
    bool wait_for(std::string_view event, size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const SentEvent& sent) {
                return sent.name == event;
            })) >= n;
        });
    }

    // Waits (with the same bound) until the condition, checked under the lock, holds.
    bool wait_until(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), condition);
    }

    core::Json last(std::string_view event)
    {
        std::lock_guard lock(mutex);
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->name == event)
                return it->payload;
        }
        return nullptr;
    }

    CloudHooks hooks()
    {
        CloudHooks hooks;
        hooks.emit = [this](std::string_view event, const core::Json& payload) {
            {
                std::lock_guard lock(mutex);
                events.push_back({ std::string(event), payload });
            }
            changed.notify_all();
        };
        hooks.upload_label_changed = [this](const std::optional<std::string>& label) {
            std::lock_guard lock(mutex);
            labels.push_back(label);
        };
        hooks.open_url = [this](const std::string& url) {
            std::lock_guard lock(mutex);
            opened.push_back(url);
        };
        hooks.focus_main = [this] {
            {
                std::lock_guard lock(mutex);
                ++focused_main;
            }
            changed.notify_all();
        };
        hooks.now = [this] {
            std::lock_guard lock(mutex);
            return now;
        };
        auto& window = hooks.auth_window;
        window.exists = [this] {
            std::lock_guard lock(mutex);
            return window_exists;
        };
        window.create = [this](const AuthWindowSpec& spec) {
            {
                std::lock_guard lock(mutex);
                window_exists = true;
                window_visible = spec.visible;
                ++windows_created;
                last_spec = spec;
            }
            ask("");
        };
        window.show = [this] {
            std::lock_guard lock(mutex);
            window_visible = true;
        };
        window.focus = [] {};
        window.hide = [this] {
            std::lock_guard lock(mutex);
            window_visible = false;
        };
        window.eval = [this](const std::string& script) {
            {
                std::lock_guard lock(mutex);
                scripts.push_back(script);
            }
            ask(script);
        };
        window.clear_browsing_data = [] {};
        window.destroy = [this] {
            std::lock_guard lock(mutex);
            window_exists = false;
            window_visible = false;
        };
        window.add_grant = [this](const AuthWindowGrant&) {
            std::lock_guard lock(mutex);
            ++grants;
        };
        return hooks;
    }

    void advance(std::chrono::seconds seconds)
    {
        std::lock_guard lock(mutex);
        now += seconds;
    }
};

class TemporaryFolder {
public:
    TemporaryFolder()
        : m_path(fs::temp_directory_path() / ("tovrenic-account-" + core::random_hex(8)))
    {
        fs::create_directories(m_path);
    }
    ~TemporaryFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline void write_text(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

inline std::string read_text(const fs::path& file)
{
    std::string text;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return "<missing>";
    char buffer[4096];
    while (auto count = std::fread(buffer, 1, sizeof(buffer), in))
        text.append(buffer, count);
    std::fclose(in);
    return text;
}

// A cloud state over a temporary application-data folder whose settings point at a running
// stand-in (web app and database on one address).
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = standin.start();
        write_text(folder.path() / "settings.json",
            core::to_pretty_json({ { "webUrl", site }, { "convexUrl", site }, { "organizations", organizations_on } }));
        cloud = load_cloud_state(folder.path(), outside.hooks());
    }

    void TearDown() override
    {
        outside.settle();
        forget_session_token(site);
    }

    // Signs in as if the browser sign-in had completed, with the stand-in's session.
    void sign_in_with_session() { store_session_token(site, standin.issue_session()); }

    void set_organizations(bool on)
    {
        std::lock_guard lock(cloud->settings_mutex);
        cloud->connection_settings.organizations = on;
    }

    bool organizations_on { false };
    TemporaryFolder folder;
    standin::CloudStandin standin;
    std::string site;
    Outside outside;
    std::shared_ptr<Cloud> cloud;
};

inline nlohmann::json mine(std::string id, std::string name, std::string role = "org:member")
{
    return { { "orgId", std::move(id) }, { "name", std::move(name) }, { "role", std::move(role) } };
}

}
