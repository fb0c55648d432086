#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "shell/updater_facility.h"
#include "shell/updater_install.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrenic::shell {

enum class BuildKind { Release, Development };

struct UpdaterSettings {
    // The manifest address when updates are on.
    std::optional<std::string> endpoint;
    std::string public_key;
    // "not_configured" or "debug_build" when updates are off.
    std::optional<std::string> off_reason;
    // Lets an http manifest on a loopback address through; never set by updater_settings.
    bool allow_loopback_http { false };

    bool enabled() const { return endpoint.has_value(); }
};

// Both values are trimmed; updates are on only with a non-blank key and an https address.
UpdaterSettings updater_settings(std::string_view address, std::string_view public_key, BuildKind build);
// This build's own address and key.
UpdaterSettings updater_settings();
// For tests against a local manifest server: http on 127.0.0.1 is accepted.
UpdaterSettings loopback_test_updater_settings(std::string address, std::string public_key);

struct UpdateStatus {
    bool enabled { false };
    std::optional<std::string> off_reason;
    std::string current_version;
    std::string phase { "idle" };
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::optional<double> progress;
    std::optional<std::string> error;
    std::optional<int64_t> last_checked_at;
};

// Compact member order: enabled, offReason, currentVersion, phase, version, notes, date, progress,
// error, lastCheckedAt.
core::Json write_update_status(const UpdateStatus& status);

inline constexpr std::string_view kUpdateEvent = "tovrenic-update";

// What the updates need from the rest of the program.
struct UpdatesHooks {
    // Sends an event to every window; a failure is reported on standard error and otherwise ignored.
    std::function<void(const std::string& event, const core::Json& payload)> emit_to_all;
    // True while a recording, guide capture, scrolling capture or export runs.
    std::function<bool()> app_is_busy;
    // Ends this process and starts the installed program again (restart_program); returns only in
    // tests. A failure it throws becomes phase "error" and the install command's failure.
    std::function<void()> restart;
    // Unix milliseconds.
    std::function<int64_t()> now;
    // The files an update replaces; running_program() when not given.
    std::optional<InstalledProgram> program;
};

// The self-update state: when to check, what the user sees, what is held and when it is installed.
// One per process. `status` and `pending` have a mutex each, held only for a copy or a change.
class Updates {
public:
    static constexpr int64_t kFirstCheckDelayMs = 20'000;
    static constexpr int64_t kRetryIntervalMs = 3'600'000;
    static constexpr int64_t kCheckIntervalMs = 14'400'000;
    static constexpr int64_t kIdleBeforeInstallMs = 5'000;
    static constexpr std::chrono::milliseconds kTickInterval { 2'000 };

    Updates(UpdaterSettings settings, std::string current_version, UpdatesHooks hooks);
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    UpdateStatus status() const;

    // Throws AppError when updates are off; otherwise as check_and_download_update.
    UpdateStatus check_for_update_now();
    // Never throws: failures end in phase "error". Does nothing while a check runs or a package is held.
    UpdateStatus check_and_download_update();
    // Holds the restart while the program is busy (phase "restart_held"); otherwise installs.
    UpdateStatus restart_to_update();
    // Installs the held package and restarts; throws AppError when there is none or the install fails.
    UpdateStatus install_update();

    // One step of the update loop.
    void tick();
    // Starts the "update-loop" thread, which ticks every `interval`; nothing when updates are off.
    void start_update_loop(std::chrono::milliseconds interval = kTickInterval);

private:
    struct PendingUpdate {
        UpdateRelease release;
        std::vector<uint8_t> package;
    };

    template<typename Change> UpdateStatus change_status(Change&& change);
    void send(const UpdateStatus& status) const;
    bool has_pending() const;
    bool app_is_busy() const;
    UpdaterFacilityOptions facility_options() const;
    UpdateStatus download_release(
        const UpdaterFacility& facility, const UpdateRelease& release, int64_t checked_at, bool& failed);
    UpdateStatus fail(const std::string& message);
    void run_loop(std::chrono::milliseconds interval);

    UpdaterSettings m_settings;
    std::string m_current_version;
    UpdatesHooks m_hooks;
    int64_t m_started_at;

    mutable std::mutex m_status_mutex;
    UpdateStatus m_status;

    mutable std::mutex m_pending_mutex;
    std::optional<PendingUpdate> m_pending;

    std::atomic<int64_t> m_last_check_at { 0 };
    std::atomic<int64_t> m_idle_since { 0 };
    std::atomic<bool> m_checking { false };
    std::atomic<bool> m_retry_soon { false };
    std::atomic<bool> m_install_when_idle { false };

    core::Channel<bool> m_stop;
    std::thread m_loop;
};

// This build's settings and the real clock; the files replaced are those of the running program
// unless `hooks.program` says otherwise, found now, before any update can replace them.
std::unique_ptr<Updates> updates_state(std::string current_version, UpdatesHooks hooks);

// The three commands' bodies.
core::Json update_status(const Updates& updates);
core::Json check_for_update(Updates& updates);
core::Json restart_to_update(Updates& updates);

}
