/*
 * Shows captures as a stack of cards in a floating window and files them in the recent list. A
 * push hops to the main thread, updates both lists under the stack's lock, creates the window if
 * it does not exist, then places it and sends it the new view. Placement chooses a display,
 * computes a rectangle in logical units and turns that into pixels with the display's scale.
 * Failed moves, raises and view events are swallowed, while a missing stack or a window that
 * cannot be created reaches the caller as an AppError.
 */
#include "screenshots/capture_stack_window.h"

#include "core/app_error.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/text.h"
#include "core/uuid.h"
#include "framework/main_loop.h"
#include "screenshots/area_picker.h"
#include "screenshots/screenshot_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <system_error>

namespace tovrenic::screenshots {

namespace {

namespace fs = std::filesystem;

// Catches only what derives from std::exception; anything else thrown by the request still
// propagates.
template<typename Request> void ignoring_failure(Request&& request)
{
    try {
        request();
    } catch (const std::exception&) {
        // Moves, raises and event deliveries of the stack window never fail the action.
    }
}

// A NaN side is rejected too, because every comparison with NaN is false.
bool usable(const platform::Rect& rect)
{
    return rect.width > 0 && rect.height > 0;
}

// The range is tested before the cast because converting a double outside Int's range is undefined
// behaviour. Halves go away from zero, so 2.5 gives 3; for uint32_t, -5 gives 0.
template<typename Int> Int saturate(double value)
{
    auto rounded = std::round(value);
    if (std::isnan(rounded))
        return 0;
    if (rounded <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(rounded);
}

// A display that can no longer be found counts as scale 1, so placement still goes ahead.
double display_scale(platform::DisplayId display)
{
    auto record = platform::display_by_id(display);
    return record ? record->scale : 1.0;
}

framework::WindowAttributes stack_window_attributes(const PixelPlacement& placement, bool on_top)
{
    auto attributes = framework::floating_overlay(capture_stack_label(), std::string(kCaptureStackAddress), "Captures",
        double(placement.width), double(placement.height));
    attributes.position = framework::LogicalPosition { double(placement.x), double(placement.y) };
    attributes.visible = true;
    attributes.always_on_top = on_top;
    attributes.role = framework::WindowRole::Notification;
    return attributes;
}

// Keeps the newest capture at the front, so trimming to kRecentLimit cuts the oldest entries from
// the back.
void file_into_recent(std::vector<Capture>& recent, const Capture& capture)
{
    // The path is compared as well as the id because project and recording cards get a new id on
    // each push; the same file shown again moves to the front instead of being listed twice.
    std::erase_if(recent, [&](const Capture& entry) { return entry.id == capture.id || entry.path == capture.path; });
    recent.insert(recent.begin(), capture);
    if (recent.size() > kRecentLimit)
        recent.resize(kRecentLimit);
}

// The newest card goes to the back, the reverse of the recent list. A card for the same file or id
// is replaced and hands its pin to the new one.
void add_card(std::vector<StackCard>& cards, const Capture& capture)
{
    bool pinned = false;
    auto same = std::find_if(cards.begin(), cards.end(),
        [&](const StackCard& card) { return card.capture.path == capture.path || card.capture.id == capture.id; });
    if (same != cards.end()) {
        pinned = same->pinned;
        cards.erase(same);
    }
    cards.push_back({ capture, pinned });
    // Drops the oldest unpinned card. The search stops before the last element, so the card just
    // added is not picked; when all the others are pinned, the oldest goes despite its pin. One
    // over the limit with pinned A, then B, C and new D, B goes; with A, B and C pinned, A goes.
    while (cards.size() > kCardLimit) {
        auto unpinned
            = std::find_if(cards.begin(), cards.end() - 1, [](const StackCard& card) { return !card.pinned; });
        cards.erase(unpinned == cards.end() - 1 ? cards.begin() : unpinned);
    }
}

// With a lookup registered, its answer replaces whatever link the screenshot came with. Without
// one, the link is kept only while the file exists. Other kinds keep theirs untouched.
void settle_share_link(CaptureStack& stack, Capture& capture)
{
    if (capture.kind != CaptureKind::Screenshot)
        return;
    if (stack.screenshot_share_link) {
        capture.share_url = stack.screenshot_share_link(capture.path).value_or("");
        return;
    }
    // This overload reports trouble through the error code instead of throwing, so a path that
    // cannot be examined loses its link like a missing file.
    std::error_code error;
    if (!fs::is_regular_file(capture.path, error))
        capture.share_url.clear();
}

void push_on_main(framework::Application& app, Capture capture)
{
    auto& stack = capture_stack_of(app);
    // Done before the lock is taken, so the lookup does not run with the stack locked by this
    // push.
    settle_share_link(stack, capture);
    auto locked = stack.lock();
    file_into_recent(locked->recent, capture);
    save_recent_captures(stack.folder(), locked->recent);
    // A capture that names a display moves the stack there. One without leaves the stack where it
    // is, unless no cards are up, when the display is chosen afresh.
    if (capture.display_id || locked->cards.empty())
        locked->display = stack_display(capture.display_id).id;
    add_card(locked->cards, capture);

    if (!app.windows().exists(capture_stack_label())) {
        auto choice = stack_display(locked->display);
        auto rect = stack_window_rect(choice.rect, locked->settings.corner, locked->collapsed, std::nullopt);
        // Unlike a failed move or raise, a failed creation leaves no window to show the card in,
        // so it is reported along with its reason.
        try {
            app.windows().create(
                stack_window_attributes(stack_pixel_placement(rect, display_scale(choice.id)), !locked->kept_below));
        } catch (const std::exception& error) {
            throw core::AppError("Could not show the capture: " + std::string(error.what()));
        }
    }
    // Needed for a new window as well: it was created with the default height, while this pass
    // takes in the reported one.
    layout_capture_stack(app, *locked);
    if (!locked->kept_below)
        refresh_always_on_top(app, kCaptureStackLabel);
    emit_capture_stack_changed(app, capture_stack_view(*locked));
    // The signal carries nothing from the contents, so the lock is not held while every window is
    // notified.
    locked.unlock();
    emit_signal(app, kRecentCapturesChangedEvent);
}

}

// The string is built once, at the first call; the language guarantees a single initialisation
// even when several threads arrive together.
const std::string& capture_stack_label()
{
    static const std::string label(kCaptureStackLabel);
    return label;
}

std::string new_capture_id()
{
    return core::new_uuid_v4();
}

// The display's bounds are in pixels, so dividing by the scale gives logical units: 2880 pixels at
// scale 2 become 1440.
platform::Rect primary_display_rect()
{
    auto primary = platform::primary_display();
    if (!primary)
        return {};
    double scale = primary->scale;
    return { primary->left / scale, primary->top / scale, primary->width() / scale, primary->height() / scale };
}

// Answers with text rather than throwing. The pushes here drop that answer, so a failed broadcast
// does not fail them.
std::optional<std::string> emit_signal(framework::Application& app, std::string_view event)
{
    try {
        app.events().emit(std::string(event), nullptr);
        return std::nullopt;
    } catch (const std::exception& error) {
        return error.what();
    }
}

DisplayChoice stack_display(std::optional<platform::DisplayId> requested)
{
    auto ids = platform::list_display_ids();
    DisplayChoice choice;
    // A remembered display may have been disconnected since, so its id counts only if it is in the
    // current list.
    if (requested && std::find(ids.begin(), ids.end(), *requested) != ids.end()) {
        choice.id = *requested;
    } else if (auto pointed = platform::display_under_cursor(ids)) {
        choice.id = *pointed;
    } else if (auto primary = platform::primary_display()) {
        choice.id = primary->id;
    }
    choice.rect = platform::display_work_area(choice.id);
    if (!usable(choice.rect))
        choice.rect = primary_display_rect();
    if (!usable(choice.rect))
        choice.rect = kFallbackDisplayRect;
    return choice;
}

// The window hangs from the bottom edge, so a taller column moves its top up. On a 1440 x 900
// display at the bottom right without a reported height, x is 1440 - 256 - 12 = 1172 and y is 900
// - 200 - 60 = 640. The pill is centred in the same column, at x 1172 + 96 = 1268 and y 900 - 36 -
// 60 = 804.
platform::Rect stack_window_rect(
    const platform::Rect& display, StackCorner corner, bool collapsed, std::optional<double> reported_height)
{
    bool right = corner == StackCorner::BottomRight;
    double column_x = right ? display.x + display.width - kStackWidth - kStackSideMargin : display.x + kStackSideMargin;
    if (collapsed) {
        return { column_x + kPillOffset, display.y + display.height - kPillHeight - kStackBottomMargin, kPillWidth,
            kPillHeight };
    }
    // The outer max keeps the cap from falling below kStackMinHeight, since std::clamp is
    // undefined when its lower bound exceeds the upper. A display 120 high would leave 20, so the
    // cap becomes 48.
    double cap = std::max(display.height - kStackBottomMargin - kStackTopReserve, kStackMinHeight);
    double height
        = reported_height ? std::clamp(*reported_height, kStackMinHeight, cap) : std::min(cap, kStackDefaultHeightCap);
    return { column_x, display.y + display.height - height - kStackBottomMargin, kStackWidth, height };
}

// Position and size are rounded separately: x 10.4 and width 20.4 at scale 1 give 10 and 20,
// although the right edge at 30.8 would round to 31.
PixelPlacement stack_pixel_placement(const platform::Rect& rect, double scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        scale = 1;
    return { saturate<int32_t>(rect.x * scale), saturate<int32_t>(rect.y * scale),
        saturate<uint32_t>(rect.width * scale), saturate<uint32_t>(rect.height * scale) };
}

// Multiplies by the target display's scale but divides by the window's current one, which can
// differ while the window is still on another display. 1000 pixels become 500 units for a window
// at scale 2.
void place_stack_window(framework::Application& app, platform::DisplayId display, const platform::Rect& rect)
{
    auto placement = stack_pixel_placement(rect, display_scale(display));
    auto window = app.windows().get(capture_stack_label());
    if (!window)
        return;
    // The window system counts in its own units: pixels over its own scale factor.
    double units = window->scale > 0 ? window->scale : 1;
    ignoring_failure([&] {
        app.windows().set_bounds(capture_stack_label(), { placement.x / units, placement.y / units },
            { placement.width / units, placement.height / units });
    });
}

// The display is resolved again at each layout, so a stack whose display has gone is placed on
// another; the new choice is not written back to the contents.
void layout_capture_stack(framework::Application& app, const StackContents& contents)
{
    auto choice = stack_display(contents.display);
    auto rect = stack_window_rect(choice.rect, contents.settings.corner, contents.collapsed, contents.reported_height);
    place_stack_window(app, choice.id, rect);
}

// Copies the parts it needs, so the view stays valid after the lock is released.
CaptureStackView capture_stack_view(const StackContents& contents)
{
    return { contents.cards, contents.settings, contents.collapsed };
}

core::Json capture_stack_view_json(const CaptureStackView& view)
{
    auto cards = core::Json::array();
    for (const auto& card : view.cards)
        cards.push_back(core::Json { { "capture", capture_to_json(card.capture) }, { "pinned", card.pinned } });
    return core::Json {
        { "cards", std::move(cards) },
        { "settings", stack_settings_to_json(view.settings) },
        { "collapsed", view.collapsed },
    };
}

void write_capture_stack_view(const CaptureStackView& view, std::string& out)
{
    out += core::to_compact_json(capture_stack_view_json(view));
}

void emit_capture_stack_changed(framework::Application& app, const CaptureStackView& view)
{
    ignoring_failure([&] {
        app.events().emit_to(
            capture_stack_label(), std::string(kCaptureStackChangedEvent), capture_stack_view_json(view));
    });
}

// The two requests are guarded separately, so a failure to switch off does not prevent switching
// on.
void refresh_always_on_top(framework::Application& app, std::string_view label)
{
    std::string name(label);
    ignoring_failure([&] { app.windows().set_always_on_top(name, false); });
    ignoring_failure([&] { app.windows().set_always_on_top(name, true); });
}

void set_capture_stack_on_top(framework::Application& app, bool on_top)
{
    if (!app.windows().exists(capture_stack_label()))
        return;
    ignoring_failure([&] { app.windows().set_always_on_top(capture_stack_label(), on_top); });
    if (on_top)
        refresh_always_on_top(app, kCaptureStackLabel);
}

void keep_capture_stack_below(framework::Application& app, bool below)
{
    auto stack = app.state().try_get<CaptureStack>();
    if (!stack)
        return;
    {
        // Recorded even when no window exists yet, so that push_on_main creates a later one below
        // as well.
        auto locked = stack->lock();
        locked->kept_below = below;
    }
    // Outside the lock: the window requests wait for the main thread, which may be waiting for it.
    set_capture_stack_on_top(app, !below);
}

void keep_recorder_bar_below(framework::Application& app, bool below)
{
    std::string bar(kRecorderLabel);
    if (!app.windows().exists(bar))
        return;
    if (below)
        ignoring_failure([&] { app.windows().set_always_on_top(bar, false); });
    else
        refresh_always_on_top(app, bar);
}

// The callback holds app by reference, so the application must outlive the registration. It raises
// both windows, whichever of them had been lowered.
void restore_stack_when_closed(framework::Application& app, const std::string& label)
{
    app.windows().on_gone(label, [&app] {
        keep_capture_stack_below(app, false);
        keep_recorder_bar_below(app, false);
    });
}

CaptureStack& capture_stack_of(framework::Application& app)
{
    auto stack = app.state().try_get<CaptureStack>();
    if (!stack)
        throw core::AppError(std::string(kStackUnavailable));
    return *stack;
}

void push_capture(framework::Application& app, Capture capture)
{
    auto& loop = app.loop();
    try {
        // The work refers to this call's app and capture, which is valid only because the call
        // waits until the work has run.
        framework::run_on_main_and_wait(
            loop.on_main_thread(), [&loop](std::function<void()> work) { loop.post(std::move(work)); },
            [&] { push_on_main(app, std::move(capture)); });
    } catch (const std::future_error&) {
        throw core::AppError("Could not show the capture: the program is closing.");
    }
}

Capture screenshot_capture(const ScreenshotCard& screenshot, std::optional<platform::DisplayId> display)
{
    std::string title = core::to_valid_utf8(screenshot.path.filename().string());
    // Repeats, so "shot.png.png" becomes "shot". The match is case-sensitive, so ".PNG" stays in
    // the title.
    while (title.ends_with(".png"))
        title.resize(title.size() - 4);
    Capture capture;
    capture.id = new_capture_id();
    capture.kind = CaptureKind::Screenshot;
    capture.path = core::to_valid_utf8(screenshot.path.string());
    capture.title = std::move(title);
    capture.width = screenshot.width;
    capture.height = screenshot.height;
    // Clamped before the cast, because a negative clock value would wrap to a huge unsigned time.
    capture.created_at = static_cast<uint64_t>(std::max<int64_t>(core::now_ms(), 0));
    capture.display_id = display;
    return capture;
}

void push_screenshot_card(
    framework::Application& app, const ScreenshotCard& screenshot, std::optional<platform::DisplayId> display)
{
    // If this throws, the signal below is not sent.
    push_capture(app, screenshot_capture(screenshot, display));
    // The library's screenshot list shows the new file.
    emit_signal(app, kScreenshotsChangedEvent);
}

}
