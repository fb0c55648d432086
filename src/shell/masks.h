#pragma once

#include "framework/application.h"
#include "platform/capture_target.h"

#include <string>
#include <string_view>

namespace tovrenic::shell {

inline constexpr std::string_view kRecordingMaskPrefix = "recording-mask-";

// The shortest decimal form that reads back to the same number, never with an exponent.
std::string hole_number(double value);

// The mask page of one display; the hole only on the area's own display.
std::string mask_address(const platform::CaptureSource& source, platform::DisplayId display);

// Dims every display but the recorded one (an area's display too, with a hole where the area is),
// with click-through windows, and lifts camera-preview, a visible teleprompter and recorder above
// them. A window source gets no masks. Never fails: a display that cannot have a mask goes without.
void show_recording_masks(framework::Application& app, const platform::CaptureSource& source);

// Destroys every window whose label begins with "recording-mask-".
void close_recording_masks(framework::Application& app);

}
