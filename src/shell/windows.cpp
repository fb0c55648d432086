/*
 * Carries out window requests by label through app.windows(): main is only shown, hidden or raised
 * here, while the floating helpers are created when first asked for. The camera preview and the
 * teleprompter are reused while they exist; the picker and the countdown are destroyed and built
 * again, because their address carries the purpose or the number. Failing to create a window, or
 * to show or hide main on command, reaches the caller, and the follow-up requests go through
 * ignoring_failure. The busy checks read optional services from app.state(), which the close guard
 * and restart consult before acting.
 */
#include "shell/windows.h"

#include "core/app_error.h"
#include "library/exports.h"
#include "platform/desktop_window_choice.h"
#include "recording/recorder.h"
#include "screenshots/screenshot_editor.h"
#include "screenshots/scroll_session.h"
#include "shell/capture_services.h"

#include <array>

namespace tovrenic::shell {

namespace {

// Last resort for placing overlays, so that the arithmetic has a real size to work with: here the
// camera preview lands at x 1440 - 220 - 48 = 1172 and y 900 - 220 - 220 = 460.
constexpr platform::Rect kFallbackDisplay { 0, 0, 1440, 900 };

// Makes an owned string of a constant, for window labels and event names alike.
std::string label(std::string_view name)
{
    return std::string(name);
}

// Turns a failed creation into an AppError whose text is `prefix` directly followed by the
// original message, so the prefix must bring its own colon and space.
void create_or_throw(
    framework::Application& app, const framework::WindowAttributes& attributes, std::string_view prefix)
{
    try {
        app.windows().create(attributes);
    } catch (const std::exception& error) {
        throw core::AppError(std::string(prefix) + error.what());
    }
}

// The bytes that form encoding leaves as they are. Note that "*" is among them and "~" is not,
// which differs from ordinary URL escaping.
bool form_unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
        || c == '.' || c == '_';
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" gives
// "%C3%A9", and "/dev/video0" gives "%2Fdev%2Fvideo0".
std::string form_encode(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (form_unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High half first, then low half: "/" is 0x2F, giving digits 2 and F. The unsigned
            // type of `c` matters, since a negative char would index outside the table.
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0xf]);
        }
    }
    return out;
}

// Prefers the display under the cursor, then the first monitor listed; with no monitor at all the
// result is a default rectangle, not kFallbackDisplay.
platform::Rect pointer_display_bounds()
{
    auto ids = platform::list_display_ids();
    if (auto under = platform::display_under_cursor(ids))
        return platform::display_logical_bounds(*under);
    auto monitors = platform::enumerate_monitors();
    if (monitors.empty())
        return {};
    return platform::display_logical_bounds(monitors.front().id);
}

}

bool recording_in_progress(framework::Application& app)
{
    auto recorder = app.state().try_get<recording::Recorder>();
    return recorder && recorder->recording();
}

bool capture_busy(framework::Application& app)
{
    auto guide_capture = app.state().try_get<GuideCaptureServices>();
    // Both the service and its callback may be absent, so each is tested before the call.
    bool capturing_guide = guide_capture && guide_capture->sop_capture_active && guide_capture->sop_capture_active(app);
    if (recording_in_progress(app) || capturing_guide)
        return true;
    auto scrolling = app.state().try_get<screenshots::ScrollCaptures>();
    return scrolling && scrolling->running();
}

bool app_is_busy(framework::Application& app)
{
    if (capture_busy(app))
        return true;
    auto exports = app.state().try_get<library::ExportState>();
    return exports && exports->busy();
}

// Both paths answer false, so a caller that honours the answer keeps the window, and its page,
// alive for show_main_window to bring back.
bool on_main_window_close(framework::Application& app)
{
    auto main = label(kMainLabel);
    auto exports = app.state().try_get<library::ExportState>();
    if (exports && exports->busy()) {
        // Each request is guarded on its own, so that a failed event still leaves the window
        // restored and focused for the person to see why it stayed.
        ignoring_failure([&] { app.events().emit_to(main, label(kExportCloseRequestedEvent), nullptr); });
        ignoring_failure([&] { app.windows().unminimize(main); });
        ignoring_failure([&] { app.windows().focus(main); });
        return false;
    }
    ignoring_failure([&] { app.windows().hide(main); });
    return false;
}

platform::Rect primary_display_bounds(framework::Application& app)
{
    auto monitors = platform::enumerate_monitors();
    if (!monitors.empty()) {
        const auto& first = monitors.front();
        // Monitor values are in pixels and are divided by the scale: a 3840 x 2160 monitor at left
        // 3840 with scale 2 becomes 1920 x 1080 at x 1920.
        platform::Rect bounds { first.left / first.scale, first.top / first.scale, first.width() / first.scale,
            first.height() / first.scale };
        if (bounds.width > 0 && bounds.height > 0)
            return bounds;
    }
    // The scale is tested before it is used as a divisor; a monitor without a positive one falls
    // through to the fixed fallback.
    if (auto primary = app.windows().primary_monitor(); primary && primary->scale > 0)
        return { primary->x / primary->scale, primary->y / primary->scale, primary->width / primary->scale,
            primary->height / primary->scale };
    return kFallbackDisplay;
}

