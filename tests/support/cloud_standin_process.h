#pragma once

// The stand-in cloud (tests/support/cloud-standin) run as a process for the native suites: its
// addresses, and its control routes (reset, the signed-in user, scripted replies, the log of
// received requests, the model's tables).

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <mutex>
#include <string>

namespace tovrenic::standin {

struct StandinAddresses {
    std::string web, convex, control;
};

// One stand-in process per test binary, started on first use and stopped at exit.
class StandinProcess {
public:
    static StandinProcess& shared();

    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;
    ~StandinProcess();

    const StandinAddresses& addresses();
    // Forgets everything: user, sessions, tokens, tables, storage, scripts and the log.
    void reset();
    // The signed-in user: `id`, `name`, `email`, `image`, `organizations`.
    void set_user(const nlohmann::json& user);
    // A scripted reply: `fn` (or `method` and `path`), and `value`, `errorData`, `errorMessage`,
    // `status`, `body`, `times`, `delayMs`, ... (see the stand-in's README).
    void script(const nlohmann::json& rule);
    // Every request received, in order: `method`, `path`, `fn`, `args`, `headers`, ...
    nlohmann::json requests();
    nlohmann::json table(const std::string& name);
    // Puts bytes into the stand-in's storage: {storageId, size, sha256, url}.
    nlohmann::json store_file(const std::string& bytes, const std::string& content_type = "application/octet-stream");
    // The same for a local file, which the stand-in copies (nothing is held in this process).
    nlohmann::json store_file_from(
        const std::string& path, const std::string& content_type = "application/octet-stream");
    // Any control route, for example control("POST", "session"). Throws std::runtime_error when
    // the stand-in refuses.
    nlohmann::json control(const std::string& method, const std::string& route, const nlohmann::json& body = nullptr);

private:
    StandinProcess() = default;
    nlohmann::json post_raw(const std::string& path, const std::string& body, const std::string& content_type);
    void start();
    void stop();

    std::mutex m_mutex;
    pid_t m_pid { -1 };
    int m_stdin { -1 };
    int m_stdout { -1 };
    StandinAddresses m_addresses;
};

}
