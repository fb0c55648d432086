#pragma once

#include "framework/application.h"
#include "framework/asset_table.h"
#include "framework/hosts/browser/browser_host.h"

#include <brotli/encode.h>

#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::framework::test_support {

// Files compressed the way the build compresses the page; keeps the streams alive for the table.
class CompressedFiles {
public:
    explicit CompressedFiles(const std::map<std::string, std::string>& files)
    {
        for (const auto& [key, content] : files) {
            std::vector<uint8_t> stream(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            size_t size = stream.size();
            BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                reinterpret_cast<const uint8_t*>(content.data()), &size, stream.data());
            stream.resize(size);
            m_keys.push_back(key);
            m_streams.push_back(std::move(stream));
        }
        for (size_t i = 0; i < m_keys.size(); ++i)
            m_entries.push_back({ m_keys[i], m_streams[i] });
    }

    std::shared_ptr<AssetTable> table() const { return std::make_shared<AssetTable>(m_entries); }
    const std::vector<uint8_t>& stream(size_t index) const { return m_streams[index]; }

private:
    std::vector<std::string> m_keys;
    std::vector<std::vector<uint8_t>> m_streams;
    std::vector<AssetEntry> m_entries;
};

// An application on a browser host whose loop runs on a thread of its own, as the main thread,
// with the host's clipboard and file dialogs as the program installs them.
class RunningApp {
public:
    RunningApp(AppContext context, CommandHandler handler, CommandLookup knows, SetupHook setup = {})
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([&, context = std::move(context)]() mutable {
            try {
                auto host = std::make_unique<BrowserHost>(BrowserHostOptions {
                    0, [this](const std::string& line) { m_lines.push_back(line); }, false, "alpha" });
                m_host = host.get();
                ApplicationBuilder builder(std::move(context));
                builder.facility(host->make_clipboard()).facility(host->make_file_dialogs());
                builder.setup(std::move(setup)).invoke_handler(std::move(handler), std::move(knows));
                m_app = builder.build(std::move(host));
                m_app->host().post([&] {
                    m_started = true;
                    ready.set_value();
                });
            } catch (...) {
                ready.set_exception(std::current_exception());
                return;
            }
            m_exit_code = m_app->run();
            // A loop that ended before it ran the posted start (a setup that failed quits it) leaves
            // the constructor waiting: it is told, and the test fails instead of hanging.
            if (!m_started)
                ready.set_exception(std::make_exception_ptr(std::runtime_error(
                    "the application's loop ended with exit code " + std::to_string(m_exit_code) + " before it ran")));
        });
        try {
            started.get();
        } catch (...) {
            m_thread.join();
            throw;
        }
    }

    ~RunningApp()
    {
        if (m_app)
            m_app->exit(0);
        m_thread.join();
    }

    Application& app() { return *m_app; }
    BrowserHost& host() { return *m_host; }
    std::string control_line() const { return m_lines.empty() ? std::string() : m_lines.front(); }
    // Every line the host announced when its loop started, the control line first.
    const std::vector<std::string>& announced_lines() const { return m_lines; }

private:
    std::thread m_thread;
    std::unique_ptr<Application> m_app;
    BrowserHost* m_host { nullptr };
    std::vector<std::string> m_lines;
    int m_exit_code { 0 };
    // Set on the application's thread once its loop runs.
    bool m_started { false };
};

}
