/*
 * Checks for a new version, downloads it and installs it, either on request or from a background
 * loop. tick decides when a check is due; check_and_download_update leaves the package in
 * m_pending, and install_update takes it out, unpacks it and restarts. The user's request to
 * restart is held while the app is busy, and tick carries it out after a stretch of idle time.
 * Status changes go through change_status, which sends a copy to the listeners. m_status and
 * m_pending each have their own mutex, because the loop and callers on other threads share them.
 */
#include "shell/updater.h"

#include "core/app_error.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/thread_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

// Release builds get their update address and key from the build, e.g.
// -DTOVRENIC_UPDATE_MANIFEST_URL="https://updates.example.com/desktop/latest.json".
#ifndef TOVRENIC_UPDATE_MANIFEST_URL
#define TOVRENIC_UPDATE_MANIFEST_URL ""
#endif
#ifndef TOVRENIC_UPDATE_PUBLIC_KEY
#define TOVRENIC_UPDATE_PUBLIC_KEY ""
#endif

namespace tovrenic::shell {

namespace {

using core::AppError;
using core::Json;

constexpr const char* kNotConfigured = "not_configured";
constexpr const char* kDebugBuild = "debug_build";

bool has_visible_text(const std::string& text)
{
    return !core::trim_white_space(text).empty();
}

Json optional_json(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

void report(const char* what, const std::exception& error)
{
    std::fprintf(stderr, "tovrenic: %s: %s\n", what, error.what());
}

}

// The build kind is looked at first, so a development build reports debug_build whatever address
// and key it has. Otherwise updates need a key and an address that parses as https, both trimmed
// of white space; if either is lacking, the reason is not_configured.
UpdaterSettings updater_settings(std::string_view address, std::string_view public_key, BuildKind build)
{
    UpdaterSettings settings;
    if (build == BuildKind::Development) {
        settings.off_reason = kDebugBuild;
        return settings;
    }
    auto clean_address = core::trim_white_space(address);
    auto clean_key = core::trim_white_space(public_key);
    auto parts = core::parse_web_url(clean_address);
    if (clean_key.empty() || !parts || parts->scheme != "https") {
        settings.off_reason = kNotConfigured;
        return settings;
    }
    settings.endpoint = std::string(clean_address);
    settings.public_key = std::string(clean_key);
    return settings;
}

UpdaterSettings updater_settings()
{
#ifdef NDEBUG
    constexpr auto build = BuildKind::Release;
#else
    constexpr auto build = BuildKind::Development;
#endif
    return updater_settings(TOVRENIC_UPDATE_MANIFEST_URL, TOVRENIC_UPDATE_PUBLIC_KEY, build);
}

// Takes the address and key as they are given, without the build kind, trimming and https rules of
// updater_settings.
UpdaterSettings loopback_test_updater_settings(std::string address, std::string public_key)
{
    UpdaterSettings settings;
    settings.endpoint = std::move(address);
    settings.public_key = std::move(public_key);
    settings.allow_loopback_http = true;
    return settings;
}

// Absent values are written as null rather than left out, so the listeners find the same keys in
// each status.
Json write_update_status(const UpdateStatus& status)
{
    Json json;
    json["enabled"] = status.enabled;
    json["offReason"] = optional_json(status.off_reason);
    json["currentVersion"] = status.current_version;
    json["phase"] = status.phase;
    json["version"] = optional_json(status.version);
    json["notes"] = optional_json(status.notes);
    json["date"] = optional_json(status.date);
    json["progress"] = status.progress ? Json(*status.progress) : Json(nullptr);
    json["error"] = optional_json(status.error);
    json["lastCheckedAt"] = status.last_checked_at ? Json(*status.last_checked_at) : Json(nullptr);
    return json;
}

Updates::Updates(UpdaterSettings settings, std::string current_version, UpdatesHooks hooks)
    : m_settings(std::move(settings))
    , m_current_version(std::move(current_version))
    , m_hooks(std::move(hooks))
{
    // The clock is called without a check from here on, so it needs a default before the next
    // line.
    if (!m_hooks.now)
        m_hooks.now = core::now_ms;
    // The first check is timed from this moment, not from the start of the loop.
    m_started_at = m_hooks.now();
    m_status.enabled = m_settings.enabled();
    m_status.off_reason = m_settings.off_reason;
    m_status.current_version = m_current_version;
}

Updates::~Updates()
{
    if (!m_loop.joinable())
        return;
    // The stop must be sent before the join, or the loop would never end. A tick that is under way
    // finishes first, so this can wait for a download.
    m_stop.send(true);
    m_loop.join();
}

UpdateStatus Updates::status() const
{
    std::lock_guard lock(m_status_mutex);
    return m_status;
}

// The copy is sent after the lock is released, so a listener can call status() from the hook
// without a deadlock.
template<typename Change> UpdateStatus Updates::change_status(Change&& change)
{
    UpdateStatus copy;
    {
        std::lock_guard lock(m_status_mutex);
        change(m_status);
        copy = m_status;
    }
    send(copy);
    return copy;
}

void Updates::send(const UpdateStatus& status) const
{
    if (!m_hooks.emit_to_all)
        return;
    // A listener's failure is only logged, because letting it through would break off the check or
    // install that reported the change.
    try {
        m_hooks.emit_to_all(std::string(kUpdateEvent), write_update_status(status));
    } catch (const std::exception& error) {
        report("could not send tovrenic-update", error);
    }
}

bool Updates::has_pending() const
{
    std::lock_guard lock(m_pending_mutex);
    return m_pending.has_value();
}

UpdaterFacilityOptions Updates::facility_options() const
{
    UpdaterFacilityOptions options;
    options.manifest_url = m_settings.endpoint.value_or("");
    options.public_key = m_settings.public_key;
    options.current_version = m_current_version;
    options.allow_loopback_http = m_settings.allow_loopback_http;
    return options;
}

// For a check the user asked for: where updates are off it throws a message to show, while
// check_and_download_update just returns the status.
UpdateStatus Updates::check_for_update_now()
{
    if (m_settings.off_reason == kDebugBuild)
        throw AppError("Development builds don't update themselves.");
    if (!m_settings.enabled())
        throw AppError("Updates aren't set up for this build.");
    return check_and_download_update();
}

UpdateStatus Updates::check_and_download_update()
{
    // The exchange comes last on purpose: it claims the check, and an early return after claiming
    // it would leave m_checking set and block later checks. A caller that finds a check running
    // gets the current status.
    if (!m_settings.enabled() || has_pending() || m_checking.exchange(true))
        return status();
    // Noted at the start, so the wait until the next check runs from here even when this one
    // fails.
    m_last_check_at = m_hooks.now();
    change_status([](UpdateStatus& status) {
        status.phase = "checking";
        status.error.reset();
    });

    bool failed = false;
    UpdateStatus result;
    std::optional<UpdateRelease> release;
    std::optional<UpdaterFacility> facility;
    try {
        // Created inside the try so that a setup error is reported like a failed check, and kept
        // outside its scope because download_release needs it.
        facility.emplace(facility_options());
        release = facility->check();
    } catch (const std::exception& error) {
        result = fail(std::string("Couldn't check for updates: ") + error.what());
        failed = true;
    }
    if (!failed) {
        int64_t checked_at = m_hooks.now();
        if (!release) {
            result = change_status([&](UpdateStatus& status) {
                status.phase = "up_to_date";
                status.version.reset();
                status.notes.reset();
                status.date.reset();
                status.last_checked_at = checked_at;
            });
        } else {
            result = download_release(*facility, *release, checked_at, failed);
        }
    }
    // Set before m_checking is released; afterwards another check could begin, and this line could
    // overwrite its result.
    m_retry_soon = failed;
    m_checking = false;
    return result;
}

// Sets `failed` when the download throws, which makes the caller choose the shorter retry wait.
// last_checked_at is recorded either way, since the check itself succeeded.
UpdateStatus Updates::download_release(
    const UpdaterFacility& facility, const UpdateRelease& release, int64_t checked_at, bool& failed)
{
    change_status([&](UpdateStatus& status) {
        status.phase = "downloading";
        status.version = release.version;
        // Notes made up of white space alone count as none.
        status.notes = release.notes && has_visible_text(*release.notes) ? release.notes : std::nullopt;
        auto date = release.raw.find("pub_date");
        status.date
            = date != release.raw.end() && date->is_string() ? std::optional(date->get<std::string>()) : std::nullopt;
        status.progress = 0.0;
        status.last_checked_at = checked_at;
    });

    uint64_t received = 0;
    double reported = 0;
    auto on_progress = [&](size_t chunk_length, std::optional<uint64_t> total) {
        received += chunk_length;
        // Without a known total there is no fraction to report, so progress stays at 0 until the
        // download ends.
        if (!total || *total == 0)
            return;
        double fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(*total));
        // Reports in steps of at least 2 percent, which keeps it to about fifty events instead of
        // one for each chunk. Of 1000 bytes, 10 received gives 0.01 and is skipped, while 20 gives
        // 0.02 and is sent.
        if (fraction - reported < 0.02)
            return;
        reported = fraction;
        change_status([&](UpdateStatus& status) { status.progress = fraction; });
    };

