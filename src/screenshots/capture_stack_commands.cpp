/*
 * Carries out the commands that show, size, collapse and configure the capture stack, and those
 * that close, pin or update its cards. The changing commands share a pattern: take the stack lock,
 * alter the contents, write the file concerned where there is one, then lay out the window or send
 * the new view. Layout and view helpers are handed the locked contents, not the stack, because its
 * mutex is not recursive and must not be locked twice by one thread. Input is checked or converted
 * before the lock is taken where that is possible.
 */
#include "screenshots/capture_stack_commands.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/text.h"
#include "platform/compositing.h"
#include "screenshots/capture_stack_window.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::screenshots {

namespace {

template<typename Request> void ignoring_failure_of(Request&& request)
{
    try {
        request();
    } catch (const std::exception&) {
        // A stack window that is going keeps no shape.
    }
}

// The cards' rounded rectangles: 12 units at the corners, as the page draws them.
framework::WindowShape stack_shape(const core::Json& parts)
{
    constexpr double kCardRadius = 12;
    if (!parts.is_array())
        throw core::AppError("The stack's parts must be a list of rectangles.");
    std::vector<framework::WindowRegion> regions;
    for (const auto& part : parts) {
        framework::WindowRegion rect;
        bool read = part.is_object();
        // The first missing, non-numeric or infinite member turns `read` false, which also stops
        // later lookups; {x, y, width} without a height is therefore refused as a whole.
        for (auto [key, field] : { std::pair { "x", &rect.x }, { "y", &rect.y }, { "width", &rect.width },
                 { "height", &rect.height } }) {
            auto found = read ? part.find(key) : part.end();
            read = read && found != part.end() && found->is_number() && std::isfinite(found->get<double>());
            if (read)
                *field = found->get<double>();
        }
        if (!read)
            throw core::AppError("The stack's parts must be a list of rectangles.");
        auto rows = framework::rounded_window_regions(rect, kCardRadius);
        regions.insert(regions.end(), rows.begin(), rows.end());
    }
    // An empty list gives the same value as no shape, the one set_capture_stack_collapsed uses to
    // have the whole window drawn.
    if (regions.empty())
        return std::nullopt;
    return regions;
}

void lay_out_if_open(framework::Application& app, const StackContents& contents)
{
    if (app.windows().exists(capture_stack_label()))
        layout_capture_stack(app, contents);
}

// Without a GIF the path is left alone, so it still names the MP4 and just the kind changes.
// Clearing the flag in both cases is what lets drag_capture accept the file.
void finish_gif(Capture& capture, const std::optional<std::string>& gif)
{
    capture.making_gif = false;
    if (gif)
        capture.path = *gif;
    else
        capture.kind = CaptureKind::Video;
}

}

core::Json capture_stack_view_reply(CaptureStack& stack)
{
    auto locked = stack.lock();
    return capture_stack_view_json(capture_stack_view(*locked));
}

core::Json set_capture_stack_size(
    framework::Application& app, CaptureStack& stack, double height, const std::optional<core::Json>& parts)
{
    if (!std::isfinite(height))
        throw core::AppError(std::string(kHeightNotNumber));
    // Parsed before anything is stored, so malformed parts throw with the height and the window
    // unchanged.
    auto shape = parts ? stack_shape(*parts) : framework::WindowShape {};
    {
        auto locked = stack.lock();
        // Compares with the last stored height, so small steps add up: after 300, a report of
        // 300.3 is ignored, but 300.6 is stored and laid out.
        if (!locked->reported_height || std::abs(*locked->reported_height - height) >= 0.5) {
            locked->reported_height = height;
            lay_out_if_open(app, *locked);
        }
    }
    // Outside the height test, since cards and menus can move without altering the height.
    if (parts && !platform::compositing_manager_running() && app.windows().exists(capture_stack_label()))
        ignoring_failure_of([&] { app.windows().set_shape(capture_stack_label(), std::move(shape)); });
    return nullptr;
}

