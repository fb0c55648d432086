/*
 * Gives updater tests a small release channel on the loopback address, with real keys, real zip
 * archives and a real HTTP server. UpdatesTest::publish builds an archive, signs it with minisign
 * and hands its bytes to UpdateServer; manifest_for then puts the returned address and signature
 * into a manifest for set_manifest. make_updates builds an Updates that reads this manifest,
 * trusts the test key and reports back through hooks. HTTP handlers run on the server's threads,
 * so the server's contents and the recorded events each have a mutex.
 */
#pragma once

#include <httplib.h>
#include <zip.h>

#include "read_text.h"
#include "core/app_error.h"
#include "core/encoding.h"
#include "core/json.h"
#include "core/random.h"
#include "shell/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tovrenic::test_support {

namespace fs = std::filesystem;
using namespace tovrenic::shell;

inline void write_text(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the content can
    // be read back or signed right after.
    std::ofstream(path, std::ios::binary) << content;
}

inline void run(const std::string& command)
{
    // The fatal assertion leaves this function only. The caller goes on after a failed command,
    // with the test already marked as failed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string shell_quoted(const fs::path& path)
{
    // Suits paths without a single quote of their own; spaces and other special characters reach
    // the command unchanged.
    return "'" + path.string() + "'";
}

// A minisign key pair made with the minisign tool, without a password.
struct SigningKey {
    fs::path public_file;
    fs::path secret_file;

    // What the build setting holds: Base64 of the whole public-key file.
    std::string configured() const { return core::base64_encode(core::as_bytes(read_text(public_file))); }

    // The Base64 of the package's .minisig, as the manifest carries it.
    std::string sign(const fs::path& file, const std::string& trusted_comment) const
    {
        // The signature is written beside the file, so p.zip gets p.zip.minisig. The trusted
        // comment is quoted as well, which lets the tab inside it through.
        auto signature = file.string() + ".minisig";
        run("minisign -S -s " + shell_quoted(secret_file) + " -m " + shell_quoted(file) + " -x "
            + shell_quoted(signature) + " -t '" + trusted_comment + "' >/dev/null 2>&1");
        return core::base64_encode(core::as_bytes(read_text(signature)));
    }
};

inline SigningKey make_signing_key(const fs::path& folder)
{
    fs::create_directories(folder);
    SigningKey key { folder / "key.pub", folder / "key.sec" };
    // -W skips the password, so the tool does not stop to ask for one, and -f lets it overwrite an
    // older pair.
    run("minisign -G -f -W -p " + shell_quoted(key.public_file) + " -s " + shell_quoted(key.secret_file)
        + " >/dev/null 2>&1");
    return key;
}

struct ArchiveEntry {
    std::string name;
    std::string content;
    // Octal, with the file type in the upper bits: 0100644 is a regular file with rw-r--r--. A
    // test can pass another type, such as 0120777 for a symbolic link.
    uint32_t mode { 0100644 };
};

// A zip archive written by libzip, entries carrying Unix modes.
inline std::string make_archive(const fs::path& path, const std::vector<ArchiveEntry>& entries)
{
    fs::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index;
        // A name ending in a slash becomes a directory entry, and its content is ignored.
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer when the archive is closed, not when the entry is added, and
            // then frees it, as the last argument of zip_source_buffer asks. So each entry needs a
            // malloc copy of its own. The extra byte keeps the size above zero for an empty file.
            auto* copy = static_cast<char*>(std::malloc(entry.content.size() + 1));
            std::memcpy(copy, entry.content.data(), entry.content.size());
            zip_source_t* source = zip_source_buffer(archive, copy, entry.content.size(), 1);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        EXPECT_GE(index, 0) << entry.name;
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes: 0100755 is
        // 0x81ED and is stored as 0x81ED0000.
        zip_file_set_external_attributes(
            archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, entry.mode << 16);
    }
    // Closing is what writes the file, so it has to come before the archive is read back.
    EXPECT_EQ(zip_close(archive), 0);
    return read_text(path);
}

// The update host: the manifest and the packages it names, on 127.0.0.1.
class UpdateServer {
public:
    UpdateServer()
    {
        m_server.Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            ++m_manifest_requests;
            response.status = m_manifest_status;
            response.set_content(m_manifest, "application/json");
        });
        m_server.Get(R"(/packages/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::string name = request.matches[1];
            std::string body;
            {
                std::unique_lock lock(m_mutex);
                // Waiting lets go of the mutex, so the test can still change the manifest or lift
                // the hold meanwhile. The hold is looked at once per request; a package already on
                // its way is not stopped by it.
                m_release.wait(lock, [this] { return !m_hold_packages; });
                body = m_packages[name];
            }
            // The content providers run after this handler has returned, so they share ownership
            // of the bytes instead of pointing into m_packages, which a test may change.
            auto shared = std::make_shared<std::string>(std::move(body));
            if (name.ends_with(".chunked")) {
                response.set_chunked_content_provider(
                    "application/zip", [shared](size_t offset, httplib::DataSink& sink) {
                        if (offset >= shared->size()) {
                            sink.done();
                            return true;
                        }
                        // Sends at most 8192 bytes per call, and httplib calls again with the
                        // advanced offset: 20000 bytes go out as 8192, 8192 and 3616. Then the
                        // offset reaches the size and done() ends the body.
                        sink.write(shared->data() + offset, std::min<size_t>(shared->size() - offset, 8192));
                        return true;
                    });
                return;
            }
            response.set_content_provider(
                shared->size(), "application/zip", [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(shared->data() + offset, std::min<size_t>(length, 8192));
                    return true;
                });
        });
        // Bound before the thread starts, so the port is known once the constructor returns. The
        // wait for is_running also matters to the destructor, since stop() has an effect only on a
        // running server.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~UpdateServer()
    {
        // Lifts the hold first. A handler still waiting on it would keep the server from
        // finishing, and the join below would hang.
        hold_packages(false);
        m_server.stop();
        m_thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string manifest_url() const { return base() + "/desktop/latest.json"; }

    void set_manifest(const core::Json& manifest, int status = 200)
    {
        // Body and status change under one lock, so a request gets a matching pair.
        std::lock_guard lock(m_mutex);
        m_manifest = core::to_compact_json(manifest);
        m_manifest_status = status;
    }

    // Serves `bytes` at /packages/<name>; a name ending in ".chunked" goes without Content-Length.
    std::string put_package(const std::string& name, std::string bytes)
    {
        std::lock_guard lock(m_mutex);
        m_packages[name] = std::move(bytes);
        return base() + "/packages/" + name;
    }

    void hold_packages(bool hold)
    {
        {
            std::lock_guard lock(m_mutex);
            m_hold_packages = hold;
        }
        // Wakes every waiting request, as several downloads may be held at once.
        m_release.notify_all();
    }

    int manifest_requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_manifest_requests;
    }

