#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "platform/display.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::shell {

inline constexpr std::string_view kRecorderShownEvent = "recorder-shown";

// "record", "screenshot", "video", "studio", "quick" or "gif"; anything else is no mode.
std::optional<std::string> bar_mode(const std::optional<std::string>& mode);

// The window's rectangle in logical units; nothing when it is not open.
std::optional<platform::Rect> window_logical_bounds(framework::Application& app, const std::string& label);

// The display whose rectangle is nearest to the point (0 inside or on the edge); the earlier one
// in `displays` on equal distances. Displays without a positive size never win.
std::optional<std::pair<platform::DisplayId, platform::Rect>> nearest_display(
    const std::vector<std::pair<platform::DisplayId, platform::Rect>>& displays, double x, double y);

// The bar's top-left corner for its anchor point (its bottom-centre), kept inside the display;
// a bar larger than the display sits at the display's left or top edge.
std::pair<double, double> clamped_bar_corner(
    const platform::Rect& display, const platform::Rect& bar, double anchor_x, double anchor_y);

// The top-left corner that keeps the window inside the work area of the display nearest its centre,
// moved only as far as needed; the window's own corner when there is no display.
std::pair<double, double> inside_work_area(const platform::Rect& window);

// Creates the bar when it is missing; throws "Could not open the recorder bar: " and the reason.
void ensure_recorder_bar(framework::Application& app);
// Makes sure the bar exists, places it when it was hidden, shows and focuses it and sends
// "recorder-shown" {mode} to every window.
void show_recorder_bar(framework::Application& app, const std::optional<std::string>& mode);
// Moves the bar to its remembered or default spot on the display under the pointer; never fails.
void clamp_recorder_bar(framework::Application& app);
// Keeps the bar's bottom edge and horizontal centre; throws "The recorder bar is missing" or the
// window facility's message.
void resize_recorder_bar(framework::Application& app, double width, double height);
// Remembers where the visible bar was left on its display (the move listener of the bar).
void on_recorder_bar_moved(framework::Application& app);

core::Json show_recorder(framework::Application& app, const std::optional<std::string>& mode);
core::Json set_recorder_compact(framework::Application& app, bool compact);
core::Json set_recorder_size(framework::Application& app, double width, double height);

}