core::Json set_capture_stack_collapsed(framework::Application& app, CaptureStack& stack, bool collapsed)
{
    // The pill is all of the window; the cards' shape is sent again when they come back.
    if (app.windows().exists(capture_stack_label()))
        ignoring_failure_of([&] { app.windows().set_shape(capture_stack_label(), std::nullopt); });
    auto locked = stack.lock();
    if (locked->collapsed != collapsed) {
        locked->collapsed = collapsed;
        save_stack_collapsed(stack.folder(), collapsed);
    }
    lay_out_if_open(app, *locked);
    // One view serves both the event and the reply, so the caller and the stack window are told
    // the same state.
    auto view = capture_stack_view(*locked);
    emit_capture_stack_changed(app, view);
    return capture_stack_view_json(view);
}

core::Json close_capture_card(framework::Application& app, CaptureStack& stack, const std::string& id)
{
    auto locked = stack.lock();
    // An unknown id is no error: nothing is erased, and the remaining cards are simply sent again.
    // The recent list keeps its entry.
    std::erase_if(locked->cards, [&](const StackCard& card) { return card.capture.id == id; });
    if (!locked->cards.empty()) {
        emit_capture_stack_changed(app, capture_stack_view(*locked));
        return nullptr;
    }
    // Forgotten so that the first height a later window reports counts as new and triggers a
    // layout, even if it equals the old one.
    locked->reported_height.reset();
    if (app.windows().exists(capture_stack_label())) {
        try {
            app.windows().destroy(capture_stack_label());
        } catch (const std::exception&) {
            // A window that is already going is no failure of the close.
        }
    }
    return nullptr;
}

core::Json pin_capture_card(framework::Application& app, CaptureStack& stack, const std::string& id, bool pinned)
{
    auto locked = stack.lock();
    auto card = std::find_if(
        locked->cards.begin(), locked->cards.end(), [&](const StackCard& card) { return card.capture.id == id; });
    if (card == locked->cards.end())
        throw core::AppError(std::string(kCardClosed));
    card->pinned = pinned;
    emit_capture_stack_changed(app, capture_stack_view(*locked));
    return nullptr;
}

core::Json capture_gif_ready(framework::Application& app, CaptureStack& stack, const library::Library& library,
    const std::string& id, const std::optional<std::string>& path)
{
    std::optional<std::string> gif;
    // Converted because the path ends up in JSON, whose text must be UTF-8.
    if (path)
        gif = core::to_valid_utf8(library::resolve_library_file(library, *path).string());
    auto locked = stack.lock();
    for (auto& card : locked->cards) {
        if (card.capture.id == id)
            finish_gif(card.capture, gif);
    }
    // The recent list holds its own copies, so it needs the same update, and still gets it when
    // the card was closed while the GIF was being made.
    for (auto& capture : locked->recent) {
        if (capture.id == id)
            finish_gif(capture, gif);
    }
    save_recent_captures(stack.folder(), locked->recent);
    emit_capture_stack_changed(app, capture_stack_view(*locked));
    return nullptr;
}

core::Json capture_stack_settings(CaptureStack& stack)
{
    auto locked = stack.lock();
    return stack_settings_to_json(locked->settings);
}

core::Json save_capture_stack_settings(framework::Application& app, CaptureStack& stack, StackSettings settings)
{
    // Lowered first, so that memory, file and reply agree: a request for 900 is stored, written
    // and answered as 600.
    settings.auto_dismiss_seconds = std::min(settings.auto_dismiss_seconds, kMaxAutoDismissSeconds);
    auto locked = stack.lock();
    locked->settings = settings;
    save_stack_settings(stack.folder(), settings);
    if (app.windows().exists(capture_stack_label())) {
        layout_capture_stack(app, *locked);
        emit_capture_stack_changed(app, capture_stack_view(*locked));
    }
    return stack_settings_to_json(settings);
}

}