// Hides without destroying, so show_camera_preview and show_teleprompter find their windows again.
// The countdown is not in the list; close_countdown_window deals with it.
void hide_helper_windows(framework::Application& app)
{
    for (auto name : { kRecorderLabel, kCameraPreviewLabel, kWindowPickerLabel, kTeleprompterLabel }) {
        if (app.windows().exists(label(name)))
            ignoring_failure([&] { app.windows().hide(label(name)); });
    }
}

void show_main_window(framework::Application& app, const std::optional<std::string>& project_id)
{
    auto main = label(kMainLabel);
    // Checked before anything is hidden, so a missing main window doesn't also cost the person the
    // helpers.
    if (!app.windows().exists(main))
        throw core::AppError(std::string(kMainWindowMissing));
    if (!recording_in_progress(app))
        hide_helper_windows(app);
    ignoring_failure([&] { app.windows().unminimize(main); });
    // The one unguarded request of this sequence: if it throws, main is neither focused nor sent
    // the project event.
    app.windows().show(main);
    ignoring_failure([&] { app.windows().focus(main); });
    if (project_id)
        ignoring_failure([&] {
            app.events().emit_to(main, label(kOpenProjectEvent), { { "projectId", *project_id } });
        });
}

// Asks for no existence check first; an exception from destroying a window that is not there would
// be swallowed like other failures.
void close_countdown_window(framework::Application& app)
{
    ignoring_failure([&] { app.windows().destroy(label(kCountdownLabel)); });
}

// No id and an empty id give the same address, ending in "device=".
std::string camera_preview_address(const std::optional<std::string>& device_id)
{
    return "index.html#camera-preview?device=" + form_encode(device_id.value_or(""));
}

platform::Rect countdown_rect(const std::optional<platform::CaptureSource>& source)
{
    using Kind = platform::CaptureSource::Kind;
    if (source && source->kind == Kind::Display)
        return platform::display_logical_bounds(source->display_id);
    if (source && source->kind == Kind::Area) {
        auto display = platform::display_logical_bounds(source->display_id);
        // An area's position is relative to its display, so the display's origin is added: x 100
        // on a display that starts at 1920 becomes 2020.
        return { display.x + source->x, display.y + source->y, source->width, source->height };
    }
    // Reached for any other kind of source and for none, where the display the person is pointing
    // at stands in.
    return pointer_display_bounds();
}

core::Json show_main(framework::Application& app, const std::optional<std::string>& project_id)
{
    show_main_window(app, project_id);
    return nullptr;
}

// An editor that is hidden or minimized is not raised, and when a project is to be opened main
// keeps the focus it was just given.
core::Json show_main_from_bar(framework::Application& app, const std::optional<std::string>& project_id)
{
    auto editor_label = std::string(screenshots::kEditorLabel);
    auto editor = app.windows().get(editor_label);
    show_main_window(app, project_id);
    // Raised again after main, so that the window manager stacks main right under it.
    if (!project_id && editor && editor->visible && !editor->minimized)
        ignoring_failure([&] { app.windows().focus(editor_label); });
    return nullptr;
}

// Unlike the close guard, this doesn't look at exports, and a failure to hide is reported to the
// caller.
core::Json hide_main(framework::Application& app)
{
    auto main = label(kMainLabel);
    if (!app.windows().exists(main))
        throw core::AppError(std::string(kMainWindowMissing));
    app.windows().hide(main);
    return nullptr;
}

// Hides all four helpers, not the recorder alone, and doesn't ask whether a recording runs as
// show_main_window does.
core::Json hide_recorder(framework::Application& app)
{
    hide_helper_windows(app);
    return nullptr;
}

core::Json show_camera_preview(framework::Application& app, const std::optional<std::string>& device_id)
{
    auto name = label(kCameraPreviewLabel);
    if (app.windows().exists(name)) {
        // The address with the device was fixed when the window was created, so a reused window
        // learns of the new choice by this event; null stands for no id.
        ignoring_failure([&] {
            app.events().emit(label(kCameraDeviceEvent), device_id ? core::Json(*device_id) : core::Json(nullptr));
        });
        ignoring_failure([&] { app.windows().show(name); });
        return nullptr;
    }
    auto display = primary_display_bounds(app);
    auto attributes
        = floating_overlay(label(kCameraPreviewLabel), camera_preview_address(device_id), "Camera", 220, 220);
    // Bottom right corner: the 220-wide window keeps 48 units to the right edge, and its lower
    // edge stays 220 above the bottom of the display.
    attributes.position
        = framework::LogicalPosition { display.x + display.width - 220 - 48, display.y + display.height - 220 - 220 };
    create_or_throw(app, attributes, "Could not show the camera preview: ");
    return nullptr;
}

