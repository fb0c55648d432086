/*
 * Places, sizes and shows the recorder bar window, and remembers where it was left. The bar is
 * handled by its bottom-centre point, kept as an offset from the display's corner.
 * show_recorder_bar creates the bar if needed, places a hidden one and shows it; each move of the
 * visible bar is written to CapturePrefsStore, and clamp_recorder_bar reads that entry back for
 * the same display. A new size keeps the bottom-centre still, and every computed corner passes
 * through clamped_bar_corner except the first one given at creation.
 */
#include "shell/recorder_bar.h"

#include "core/app_error.h"
#include "shell/capture_prefs.h"
#include "shell/windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tovrenic::shell {

namespace {

constexpr double kBarWidth = 392;
constexpr double kBarHeight = 368;
constexpr double kDefaultBottomGap = 90;

std::string recorder()
{
    return std::string(kRecorderLabel);
}

std::vector<std::pair<platform::DisplayId, platform::Rect>> logical_display_rects()
{
    std::vector<std::pair<platform::DisplayId, platform::Rect>> rects;
    for (auto id : platform::list_display_ids())
        rects.emplace_back(id, platform::display_logical_bounds(id));
    return rects;
}

// The pointer's display comes first, then the first monitor listed, then id 0 when there is none.
// clamp_recorder_bar checks the sizes it gets for the id before using them.
platform::DisplayId current_display()
{
    if (auto under = platform::display_under_cursor(platform::list_display_ids()))
        return *under;
    auto monitors = platform::enumerate_monitors();
    return monitors.empty() ? 0 : monitors.front().id;
}

}

std::optional<std::string> bar_mode(const std::optional<std::string>& mode)
{
    static constexpr std::array kModes { std::string_view("record"), std::string_view("screenshot"),
        std::string_view("video"), std::string_view("studio"), std::string_view("quick"), std::string_view("gif") };
    // The match is exact and case-sensitive, so "gif" passes and "GIF" becomes no mode, which
    // show_recorder_bar sends as null.
    if (mode && std::find(kModes.begin(), kModes.end(), *mode) != kModes.end())
        return mode;
    return std::nullopt;
}

std::optional<platform::Rect> window_logical_bounds(framework::Application& app, const std::string& label)
{
    auto info = app.windows().get(label);
    if (!info)
        return std::nullopt;
    return platform::Rect { info->x, info->y, info->width, info->height };
}

std::optional<std::pair<platform::DisplayId, platform::Rect>> nearest_display(
    const std::vector<std::pair<platform::DisplayId, platform::Rect>>& displays, double x, double y)
{
    std::optional<std::pair<platform::DisplayId, platform::Rect>> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& [id, rect] : displays) {
        // Written as a negated comparison so that a NaN size is skipped along with zero and
        // negative ones.
        if (!(rect.width > 0) || !(rect.height > 0))
            continue;
        // At most one of the first two terms is positive, and 0 covers a point within the span.
        // For a rectangle from 0 to 1920 and x = 2000 the terms are -2000, 80 and 0, so dx is 80.
        double dx = std::max({ rect.x - x, x - (rect.x + rect.width), 0.0 });
        double dy = std::max({ rect.y - y, y - (rect.y + rect.height), 0.0 });
        double distance = dx * dx + dy * dy;
        // The strict comparison keeps the earlier display on a tie.
        if (!best || distance < best_distance) {
            best = std::pair { id, rect };
            best_distance = distance;
        }
    }
    return best;
}

std::pair<double, double> clamped_bar_corner(
    const platform::Rect& display, const platform::Rect& bar, double anchor_x, double anchor_y)
{
    // With a 392 by 368 bar and the anchor at (960, 990), the corner is (764, 622).
    double x = anchor_x - bar.width * 0.5;
    double y = anchor_y - bar.height;
    // The inner max keeps the upper limit from falling below the lower one. A 392 wide bar on a
    // 300 wide display at 0 would have the limit -92; it becomes 0, so the bar starts at the left
    // edge.
    x = std::min(std::max(x, display.x), std::max(display.x, display.x + display.width - bar.width));
    y = std::min(std::max(y, display.y), std::max(display.y, display.y + display.height - bar.height));
    return { x, y };
}

std::pair<double, double> inside_work_area(const platform::Rect& window)
{
    std::vector<std::pair<platform::DisplayId, platform::Rect>> areas;
    for (auto id : platform::list_display_ids())
        areas.emplace_back(id, platform::display_work_area(id));
    auto area = nearest_display(areas, window.x + window.width * 0.5, window.y + window.height * 0.5);
    if (!area)
        return { window.x, window.y };
    // The window's own bottom-centre as anchor yields its present corner again, so only the
    // clamping can move it.
    return clamped_bar_corner(area->second, window, window.x + window.width * 0.5, window.y + window.height);
}

