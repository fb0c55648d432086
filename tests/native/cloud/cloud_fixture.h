#pragma once

#include "account/cloud.h"
#include "cloud_standin_process.h"
#include "core/json.h"
#include "core/random.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tovrenic::cloud_test {

namespace fs = std::filesystem;
using core::Json;

struct SentEvent {
    std::string name;
    Json payload;
};

// A cloud state whose settings point at the shared stand-in, signed in with one of its sessions,
// recording the events it sends.
class CloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        // The random suffix keeps test runs that overlap from sharing a folder.
        folder = fs::temp_directory_path() / ("tovrenic-cloud-" + core::random_hex(8));
        fs::create_directories(folder);
        const auto& addresses = standin().addresses();
        write_file(folder / "settings.json",
            core::to_pretty_json({ { "webUrl", addresses.web }, { "convexUrl", addresses.convex } }));
        account::CloudHooks hooks;
        hooks.emit = [this](std::string_view event, const Json& payload) {
            // The callback is copied under the lock and run after it is released. Run inside, a
            // callback that calls events_named would deadlock, since one thread cannot lock a
            // std::mutex twice.
            std::function<void()> after;
            {
                std::lock_guard lock(mutex);
                events.push_back({ std::string(event), payload });
                after = on_event;
            }
            if (after)
                after();
        };
        cloud = account::load_cloud_state(folder, std::move(hooks));
        sign_in();
    }

    void TearDown() override
    {
        // The token was stored by web address, without the folder, so it needs its own cleanup.
        account::forget_session_token(standin().addresses().web);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static standin::StandinProcess& standin() { return standin::StandinProcess::shared(); }

    void sign_in()
    {
        auto session = standin().control("POST", "session").at("session").get<std::string>();
        account::store_session_token(standin().addresses().web, session);
    }

    // The requests that reached the database or storage (not the web app's sign-in traffic).
    std::vector<Json> backend_requests(std::string_view fn = {})
    {
        std::vector<Json> found;
        for (const auto& request : standin().requests()) {
            auto origin = request.value("origin", "");
            if (origin != "convex" && origin != "storage")
                continue;
            // The type is checked before the string is read, as value() throws on a mismatch. With
            // a filter set, a storage request without a function name is left out; with none, both
            // origins are kept.
            if (!fn.empty() && request.value("fn", Json()).is_string() && request.value("fn", "") != fn)
                continue;
            if (!fn.empty() && !request.value("fn", Json()).is_string())
                continue;
            found.push_back(request);
        }
        return found;
    }

    std::vector<Json> storage_puts()
    {
        std::vector<Json> found;
        for (const auto& request : standin().requests()) {
            if (request.value("origin", "") == "storage" && request.value("method", "") == "PUT")
                found.push_back(request);
        }
        return found;
    }

    std::vector<Json> events_named(std::string_view name)
    {
        std::lock_guard lock(mutex);
        std::vector<Json> found;
        for (const auto& event : events) {
            if (event.name == name)
                found.push_back(event.payload);
        }
        return found;
    }

    static void write_file(const fs::path& path, const std::string& content)
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // ASSERT_NE needs a void function and returns from this helper alone, so the caller runs
        // on after a failure.
        ASSERT_NE(out, nullptr);
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
    }

    fs::path folder;
    std::shared_ptr<account::Cloud> cloud;
    std::mutex mutex;
    std::vector<SentEvent> events;
    // Runs after each event is recorded, on the sending thread.
    std::function<void()> on_event;
};

}