// Destroys the window where hide_helper_windows only hides it, so the next show builds it again
// with the device in its address.
core::Json hide_camera_preview(framework::Application& app)
{
    ignoring_failure([&] { app.windows().destroy(label(kCameraPreviewLabel)); });
    return nullptr;
}

core::Json open_window_picker(framework::Application& app, std::optional<std::string_view> purpose)
{
    // The picker says what the window is chosen for: a screenshot, or else a recording.
    bool screenshot = purpose == "screenshot";
    // A window of another program is chosen afresh in the desktop's dialog: the one it chose last
    // comes back only while the person keeps recording it without choosing again.
    platform::forget_window_chosen_by_desktop();
    // The old picker must go first: the new one takes the same label, and its purpose is part of
    // the address it loads.
    ignoring_failure([&] { app.windows().destroy(label(kWindowPickerLabel)); });
    framework::WindowAttributes attributes;
    attributes.label = label(kWindowPickerLabel);
    attributes.url = screenshot ? "index.html#window-picker?purpose=screenshot" : "index.html#window-picker";
    attributes.title = screenshot ? "Choose a window to capture" : "Choose a window to record";
    attributes.inner_size = framework::LogicalSize { 960, 660 };
    attributes.min_inner_size = framework::LogicalSize { 640, 420 };
    attributes.centered = true;
    attributes.always_on_top = true;
    attributes.role = framework::WindowRole::Dialog;
    create_or_throw(app, attributes, "Could not open the window picker: ");
    return nullptr;
}

// Every path throws; the list only decides which message is given, so a page that is known but has
// no prompt here is told apart from a misspelt name.
core::Json open_privacy_settings(std::string_view pane)
{
    static constexpr std::array kKnownPanes { std::string_view("camera"), std::string_view("microphone"),
        std::string_view("input"), std::string_view("screen"), std::string_view("accessibility") };
    for (auto known : kKnownPanes) {
        if (pane == known)
            throw core::AppError("The desktop does not ask for that permission");
    }
    throw core::AppError("Unknown settings page");
}

core::Json restart_app(framework::Application& app)
{
    if (recording_in_progress(app))
        throw core::AppError("Stop the recording first");
    app.restart();
    return nullptr;
}

core::Json show_teleprompter(framework::Application& app, bool focus)
{
    auto name = label(kTeleprompterLabel);
    if (app.windows().exists(name)) {
        ignoring_failure([&] { app.windows().show(name); });
        // A teleprompter that is already there takes the keyboard only when asked, so showing it
        // need not interrupt typing elsewhere.
        if (focus)
            ignoring_failure([&] { app.windows().focus(name); });
        return nullptr;
    }
    auto display = primary_display_bounds(app);
    auto attributes = floating_overlay(label(kTeleprompterLabel), "index.html#teleprompter", "Teleprompter", 680, 360);
    attributes.resizable = true;
    attributes.min_inner_size = framework::LogicalSize { 380, 220 };
    attributes.focus = focus;
    // Centred across the display and 40 units below its top: on a width of 1440 the offset is
    // (1440 - 680) * 0.5 = 380.
    attributes.position = framework::LogicalPosition { display.x + (display.width - 680) * 0.5, display.y + 40 };
    create_or_throw(app, attributes, "Could not open the teleprompter: ");
    return nullptr;
}

// Hidden rather than destroyed, so show_teleprompter reuses the same window and skips the sizing
// and placing.
core::Json hide_teleprompter(framework::Application& app)
{
    auto name = label(kTeleprompterLabel);
    if (app.windows().exists(name))
        ignoring_failure([&] { app.windows().hide(name); });
    return nullptr;
}

core::Json show_countdown(
    framework::Application& app, const std::optional<platform::CaptureSource>& source, uint32_t seconds)
{
    // A countdown still on screen is removed first, since the label is reused and the number of
    // seconds is fixed in the address.
    close_countdown_window(app);
    auto rect = countdown_rect(source);
    auto attributes = floating_overlay(
        label(kCountdownLabel), "index.html#countdown?n=" + std::to_string(seconds), "Countdown", 260, 260);
    attributes.role = framework::WindowRole::Splash;
    // Centres the 260-unit square: 1920 x 1080 at the origin gives 830 and 410. In a narrower area
    // the offset turns negative, for example -80 for a width of 100, and the window overhangs both
    // sides equally.
    attributes.position
        = framework::LogicalPosition { rect.x + (rect.width - 260) * 0.5, rect.y + (rect.height - 260) * 0.5 };
    create_or_throw(app, attributes, "Could not show the countdown: ");
    // Needs the window to exist, so it follows creation. It lets clicks through to what lies
    // beneath; if it fails, the countdown still runs.
    ignoring_failure([&] { app.windows().set_ignore_cursor_events(label(kCountdownLabel), true); });
    return nullptr;
}

core::Json hide_countdown(framework::Application& app)
{
    close_countdown_window(app);
    return nullptr;
}

}
