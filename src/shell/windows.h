#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "platform/capture_target.h"
#include "platform/display.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kRecorderLabel = "recorder";
inline constexpr std::string_view kCameraPreviewLabel = "camera-preview";
inline constexpr std::string_view kWindowPickerLabel = "window-picker";
inline constexpr std::string_view kTeleprompterLabel = "teleprompter";
inline constexpr std::string_view kCountdownLabel = "countdown";

inline constexpr std::string_view kMainWindowMissing = "The library window is missing";
inline constexpr std::string_view kOpenProjectEvent = "open-project";
inline constexpr std::string_view kCameraDeviceEvent = "camera-device";

inline constexpr std::string_view kExportCloseRequestedEvent = "export-close-requested";

// Runs a secondary window request (show, hide, focus, move, an event) whose failure must not fail
// the action that made it.
template<typename Request> void ignoring_failure(Request&& request)
{
    try {
        request();
    } catch (const std::exception&) {
        // Only creations and the requests a command is named for report their failures.
    }
}

using framework::floating_overlay;

// Whether a recording session exists; no recorder state means none.
bool recording_in_progress(framework::Application& app);
// A recording, guide capture or scrolling capture runs. A state that is not registered is idle.
bool capture_busy(framework::Application& app);
// A capture runs or the page has marked an export busy.
bool app_is_busy(framework::Application& app);

// The close guard of main: the window never closes. While an export is busy it comes to the front
// and its page hears "export-close-requested"; otherwise it hides. Answers false (keep it).
bool on_main_window_close(framework::Application& app);

// The first display of the display list in logical units; the host's primary monitor when that
// has no size; 1440 x 900 at the origin when there is neither.
platform::Rect primary_display_bounds(framework::Application& app);

// Hides the helpers unless a recording runs, then brings main to the front; sends "open-project"
// to main alone when `project_id` is given. Throws "The library window is missing" or the
// window facility's message when showing fails.
void show_main_window(framework::Application& app, const std::optional<std::string>& project_id = std::nullopt);

// Hides recorder, camera-preview, window-picker and teleprompter where they exist; never fails.
void hide_helper_windows(framework::Application& app);

void close_countdown_window(framework::Application& app);

// "index.html#camera-preview?device=" with the id form-encoded (a space is "+").
std::string camera_preview_address(const std::optional<std::string>& device_id);

// The rectangle the countdown is centred in, for the source it counts down to.
platform::Rect countdown_rect(const std::optional<platform::CaptureSource>& source);

// The window commands' bodies; each answers null.
core::Json show_main(framework::Application& app, const std::optional<std::string>& project_id);
// `show_main` asked by the bar (its Close): as `show_main`, except that an open annotation editor
// stays above main and keeps the keyboard when no project is to be opened.
core::Json show_main_from_bar(framework::Application& app, const std::optional<std::string>& project_id);
core::Json hide_main(framework::Application& app);
core::Json hide_recorder(framework::Application& app);
core::Json show_camera_preview(framework::Application& app, const std::optional<std::string>& device_id);
core::Json hide_camera_preview(framework::Application& app);
core::Json open_window_picker(framework::Application& app, std::optional<std::string_view> purpose = std::nullopt);
core::Json open_privacy_settings(std::string_view pane);
// Ends the loop so that start-up starts the program anew; "Stop the recording first" while recording.
core::Json restart_app(framework::Application& app);
core::Json show_teleprompter(framework::Application& app, bool focus);
core::Json hide_teleprompter(framework::Application& app);
core::Json show_countdown(
    framework::Application& app, const std::optional<platform::CaptureSource>& source, uint32_t seconds);
core::Json hide_countdown(framework::Application& app);

}