    std::vector<uint8_t> package;
    try {
        package = facility.download(release, on_progress);
    } catch (const std::exception& error) {
        failed = true;
        return fail("Version " + release.version + " couldn't be downloaded or verified: " + error.what());
    }
    {
        // Stored before the phase turns to "ready", so a listener that answers with
        // restart_to_update finds the package.
        std::lock_guard lock(m_pending_mutex);
        m_pending = PendingUpdate { release, std::move(package) };
    }
    return change_status([](UpdateStatus& status) {
        status.phase = "ready";
        status.progress.reset();
    });
}

// Leaves the version and notes in place, so the status still tells which release the error is
// about.
UpdateStatus Updates::fail(const std::string& message)
{
    return change_status([&](UpdateStatus& status) {
        status.phase = "error";
        status.progress.reset();
        status.error = message;
    });
}

// Without a hook the app counts as idle, and a restart is never held.
bool Updates::app_is_busy() const
{
    return m_hooks.app_is_busy && m_hooks.app_is_busy();
}

UpdateStatus Updates::restart_to_update()
{
    if (!has_pending())
        throw AppError("No update is ready yet.");
    if (app_is_busy()) {
        // Cleared before the flag is set: the loop thread could otherwise see the flag with an old
        // idle start and install too early.
        m_idle_since = 0;
        m_install_when_idle = true;
        return change_status([](UpdateStatus& status) { status.phase = "restart_held"; });
    }
    return install_update();
}

UpdateStatus Updates::install_update()
{
    std::optional<PendingUpdate> pending;
    {
        std::lock_guard lock(m_pending_mutex);
        // Taking the package out under the lock means two callers cannot install it twice; the
        // second one throws. It is not put back on failure, so the update has to be downloaded
        // again.
        pending = std::exchange(m_pending, std::nullopt);
    }
    if (!pending)
        throw AppError("No update is ready yet.");
    m_install_when_idle = false;
    change_status([](UpdateStatus& status) { status.phase = "installing"; });

    try {
        auto program = m_hooks.program ? *m_hooks.program : running_program();
        // get() waits for the job, so the captured references outlive it, and an error from the
        // archive lands in the catch below.
        core::blocking_pool().submit([&] { install_update_archive(pending->package, program); }).get();
    } catch (const std::exception& error) {
        auto message = std::string("The update couldn't be installed: ") + error.what()
            + ". Download the latest Tovrenic to update.";
        fail(message);
        throw AppError(message);
    }
    // Without a restart hook the new files are in place, but the phase stays "installing".
    if (!m_hooks.restart)
        return status();
    try {
        m_hooks.restart();
    } catch (const std::exception& error) {
        fail(error.what());
        throw;
    }
    return status();
}

// While a restart is held, only the idle time is watched and no checks are made. Busy work sets
// the count back to zero, so the idle time must be unbroken.
void Updates::tick()
{
    int64_t now = m_hooks.now();
    if (m_install_when_idle) {
        if (app_is_busy()) {
            m_idle_since = 0;
            return;
        }
        // Zero means no idle start has been noted. If idleness is first seen at 10000, the install
        // runs on the first tick at or after 10000 + kIdleBeforeInstallMs.
        if (m_idle_since == 0)
            m_idle_since = now;
        if (std::max<int64_t>(0, now - m_idle_since) >= kIdleBeforeInstallMs) {
            try {
                install_update();
            } catch (const std::exception& error) {
                report("the held update was not installed", error);
            }
        }
        return;
    }
    // A package that is ready waits for the user; checking again would gain nothing until it is
    // installed.
    if (has_pending())
        return;
    int64_t last_check = m_last_check_at;
    // A last check of 0 means none has run, so the delay counts from the start: started at 5000,
    // the first check is due at 5000 + kFirstCheckDelayMs. Later ones count from the last check,
    // with the retry interval after a failure.
    bool due = last_check == 0 ? now - m_started_at >= kFirstCheckDelayMs
                               : now - last_check >= (m_retry_soon ? kRetryIntervalMs : kCheckIntervalMs);
    if (due)
        check_and_download_update();
}

void Updates::start_update_loop(std::chrono::milliseconds interval)
{
    // A second call is ignored, since assigning to a thread that is still joinable ends the
    // program.
    if (!m_settings.enabled() || m_loop.joinable())
        return;
    m_loop = std::thread([this, interval] { run_loop(interval); });
}

void Updates::run_loop(std::chrono::milliseconds interval)
{
    core::set_current_thread_name("update-loop");
    // The wait for the stop message doubles as the pause between ticks, so a stop ends it early
    // and the first tick comes one interval after the start.
    while (!m_stop.receive_for(interval)) {
        try {
            tick();
        } catch (const std::exception& error) {
            report("the update check failed", error);
        }
    }
}

std::unique_ptr<Updates> updates_state(std::string current_version, UpdatesHooks hooks)
{
    auto settings = updater_settings();
    // Looked up once at creation. If that fails, `program` stays empty and install_update looks
    // again when it needs it.
    if (settings.enabled() && !hooks.program) {
        try {
            hooks.program = running_program();
        } catch (const std::exception& error) {
            report("the program's folder is unknown, so updates can't be installed", error);
        }
    }
    return std::make_unique<Updates>(std::move(settings), std::move(current_version), std::move(hooks));
}

Json update_status(const Updates& updates)
{
    return write_update_status(updates.status());
}

Json check_for_update(Updates& updates)
{
    return write_update_status(updates.check_for_update_now());
}

Json restart_to_update(Updates& updates)
{
    return write_update_status(updates.restart_to_update());
}

}
