#pragma once

#include "framework/application.h"
#include "platform/capture_target.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::shell {

inline constexpr std::string_view kRecordingMaskPrefix = "recording-mask-";

// The shortest decimal form that reads back to the same number, never with an exponent.
std::string hole_number(double value);

// The mask page of one display; the hole only on the area's own display. With `outline` (no
// compositing manager) the page draws only the ring around the hole, or around the display.
std::string mask_address(const platform::CaptureSource& source, platform::DisplayId display, bool outline = false);

// How far outside a rectangle a drawn ring lies: from `inner` to `outer` units (negative: inside).
struct RingInset {
    double inner = 0;
    double outer = 0;
};
// The hole's ring (the page's 2-unit outline, 2 units outside the hole) and a display's ring (4
// units along its edges).
inline constexpr RingInset kHoleRing { 2, 4 };
inline constexpr RingInset kDisplayRing { -4, 0 };

// Four rectangles forming the ring around `rect`.
std::vector<framework::WindowRegion> ring_regions(const platform::Rect& rect, RingInset inset);

// What the mask of one display draws when it can draw only its outline: the hole's ring on the
// area's own display, else the display's ring (bounds are the display's, logical units).
std::vector<framework::WindowRegion> mask_outline(
    const platform::CaptureSource& source, platform::DisplayId display, const platform::Rect& bounds);

// A rounded rectangle as rows of rectangles, as near as whole units allow.
std::vector<framework::WindowRegion> rounded_regions(const platform::Rect& rect, double radius);

// Dims every display but the recorded one (an area's display too, with a hole where the area is),
// with click-through windows, and lifts camera-preview, a visible teleprompter and recorder above
// them. A window source gets no masks. Never fails: a display that cannot have a mask goes without.
// Without a compositing manager a dimmed window would be black, so each mask is shaped to its
// outline instead and leaves the desktop visible.
void show_recording_masks(framework::Application& app, const platform::CaptureSource& source);

// Destroys every window whose label begins with "recording-mask-".
void close_recording_masks(framework::Application& app);

}