void clamp_recorder_bar(framework::Application& app)
{
    auto display_id = current_display();
    // A remembered place is measured from the display's corner, as the bar's moves store it; the
    // work area (the display less its panels) only bounds where the bar may go.
    auto display = platform::display_logical_bounds(display_id);
    auto area = platform::display_work_area(display_id);
    if (!(display.width > 0) || !(display.height > 0) || !(area.width > 0) || !(area.height > 0))
        return;
    auto bar = window_logical_bounds(app, recorder());
    if (!bar)
        return;
    // The default spot is centred, with the bar's bottom 90 above the end of the work area. For an
    // area of 1920 by 1040 at the origin the anchor is (960, 950).
    double anchor_x = area.x + area.width * 0.5;
    double anchor_y = area.y + area.height - kDefaultBottomGap;
    if (auto store = app.state().try_get<CapturePrefsStore>()) {
        auto prefs = store->snapshot();
        // Places are kept per display, so a display without an entry keeps the default anchor.
        if (auto found = prefs.bar_positions.find(display_key(display_id)); found != prefs.bar_positions.end()) {
            anchor_x = display.x + found->second.x;
            anchor_y = display.y + found->second.y;
        }
    }
    auto [x, y] = clamped_bar_corner(area, *bar, anchor_x, anchor_y);
    ignoring_failure([&] { app.windows().set_position(recorder(), { x, y }); });
}

void on_recorder_bar_moved(framework::Application& app)
{
    auto info = app.windows().get(recorder());
    // Moves of a hidden bar are not stored, so placing it before it is shown does not replace the
    // remembered spot.
    if (!info || !info->visible)
        return;
    platform::Rect bar { info->x, info->y, info->width, info->height };
    double probe_x = bar.x + bar.width * 0.5;
    // One unit above the bottom edge, so that a bar resting on the border of two stacked displays
    // belongs to the upper one. With the border at 1080 the probe is 1079: distance 0 to the
    // upper, 1 to the lower.
    double probe_y = bar.y + bar.height - 1;
    auto display = nearest_display(logical_display_rects(), probe_x, probe_y);
    if (!display)
        return;
    auto store = app.state().try_get<CapturePrefsStore>();
    if (!store)
        return;
    const auto& [id, rect] = *display;
    // Stores the true bottom, without the probe's 1 taken off, since clamp_recorder_bar uses it as
    // the anchor. A bar at (2684, 622) on a display starting at (1920, 0) gives (960, 990).
    BarPosition position { std::round(probe_x - rect.x), std::round(bar.y + bar.height - rect.y) };
    store->remember_bar_position(id, position);
}

void ensure_recorder_bar(framework::Application& app)
{
    if (app.windows().exists(recorder()))
        return;
    auto display = primary_display_bounds(app);
    auto attributes = floating_overlay(recorder(), "index.html#recorder", "Tovrenic Recorder", kBarWidth, kBarHeight);
    attributes.position = framework::LogicalPosition { (display.width - kBarWidth) * 0.5 + display.x,
        display.y + display.height - kBarHeight - kDefaultBottomGap };
    // The bar takes the keyboard: its keys choose and start what it records.
    attributes.focus = true;
    try {
        app.windows().create(attributes);
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Could not open the recorder bar: ") + error.what());
    }
    clamp_recorder_bar(app);
    // Attached after the first placement and only on creation, so repeated calls add no second
    // listener.
    app.windows().on_moved(recorder(), [&app](const framework::WindowInfo&) { on_recorder_bar_moved(app); });
}

void show_recorder_bar(framework::Application& app, const std::optional<std::string>& mode)
{
    ensure_recorder_bar(app);
    auto info = app.windows().get(recorder());
    if (!info)
        return;
    // A bar already on screen stays where the user has it.
    if (!info->visible)
        clamp_recorder_bar(app);
    // Each step ignores its own failure, so a refused focus still lets the event go out.
    ignoring_failure([&] { app.windows().show(recorder()); });
    ignoring_failure([&] { app.windows().focus(recorder()); });
    ignoring_failure([&] {
        app.events().emit(
            std::string(kRecorderShownEvent), { { "mode", mode ? core::Json(*mode) : core::Json(nullptr) } });
    });
}

void resize_recorder_bar(framework::Application& app, double width, double height)
{
    auto info = app.windows().get(recorder());
    if (!info)
        throw core::AppError("The recorder bar is missing");
    // Differences under half a unit count as no change and leave the window alone.
    if (std::abs(info->width - width) < 0.5 && std::abs(info->height - height) < 0.5)
        return;
    // Going from 392 by 368 at (764, 622) to 300 by 72 gives the corner (810, 918): the centre
    // stays at 960 and the bottom at 990.
    platform::Rect resized { (info->width - width) * 0.5 + info->x, info->height - height + info->y, width, height };
    auto [x, y] = inside_work_area(resized);
    app.windows().set_bounds(recorder(), { x, y }, { width, height });
}

core::Json show_recorder(framework::Application& app, const std::optional<std::string>& mode)
{
    // The bar comes first: if it cannot be created, the exception leaves the main window visible.
    show_recorder_bar(app, bar_mode(mode));
    auto main = std::string(kMainLabel);
    if (app.windows().exists(main))
        ignoring_failure([&] { app.windows().hide(main); });
    return nullptr;
}

core::Json set_recorder_compact(framework::Application& app, bool compact)
{
    if (compact)
        resize_recorder_bar(app, 300, 72);
    else
        resize_recorder_bar(app, kBarWidth, kBarHeight);
    return nullptr;
}

core::Json set_recorder_size(framework::Application& app, double width, double height)
{
    // Checked before clamping, because std::clamp would hand a NaN through.
    if (!std::isfinite(width) || !std::isfinite(height))
        throw core::AppError("The bar size must be a number");
    // A request for 2000 by 40 becomes 1600 by 56.
    resize_recorder_bar(app, std::clamp(width, 200.0, 1600.0), std::clamp(height, 56.0, 900.0));
    return nullptr;
}

}