private:
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_hold_packages { false };
    std::string m_manifest { "{}" };
    int m_manifest_status { 200 };
    int m_manifest_requests { 0 };
    std::map<std::string, std::string> m_packages;
};

inline core::Json manifest_for(const std::string& version, const std::string& url, const std::string& signature,
    const std::string& platform = "linux-x86_64")
{
    core::Json manifest;
    manifest["version"] = version;
    manifest["notes"] = "  Faster exports.\n";
    manifest["pub_date"] = "2026-12-01T10:00:00Z";
    manifest["platforms"][platform] = { { "signature", signature }, { "url", url } };
    return manifest;
}

// A fresh folder per test case with a signing key, an installed program and a recorder of events.
class UpdatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests running side by side out of each other's
        // folders. Leftovers of an earlier run with the same id are cleared before use.
        m_folder = fs::temp_directory_path()
            / ("tovrenic-updates-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        m_key = make_signing_key(m_folder / "keys");
        m_program = { m_folder / "installed", "tovrenic" };
        write_text(m_program.executable(), "old program");
        write_text(m_program.folder / "share" / "readme.txt", "old readme");
    }

    // The server is still running at this point, but it answers from memory and does not need the
    // files.
    void TearDown() override { fs::remove_all(m_folder); }

    // A signed package of the program, served under `name`; answers its address and signature.
    std::pair<std::string, std::string> publish(const std::string& name, const std::string& signed_version,
        std::vector<ArchiveEntry> entries = {}, size_t padding = 0)
    {
        if (entries.empty()) {
            entries
                = { { "tovrenic", "new program " + signed_version, 0100755 }, { "share/readme.txt", "new readme" } };
        }
        if (padding > 0) {
            // Random bytes hardly compress, so the archive grows by about `padding` bytes, where
            // repeated text would shrink to almost nothing.
            auto bytes = core::random_bytes(padding);
            entries.push_back({ "share/padding.bin", std::string(bytes.begin(), bytes.end()) });
        }
        auto path = m_folder / "published" / name;
        auto bytes = make_archive(path, entries);
        auto signature = m_key.sign(path, "version:" + signed_version + "\tfile:" + name);
        return { m_server.put_package(name, bytes), signature };
    }

    // The hooks capture the fixture, so the returned object must be gone before the fixture is.
    std::unique_ptr<Updates> make_updates(std::string current_version = "0.1.1")
    {
        UpdatesHooks hooks;
        hooks.emit_to_all = [this](const std::string& event, const core::Json& payload) {
            std::lock_guard lock(m_events_mutex);
            EXPECT_EQ(event, "tovrenic-update");
            m_events.push_back(payload);
        };
        hooks.app_is_busy = [this] { return m_busy.load(); };
        hooks.restart = [this] {
            // Counted before the possible throw, so m_restarts includes attempts that fail.
            ++m_restarts;
            if (m_failed_restart)
                throw core::AppError(*m_failed_restart);
        };
        // Time stands still until a test calls advance, so waits measured with this clock need no
        // real waiting.
        hooks.now = [this] { return m_now.load(); };
        hooks.program = m_program;
        return std::make_unique<Updates>(loopback_test_updater_settings(m_server.manifest_url(), m_key.configured()),
            std::move(current_version), hooks);
    }

    std::vector<core::Json> events()
    {
        std::lock_guard lock(m_events_mutex);
        // Answers a copy, so the caller can walk through it while further events arrive.
        return m_events;
    }

    std::vector<std::string> phases()
    {
        std::vector<std::string> list;
        for (const auto& event : events()) {
            // Drops a phase that repeats the one just before it, as progress reports do, but keeps
            // one that returns later: A, A, B, A becomes A, B, A.
            if (list.empty() || list.back() != event["phase"])
                list.push_back(event["phase"]);
        }
        return list;
    }

    void advance(int64_t ms) { m_now += ms; }

    fs::path m_folder;
    SigningKey m_key;
    InstalledProgram m_program;
    UpdateServer m_server;
    std::atomic<int64_t> m_now { 1'700'000'000'000 };
    std::atomic<bool> m_busy { false };
    std::atomic<int> m_restarts { 0 };
    // Neither atomic nor locked, so it is to be set before an update gets far enough to restart.
    std::optional<std::string> m_failed_restart;
    std::mutex m_events_mutex;
    std::vector<core::Json> m_events;
};

}
