#pragma once

#include "core/json.h"
#include "guide_capture/capture_session.h"
#include "guide_capture/sop_settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrenic::guide_capture {

inline constexpr std::string_view kCaptureStateEvent = "sop-capture-state";
inline constexpr std::string_view kOpenSopEvent = "open-sop";

enum class CapturePhase { Idle, Permission, Capturing, Paused, Finishing };

struct SopCaptureState {
    CapturePhase phase = CapturePhase::Idle;
    uint64_t step_count = 0;
    std::vector<CaptureEvent> events;
    bool typing = false;
    std::optional<std::string> error;
};

// Compact, with "accessibility" and "inputMonitoring" true.
core::Json to_json(const SopCaptureState& state);

// What a guide capture asks of the rest of the program; set up at start-up.
struct SopCaptureHooks {
    std::function<void(const std::string& event, const core::Json& payload)> emit_to_all;
    std::function<void(const std::string& label, const std::string& event, const core::Json& payload)> emit_to;
    // Throws AppError "Could not show the SOP controls: ...".
    std::function<void(bool error_layout)> show_pill;
    std::function<void()> close_pill;
    std::function<void()> hide_helper_windows;
    // Throws AppError.
    std::function<void()> show_main_window;
    std::function<bool()> recording_running;
    std::function<std::filesystem::path()> library_root;
    // Throws AppError when the item cannot go to the trash.
    std::function<void(const std::filesystem::path&)> move_to_trash;
    std::string app_version;
    // The program's own global shortcuts in force; read at each start.
    std::function<std::vector<OwnShortcut>()> own_shortcut_keys;
};

// The one guide-capture state: settings, the running session and the published state.
class SopCapture {
public:
    SopCapture(std::filesystem::path settings_folder, SopCaptureHooks hooks, CapturePlatform platform);
    ~SopCapture();
    SopCapture(const SopCapture&) = delete;
    SopCapture& operator=(const SopCapture&) = delete;

    SopSettings current_settings() const;
    SopSettings save_settings(const SopSettings& settings);
    SopCaptureState snapshot() const;
    bool active() const;

    // Answers the state; a capture already running is answered with its state. Throws AppError.
    SopCaptureState start();
    void report_start_error(const std::string& error);
    SopCaptureState pause(bool paused);
    SopCaptureState delete_last_step();
    // The finished draft's id; none when no capture ran or it recorded nothing. Throws AppError.
    std::optional<std::string> finish();
    void discard();

    void publish_progress(SopSession& session);
    const CapturePlatform& platform() const { return m_platform; }

private:
    struct Running {
        std::shared_ptr<SopSession> session;
        std::thread tap;
        std::thread worker;
        std::thread encoder;
        std::thread ocr;
    };

    void emit_state();
    void set_idle();
    std::shared_ptr<SopSession> running_session() const;
    // Takes the running capture away from every other caller, marking the state `phase` meanwhile,
    // and stops it. Until ended_stop(), other finishes and discards leave the state to this one.
    std::optional<std::shared_ptr<SopSession>> stop_session(std::optional<CapturePhase> phase = std::nullopt);
    void ended_stop();
    bool stop_under_way() const;
    void end_started(Running& running);

    std::filesystem::path m_settings_path;
    SopCaptureHooks m_hooks;
    CapturePlatform m_platform;
    mutable std::mutex m_state_mutex;
    SopCaptureState m_state;
    mutable std::mutex m_session_mutex;
    std::optional<Running> m_running;
    // Finishes and discards that took a capture and have not yet set the state after it.
    int m_stops_under_way = 0;
    mutable std::mutex m_settings_mutex;
    SopSettings m_settings;
    // Keeps two starts that overlap (command and shortcut) from both setting up a capture.
    std::mutex m_start_mutex;
};

}
