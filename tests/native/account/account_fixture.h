#pragma once

#include "account/cloud.h"
#include "cloud_standin_process.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::account_test {

namespace fs = std::filesystem;
namespace core = tovrenic::core;
using namespace tovrenic::account;

// The person the stand-in signs in.
struct StandinUser {
    std::string id { "user_standin1" };
    std::string name { "Ada Lovelace" };
    std::string email { "ada@example.com" };
    std::string image { "https://images.example.com/ada.png" };
    // {orgId, name, slug, imageUrl, role, isOwner} as "organizations:mine" answers them.
    nlohmann::json organizations = nlohmann::json::array();
};

// A scripted raw reply of the web app or the database.
struct Reply {
    int status { 200 };
    std::string body;
    std::string content_type { "application/json" };
};

// One request the stand-in received; header names lower-cased.
struct Received {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    std::string body;
};

// The shared stand-in process, seen the way the account suites use it.
class AccountStandin {
public:
    standin::StandinProcess& process() { return standin::StandinProcess::shared(); }
    const standin::StandinAddresses& addresses() { return process().addresses(); }

    // Every later "<METHOD> <path>" request gets this reply instead of the built-in one.
    void script(const std::string& method, const std::string& path, const Reply& reply)
    {
        process().script({ { "method", method }, { "path", path }, { "status", reply.status }, { "body", reply.body },
            { "contentType", reply.content_type } });
    }

    void set_user(const StandinUser& user)
    {
        process().set_user({ { "id", user.id }, { "name", user.name }, { "email", user.email }, { "image", user.image },
            { "organizations", user.organizations } });
    }

    // Makes the web app report the HTTP session (true) or the sign-in-window mode.
    void set_http_session(bool on)
    {
        process().control("POST", "settings", { { "authMode", on ? "session" : "window" } });
    }

    // A session the web app knows, as if a sign-in had completed.
    std::string issue_session() { return process().control("POST", "session").at("session").get<std::string>(); }

    std::string active_organization()
    {
        auto active = process().control("GET", "state").at("activeOrganization");
        return active.is_string() ? active.get<std::string>() : "";
    }

    std::vector<Received> received()
    {
        std::vector<Received> list;
        for (const auto& entry : process().requests()) {
            Received request { entry.at("method"), entry.at("path"), {}, {}, entry.value("body", "") };
            for (const auto& [key, value] : entry.at("query").items())
                request.query[key] = value.get<std::string>();
            for (const auto& [key, value] : entry.at("headers").items())
                request.headers[key] = value.get<std::string>();
            list.push_back(std::move(request));
        }
        return list;
    }

    std::vector<Received> received(const std::string& method, const std::string& path)
    {
        std::vector<Received> matching;
        for (auto& request : received()) {
            if (request.method == method && request.path == path)
                matching.push_back(request);
        }
        return matching;
    }

    void clear_received() { process().control("POST", "requests/clear"); }

    // Takes the web app off the network until the next reset: connections to it are refused.
    void stop() { process().control("POST", "offline", { { "web", true } }); }
};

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
    // The window's website data from an earlier run is on disk.
    bool website_data { false };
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
        hooks.open_url = [this](const std::string& url, const auto&) {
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
        window.has_website_data = [this] {
            std::lock_guard lock(mutex);
            return website_data;
        };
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

// A cloud state over a temporary application-data folder whose settings point at the stand-in,
// reset for every test: `site` is its web app, `database` its cloud database.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin.process().reset();
        site = standin.addresses().web;
        database = standin.addresses().convex;
        write_text(folder.path() / "settings.json",
            core::to_pretty_json(
                { { "webUrl", site }, { "convexUrl", database }, { "organizations", organizations_on } }));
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
    AccountStandin standin;
    std::string site;
    std::string database;
    Outside outside;
    std::shared_ptr<Cloud> cloud;
};

inline nlohmann::json mine(std::string id, std::string name, std::string role = "org:member")
{
    return { { "orgId", std::move(id) }, { "name", std::move(name) }, { "role", std::move(role) } };
}

}
