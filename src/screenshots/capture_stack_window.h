#pragma once

#include "framework/application.h"
#include "platform/display.h"
#include "screenshots/capture_stack.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

inline constexpr std::string_view kCaptureStackLabel = "capture-stack";
inline constexpr std::string_view kCaptureStackAddress = "index.html#capture-stack";
inline constexpr std::string_view kCaptureStackChangedEvent = "capture-stack-changed";
inline constexpr std::string_view kRecentCapturesChangedEvent = "recent-captures-changed";
inline constexpr std::string_view kStackUnavailable = "The preview stack is unavailable";

const std::string& capture_stack_label();

// Logical units.
inline constexpr double kStackWidth = 256;
inline constexpr double kStackSideMargin = 12;
inline constexpr double kStackBottomMargin = 60;
inline constexpr double kStackTopReserve = 40;
inline constexpr double kStackMinHeight = 48;
inline constexpr double kStackDefaultHeightCap = 200;
inline constexpr double kPillWidth = 64;
inline constexpr double kPillHeight = 36;
inline constexpr double kPillOffset = (kStackWidth - kPillWidth) / 2;
inline constexpr platform::Rect kFallbackDisplayRect { 0, 0, 1440, 900 };

// A new random version-4 UUID, lower-case and hyphenated.
std::string new_capture_id();

// The primary display in logical units; four zeros without a display.
platform::Rect primary_display_rect();

// Sends the event with a null payload to every window; answers the failure's text, if any.
std::optional<std::string> emit_signal(framework::Application& app, std::string_view event);

struct DisplayChoice {
    platform::DisplayId id { 0 };
    platform::Rect rect;
};

// The given display when it exists, else the one under the pointer, else the primary (0 without
// any). The rectangle falls back to the primary display's, then to kFallbackDisplayRect; the id
// stays as chosen.
DisplayChoice stack_display(std::optional<platform::DisplayId> requested);

// Where the window goes on a display of that rectangle, logical units: the column of cards, or the
// pill when collapsed.
platform::Rect stack_window_rect(
    const platform::Rect& display, StackCorner corner, bool collapsed, std::optional<double> reported_height);

struct PixelPlacement {
    int32_t x { 0 };
    int32_t y { 0 };
    uint32_t width { 0 };
    uint32_t height { 0 };

    bool operator==(const PixelPlacement&) const = default;
};

// Times the scale, halves away from zero, saturated; a scale that is not positive and finite is 1.
PixelPlacement stack_pixel_placement(const platform::Rect& rect, double scale);

// Puts the window at the rectangle in pixels of that display; failures are ignored.
void place_stack_window(framework::Application& app, platform::DisplayId display, const platform::Rect& rect);

// Places the existing stack window for the locked contents. The caller holds the lock.
void layout_capture_stack(framework::Application& app, const StackContents& contents);

struct CaptureStackView {
    std::vector<StackCard> cards;
    StackSettings settings;
    bool collapsed { false };
};

CaptureStackView capture_stack_view(const StackContents& contents);
core::Json capture_stack_view_json(const CaptureStackView& view);
void write_capture_stack_view(const CaptureStackView& view, std::string& out);
// To the stack window only; a failure to deliver is ignored.
void emit_capture_stack_changed(framework::Application& app, const CaptureStackView& view);

// Off and on again: back above windows that became always-on-top after it. Errors are ignored.
void refresh_always_on_top(framework::Application& app, std::string_view label);
// Sets the stack window's always-on-top state when it exists (refreshing it when true).
void set_capture_stack_on_top(framework::Application& app, bool on_top);

// Takes the stack off always-on-top (true) until it is brought back above other windows (false);
// cards added meanwhile leave it below. Nothing happens without a registered stack.
void keep_capture_stack_below(framework::Application& app, bool below);
// Brings the stack and the recorder bar back above other windows once the window of this label is gone.
void restore_stack_when_closed(framework::Application& app, const std::string& label);

// Takes the recorder bar off the top (true), or keeps it above other windows again (false); nothing
// when the bar is not open.
void keep_recorder_bar_below(framework::Application& app, bool below);

// The registered stack; throws "The preview stack is unavailable" when there is none.
CaptureStack& capture_stack_of(framework::Application& app);

// Files the capture into the recent list and the cards, shows and places the stack window and
// sends it the new view, then "recent-captures-changed" to every window. Runs on the main thread
// (called elsewhere it waits for it), so the stack lock is never held while waiting for it.
// Throws "The preview stack is unavailable", or "Could not show the capture: ..." after the lists
// have changed.
void push_capture(framework::Application& app, Capture capture);

// What a newly written screenshot is shown with.
struct ScreenshotCard {
    std::filesystem::path path;
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// The file name without any trailing ".png" is the title.
Capture screenshot_capture(const ScreenshotCard& screenshot, std::optional<platform::DisplayId> display);
void push_screenshot_card(
    framework::Application& app, const ScreenshotCard& screenshot, std::optional<platform::DisplayId> display);

}
