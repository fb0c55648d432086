/*
 * Covers displays with mask windows during a recording and removes them again. For each display
 * that needs one, the source decides the page address and whether there is a hole; without a
 * compositing manager the window is also cut to a thin ring. No list of masks is kept: they are
 * found again by their label prefix. Control windows are lifted last, because each new mask may be
 * stacked above them.
 */
#include "shell/masks.h"

#include "core/encoding.h"
#include "platform/compositing.h"
#include "shell/windows.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::shell {

namespace {

// The label joins the prefix and the display id, for example "recording-mask-1", which gives each
// display its own window and lets closing find it.
framework::WindowAttributes mask_attributes(
    const platform::CaptureSource& source, platform::DisplayId display, const platform::Rect& bounds, bool outline)
{
    auto attributes = floating_overlay(std::string(kRecordingMaskPrefix) + std::to_string(display),
        mask_address(source, display, outline), "Recording", bounds.width, bounds.height);
    attributes.position = framework::LogicalPosition { bounds.x, bounds.y };
    attributes.role = framework::WindowRole::Overlay;
    if (outline)
        attributes.shape = mask_outline(source, display, bounds);
    return attributes;
}

bool has_hole(const platform::CaptureSource& source, platform::DisplayId display)
{
    return source.kind == platform::CaptureSource::Kind::Area && source.display_id == display;
}

// Each step ignores its own failure, so one window that cannot be raised does not keep the others
// below the masks.
void lift_control_windows(framework::Application& app)
{
    for (auto name : { kCameraPreviewLabel, kTeleprompterLabel, kRecorderLabel }) {
        auto info = app.windows().get(std::string(name));
        // A window that the page has hidden (the bar during an area recording) stays hidden.
        if (!info || !info->visible)
            continue;
        // Off the top and back on again: the window manager stacks it above the masks just made,
        // which are kept above other windows as well.
        ignoring_failure([&] { app.windows().set_always_on_top(info->label, false); });
        ignoring_failure([&] { app.windows().set_always_on_top(info->label, true); });
        ignoring_failure([&] { app.windows().show(info->label); });
    }
}

}

std::string hole_number(double value)
{
    return core::decimal_text(value);
}

// An area at 10,20 of 300 by 200 with an outline gives
// "index.html#recording-mask?hole=10,20,300,200&outline=1". The query follows the "#", so it is
// part of the fragment and the page has to read it from there.
std::string mask_address(const platform::CaptureSource& source, platform::DisplayId display, bool outline)
{
    std::string address = "index.html#recording-mask";
    std::string query;
    if (has_hole(source, display)) {
        query = "hole=" + hole_number(source.x) + "," + hole_number(source.y) + "," + hole_number(source.width) + ","
            + hole_number(source.height);
    }
    if (outline)
        query += std::string(query.empty() ? "" : "&") + "outline=1";
    return query.empty() ? address : address + "?" + query;
}

// With kHoleRing, a 200 by 50 rectangle at 100,100 grows to 208 by 58 at 96,96 with a band of 2.
// The pieces are top 96,96 and bottom 96,152, both 208 by 2, then left 96,98 and right 302,98,
// both 2 by 54.
std::vector<framework::WindowRegion> ring_regions(const platform::Rect& rect, RingInset inset)
{
    double x = rect.x - inset.outer;
    double y = rect.y - inset.outer;
    double width = rect.width + 2 * inset.outer;
    double height = rect.height + 2 * inset.outer;
    double band = inset.outer - inset.inner;
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(band > 0) || !(width > 0) || !(height > 0))
        return {};
    // Opposite bands would touch or overlap, leaving no opening, so one solid rectangle replaces
    // them.
    if (2 * band >= width || 2 * band >= height)
        return { { x, y, width, height } };
    // The side pieces are shortened by a band at each end, so the corners belong to the top and
    // bottom pieces alone.
    return {
        { x, y, width, band },
        { x, y + height - band, width, band },
        { x, y + band, band, height - 2 * band },
        { x + width - band, y + band, band, height - 2 * band },
    };
}

// Regions are relative to the mask window, hence the display's ring starts at 0,0 and not at the
// position in `bounds`. The area's coordinates are used unchanged, so they must be relative to its
// display too.
std::vector<framework::WindowRegion> mask_outline(
    const platform::CaptureSource& source, platform::DisplayId display, const platform::Rect& bounds)
{
    if (has_hole(source, display))
        return ring_regions({ source.x, source.y, source.width, source.height }, kHoleRing);
    return ring_regions({ 0, 0, bounds.width, bounds.height }, kDisplayRing);
}

std::vector<framework::WindowRegion> rounded_regions(const platform::Rect& rect, double radius)
{
    return framework::rounded_window_regions({ rect.x, rect.y, rect.width, rect.height }, radius);
}

void show_recording_masks(framework::Application& app, const platform::CaptureSource& source)
{
    // Comes before the window-source return, so masks from an earlier recording go away in that
    // case as well. It also frees the labels that are about to be used again.
    close_recording_masks(app);
    if (source.kind == platform::CaptureSource::Kind::Window)
        return;
    bool outline = !platform::compositing_manager_running();
    for (auto display : platform::list_display_ids()) {
        // Only a fully recorded display is skipped. An area's display still gets a mask, with the
        // hole in it.
        if (source.kind == platform::CaptureSource::Kind::Display && display == source.display_id)
            continue;
        auto bounds = platform::display_logical_bounds(display);
        if (!(bounds.width > 0) || !(bounds.height > 0))
            continue;
        auto attributes = mask_attributes(source, display, bounds, outline);
        try {
            app.windows().create(attributes);
        } catch (const std::exception&) {
            continue;
        }
        ignoring_failure([&] { app.windows().set_ignore_cursor_events(attributes.label, true); });
    }
    lift_control_windows(app);
}

// Matching by prefix also removes the mask of a display that is no longer listed.
void close_recording_masks(framework::Application& app)
{
    for (const auto& info : app.windows().list()) {
        if (info.label.starts_with(kRecordingMaskPrefix))
            app.windows().destroy(info.label);
    }
}

}
